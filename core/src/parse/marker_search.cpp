#include "parse/marker_search.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BRIMVALE_MARKER_AVX2 1
#endif

namespace brimvale::parse {
namespace {

// The two bytes compared first: dashes begin and end most markers and are
// common in text, letters are not.
struct Anchors {
  std::size_t first = 0;
  std::size_t second = 0;
};

Anchors anchors_of(std::string_view marker) {
  const std::size_t first = marker.find_first_not_of('-');
  if (first == std::string_view::npos) return Anchors{0, marker.size() - 1};
  const std::size_t last = marker.find_last_not_of('-');
  return Anchors{first, last > first ? last : marker.size() - 1};
}

bool marker_at(std::string_view text, std::size_t pos, std::string_view marker) {
  return std::memcmp(text.data() + pos, marker.data(), marker.size()) == 0;
}

#if defined(__SSE2__)
// The first of the starts pos + (each bit of mask) where the whole marker is.
// Kept out of the search loops, which then hold their values in registers.
[[gnu::noinline]] std::size_t first_whole(std::string_view text, std::size_t pos, std::uint32_t mask,
                                          std::string_view marker) {
  for (; mask != 0; mask &= mask - 1) {
    const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
    if (marker_at(text, at, marker)) return at;
  }
  return std::string_view::npos;
}
#endif

#if defined(BRIMVALE_MARKER_AVX2)
std::atomic<bool> g_avx2_allowed{true};

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && g_avx2_allowed.load(std::memory_order_relaxed);
}

// find_marker's loop 32 starts at a time with AVX2; pos ends where it stopped.
[[gnu::target("avx2")]] std::size_t find_avx2(std::string_view text, std::size_t& pos, std::size_t last_start,
                                              std::string_view marker, Anchors a) {
  const char* d = text.data();
  const __m256i first = _mm256_set1_epi8(marker[a.first]);
  const __m256i second = _mm256_set1_epi8(marker[a.second]);
  for (; pos + 31 <= last_start; pos += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + pos + a.first));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + pos + a.second));
    const auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, first), _mm256_cmpeq_epi8(y, second))));
    if (mask != 0) {
      const std::size_t at = first_whole(text, pos, mask, marker);
      if (at != std::string_view::npos) return at;
    }
  }
  return std::string_view::npos;
}

#endif

}  // namespace

std::size_t find_marker(std::string_view text, std::size_t from, std::string_view marker) {
  const std::size_t m = marker.size();
  if (m == 0) return from <= text.size() ? from : std::string_view::npos;
  if (text.size() < m || from > text.size() - m) return std::string_view::npos;
  const std::size_t last_start = text.size() - m;  // the last place the marker can start
  const Anchors a = anchors_of(marker);
  const char* d = text.data();
  std::size_t pos = from;
#if defined(BRIMVALE_MARKER_AVX2)
  if (has_avx2()) {
    const std::size_t at = find_avx2(text, pos, last_start, marker, a);
    if (at != std::string_view::npos) return at;
  }
#endif
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(marker[a.first]);
  const __m128i second = _mm_set1_epi8(marker[a.second]);
  const auto matches = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at + a.first));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at + a.second));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, first), _mm_cmpeq_epi8(y, second))));
  };
  // Starts pos..pos+31 are tested together; every load stays inside the text
  // while the last start tested is no later than last_start.
  for (; pos + 31 <= last_start; pos += 32) {
    const std::uint32_t mask = matches(pos) | matches(pos + 16) << 16;
    if (mask != 0) {
      const std::size_t at = first_whole(text, pos, mask, marker);
      if (at != std::string_view::npos) return at;
    }
  }
#endif
  // The rest (without SSE2: all of it), by the first anchor byte.
  const char anchor = marker[a.first];
  while (pos <= last_start) {
    const void* hit = std::memchr(d + pos + a.first, anchor, last_start - pos + 1);
    if (hit == nullptr) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - d) - a.first;
    if (marker_at(text, pos, marker)) return pos;
    ++pos;
  }
  return std::string_view::npos;
}

void allow_avx2_marker_search([[maybe_unused]] bool allowed) {
#if defined(BRIMVALE_MARKER_AVX2)
  g_avx2_allowed.store(allowed, std::memory_order_relaxed);
#endif
}

}  // namespace brimvale::parse
