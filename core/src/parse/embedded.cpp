#include "parse/embedded.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "parse/base64.h"
#include "parse/pem.h"

namespace brimvale::parse {
namespace {

constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// ---- the marker search ------------------------------------------------------
//
// Most files hold none of the markers, and this search runs over every file
// an all-formats scan reads, so it reads as little of the text as it can: a
// window as long as the shortest marker slides over the text, and the two
// bytes at its end, looked up in a table, say how far it may move before a
// marker could start in it (Wu and Manber's shift table). Bytes of ordinary
// text and of Base64 alike are mostly two-byte pairs no marker holds, so the
// window mostly moves by its whole length less one.

constexpr std::size_t kWindow = kEscapedBeginMarker.size();
static_assert(kBase64BeginMarkers[0].size() >= kWindow && kBase64BeginMarkers[1].size() >= kWindow &&
              kBase64BeginMarkers[2].size() >= kWindow);

// Two bytes folded to 12 bits; pairs that share a slot only shorten a move.
constexpr std::size_t pair_slot(char a, char b) {
  return (static_cast<std::size_t>(static_cast<unsigned char>(a) & 0x3f) << 6) | (static_cast<unsigned char>(b) & 0x3f);
}

constexpr std::array<std::uint8_t, 4096> make_shifts() {
  std::array<std::uint8_t, 4096> shifts{};
  for (auto& s : shifts) s = kWindow - 1;
  const auto enter = [&](std::string_view marker) {
    for (std::size_t j = 0; j + 1 < kWindow; ++j) {
      const std::size_t slot = pair_slot(marker[j], marker[j + 1]);
      const auto shift = static_cast<std::uint8_t>(kWindow - 2 - j);
      if (shift < shifts[slot]) shifts[slot] = shift;
    }
  };
  for (std::string_view m : kBase64BeginMarkers) enter(m);
  enter(kEscapedBeginMarker);
  return shifts;
}
constexpr std::array<std::uint8_t, 4096> kShifts = make_shifts();

// ---- Base64 values ------------------------------------------------------------

constexpr std::array<bool, 256> make_symbols() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
    t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kSymbols = make_symbols();

bool is_symbol(char c) { return kSymbols[static_cast<unsigned char>(c)]; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_pem_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A run of symbols and its padding: text[begin, end) symbols, [end, padded_end) "=".
struct Run {
  std::size_t begin = 0, end = 0, padded_end = 0;
  bool padded() const { return padded_end != end; }
};

// Up to two "=" after the symbols ending at `end`.
std::size_t after_padding(std::string_view text, std::size_t end) {
  std::size_t i = end;
  while (i < text.size() && i - end < 2 && text[i] == '=') ++i;
  return i;
}

// The line that starts at `start`, when it holds nothing but indentation, one
// run and trailing white space; its indentation through `indent`.
std::optional<Run> lone_run_at(std::string_view text, std::size_t start, std::size_t& indent) {
  std::size_t i = start;
  while (i < text.size() && is_blank(text[i])) ++i;
  Run r;
  r.begin = i;
  while (i < text.size() && is_symbol(text[i])) ++i;
  r.end = i;
  r.padded_end = i = after_padding(text, i);
  while (i < text.size() && (is_blank(text[i]) || text[i] == '\r')) ++i;
  if (r.end == r.begin || (i < text.size() && text[i] != '\n')) return std::nullopt;
  indent = r.begin - start;
  return r;
}

// Where the line holding `pos` starts, when that is at or after `floor`.
std::optional<std::size_t> line_start(std::string_view text, std::size_t pos, std::size_t floor) {
  std::size_t i = pos;
  while (i > floor && text[i - 1] != '\n') --i;
  if (i == 0 || text[i - 1] == '\n') return i;
  return std::nullopt;
}

// The value around the marker at `pos`: its runs in text order, the one that
// holds the marker at `marker_run`. Nothing before `floor` is read.
struct Value {
  std::vector<Run> runs;
  std::size_t marker_run = 0;
  std::size_t end() const { return runs.back().padded_end; }
};

Value value_at(std::string_view text, std::size_t pos, std::size_t floor) {
  Run own;
  own.begin = pos;
  while (own.begin > floor && is_symbol(text[own.begin - 1])) --own.begin;
  own.end = pos;
  while (own.end < text.size() && is_symbol(text[own.end])) ++own.end;
  own.padded_end = after_padding(text, own.end);

  Value v;
  v.runs.push_back(own);
  std::size_t indent = 0;
  const std::optional<std::size_t> own_start = line_start(text, own.begin, floor);
  if (!own_start || !lone_run_at(text, *own_start, indent)) return v;

  // The lone runs above at the same indentation (none of them padded: padding
  // ends a value), then those below until one is padded.
  std::vector<Run> above;
  for (std::size_t start = *own_start; start > floor;) {
    const std::optional<std::size_t> prev = line_start(text, start - 1, floor);
    std::size_t prev_indent = 0;
    const std::optional<Run> r = prev ? lone_run_at(text, *prev, prev_indent) : std::nullopt;
    if (!r || prev_indent != indent || r->padded()) break;
    above.push_back(*r);
    start = *prev;
  }
  v.runs.assign(above.rbegin(), above.rend());
  v.marker_run = v.runs.size();
  v.runs.push_back(own);
  for (std::size_t start = text.find('\n', own.padded_end); start != std::string_view::npos && !v.runs.back().padded();
       start = text.find('\n', start)) {
    ++start;
    std::size_t next_indent = 0;
    const std::optional<Run> r = lone_run_at(text, start, next_indent);
    if (!r || next_indent != indent) break;
    v.runs.push_back(*r);
    start = r->padded_end;
  }
  return v;
}

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> t{};
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

// The symbols of the runs, decoded as one stream: every whole byte their bits
// make, whatever the count of symbols; padding and bits left over are dropped.
std::vector<std::uint8_t> decode_runs(std::string_view text, const Run* first, const Run* last) {
  std::size_t symbols = 0;
  for (const Run* r = first; r != last; ++r) symbols += r->end - r->begin;
  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (const Run* r = first; r != last; ++r) {
    for (std::size_t i = r->begin; i < r->end; ++i) {
      bits = bits << 6 | kValues[static_cast<unsigned char>(text[i])];
      count += 6;
      if (count >= 8) {
        count -= 8;
        out.push_back(static_cast<std::uint8_t>(bits >> count));
      }
    }
  }
  return out;
}

// Decoded text that is no DER SEQUENCE, as every certificate is, was prose
// that happens to decode: left out.
void add_block(std::vector<std::uint8_t>&& block, std::vector<std::vector<std::uint8_t>>& blocks) {
  if (!block.empty() && block[0] == 0x30) blocks.push_back(std::move(block));
}

// The value's blocks: of all its runs; when they give none, of the runs from
// the marker's on (lines above it may be other values).
void add_value_blocks(std::string_view text, const Value& v, std::vector<std::vector<std::uint8_t>>& blocks) {
  const Run* first = v.runs.data();
  const Run* own = first + v.marker_run;
  const Run* last = first + v.runs.size();
  std::vector<std::vector<std::uint8_t>> found = scan_pem_certificates(decode_runs(text, first, last));
  if (found.empty() && own != first) found = scan_pem_certificates(decode_runs(text, own, last));
  for (auto& block : found) add_block(std::move(block), blocks);
}

// ---- escaped blocks -----------------------------------------------------------

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The body with its escapes undone and white space dropped; false on an
// escape no Base64 body holds.
bool unescape_body(std::string_view raw, std::string& body) {
  body.clear();
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      if (!is_pem_space(raw[i])) body.push_back(raw[i]);
      ++i;
      continue;
    }
    while (i < raw.size() && raw[i] == '\\') ++i;
    if (i == raw.size()) return false;
    const char e = raw[i];
    if (e == 'n' || e == 'r' || e == 't' || e == 'f' || is_pem_space(e)) {
      ++i;
    } else if (e == '/') {
      body.push_back('/');
      ++i;
    } else if (e == 'u' && raw.size() - i > 4) {
      int code = 0;
      for (std::size_t k = 1; k <= 4; ++k) {
        const int h = hex_value(raw[i + k]);
        if (h < 0) return false;
        code = code << 4 | h;
      }
      if (code >= 0x80) return false;
      if (!is_pem_space(static_cast<char>(code))) body.push_back(static_cast<char>(code));
      i += 5;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

MarkerHit find_embedded_marker(std::string_view text, std::size_t from) {
  if (text.size() < kWindow || from > text.size() - kWindow) return {kNoMarker, false};
  const char* d = text.data();
  const auto shift_at = [d](std::size_t i) { return kShifts[pair_slot(d[i + kWindow - 2], d[i + kWindow - 1])]; };
  const auto marker_at = [text](std::size_t i) -> std::optional<bool> {
    const std::string_view rest = text.substr(i);
    for (std::string_view m : kBase64BeginMarkers) {
      if (rest.starts_with(m)) return false;
    }
    if (rest.starts_with(kEscapedBeginMarker)) return true;
    return std::nullopt;
  };
  // The window starts from `from` to the last one are cut into lanes that
  // move side by side: each move waits on a table look-up, and independent
  // lanes let those waits overlap. Once a lane meets a marker, the lanes after
  // it stop; the first lane that met one has the answer.
  constexpr std::size_t kLanes = 4;
  const std::size_t starts = text.size() - kWindow + 1 - from;
  const std::size_t lanes = starts >= kLanes * 64 ? kLanes : 1;
  std::size_t pos[kLanes], end[kLanes];
  std::optional<bool> met[kLanes];  // the marker a lane stopped at, escaped or not
  for (std::size_t k = 0; k < lanes; ++k) {
    pos[k] = from + starts / lanes * k;
    end[k] = k + 1 < lanes ? from + starts / lanes * (k + 1) : from + starts;
  }
  std::size_t live = lanes;  // lanes from this one on have stopped
  for (bool moving = true; moving;) {
    moving = false;
    for (std::size_t k = 0; k < live; ++k) {
      if (pos[k] >= end[k] || met[k]) continue;
      moving = true;
      const std::uint8_t shift = shift_at(pos[k]);
      if (shift != 0) {
        pos[k] += shift;
      } else if ((met[k] = marker_at(pos[k]))) {
        if (k == 0) return {pos[0], *met[0]};
        live = k + 1;
      } else {
        ++pos[k];
      }
    }
  }
  for (std::size_t k = 0; k < live; ++k) {
    if (met[k]) return {pos[k], *met[k]};
  }
  return {kNoMarker, false};
}

std::vector<std::vector<std::uint8_t>> scan_embedded_certificates(std::span<const std::uint8_t> content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  std::vector<std::vector<std::uint8_t>> blocks;
  std::string body;       // reused for every escaped block
  std::size_t floor = 0;  // the text before it belongs to a value or block already read
  // Where the string of an escaped begin marker that had no end marker in it
  // ends: every escaped begin marker before it has none either.
  std::size_t unended_until = 0;
  for (std::size_t from = 0;;) {
    const MarkerHit hit = find_embedded_marker(text, from);
    if (hit.pos == kNoMarker) break;
    if (!hit.escaped) {
      const Value v = value_at(text, hit.pos, floor);
      add_value_blocks(text, v, blocks);
      floor = from = v.end();
      continue;
    }
    if (hit.pos < unended_until) {
      from = hit.pos + 1;
      continue;
    }
    // The body: from the backslash after the marker to the end marker, within
    // the string (an unescaped double quote ends it first).
    const std::size_t start = hit.pos + kEscapedBeginMarker.size() - 1;
    std::size_t i = start;
    while (i < text.size() && text[i] != '"' && !(text[i] == '-' && text.substr(i).starts_with(kEnd))) {
      i += text[i] == '\\' ? 2 : 1;
    }
    if (i >= text.size() || text[i] == '"') {
      unended_until = std::min(i, text.size());
      from = hit.pos + 1;  // the string's text may still hold a value
      continue;
    }
    if (unescape_body(text.substr(start, i - start), body)) {
      if (auto decoded = decode_base64_strict(body)) add_block(std::move(*decoded), blocks);
    }
    floor = from = i + kEnd.size();
  }
  return blocks;
}

}  // namespace brimvale::parse
