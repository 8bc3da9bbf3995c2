// Finding a fixed marker ("-----BEGIN CERTIFICATE-----", "PRIVATE KEY-----")
// in a whole file's bytes. Every file of a scan is searched, most of them hold
// no marker, and many are binary, where any single byte turns up every 256
// bytes or so: a search that stops at each such byte spends its time stopping.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimvale::parse {

// The leftmost position at or after `from` where `marker` starts in `text`,
// or npos. Two bytes of the marker (the first and the last that are not a
// dash) are compared sixteen positions at a time; only where both match is
// the whole marker compared.
std::size_t find_marker(std::string_view text, std::size_t from, std::string_view marker);

// Whether the searches may use AVX2 where the processor has it (they do unless
// told otherwise); the tests try both ways.
void allow_avx2_marker_search(bool allowed);

}  // namespace brimvale::parse
