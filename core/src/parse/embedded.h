// Finds certificates written into configuration text in another form than a
// PEM block: a PEM file stored as one Base64 value (a kubeconfig's
// "certificate-authority-data", a Kubernetes Secret's "tls.crt", Helm values),
// and a PEM block written inside a JSON or YAML string with "\n" escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "parse/pem.h"

namespace brimvale::parse {

// The Base64 form of "-----BEGIN CERTIFICATE-----" when the marker starts at
// byte 0, 1 or 2 of a three-byte group, without the symbols it shares with
// the bytes around it.
inline constexpr std::string_view kBase64BeginMarkers[] = {
    "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t",
    "0tLS0tQkVHSU4gQ0VSVElGSUNBVEUtLS0tL",
    "tLS0tLUJFR0lOIENFUlRJRklDQVRFLS0tLS",
};

// The begin marker of a PEM block written inside a string: the marker, then
// the backslash of an escape.
inline constexpr std::string_view kEscapedBeginMarker = "-----BEGIN CERTIFICATE-----\\";

// Four characters every one of kBase64BeginMarkers holds; every escaped one
// starts with kPemBeginCore: text without either holds no marker.
inline constexpr std::string_view kBase64MarkerCore = "LS0t";
static_assert(kBase64BeginMarkers[0].find(kBase64MarkerCore) != std::string_view::npos &&
              kBase64BeginMarkers[1].find(kBase64MarkerCore) != std::string_view::npos &&
              kBase64BeginMarkers[2].find(kBase64MarkerCore) != std::string_view::npos &&
              kEscapedBeginMarker.starts_with(kPemBeginCore));

// The decoded body of every certificate block embedded in text, in the order
// their values and blocks start. Only text that holds one of the markers
// above is looked at further; the work is linear in the size of the text.
//
// Base64 values: a value is a run of Base64 symbols (A-Z a-z 0-9 + /, then at
// most two "=") on one line between any other bytes; or, when such a run is
// alone on its line (after spaces or tabs), the runs of the lines around it
// that are alone on theirs at the same indentation, joined (a folded YAML
// block scalar, a Base64 file wrapped at 64 or 76 columns; a run that ends in
// "=" ends the value). A value that holds a Base64 begin marker is decoded
// as one stream of symbols (every whole byte they make; padding and bits left
// over dropped), and its blocks are those scan_pem_certificates finds in the
// decoded text; when a value joined from lines gives none so, its lines from
// the marker's on are tried (lines above may be other values). A value that
// decodes to anything else gives nothing. The marker's Base64 form must lie
// within one line. Decoded text is not searched again for values or escapes.
//
// Escaped blocks: from each escaped begin marker to the next
// "-----END CERTIFICATE-----" within the string (a double quote that no
// backslash escapes ends the string first, and the block with it), the escapes
// of JSON and YAML strings are undone (any run of backslashes, for text
// escaped more than once, before n, r, t, f or white space: white space;
// before "/": "/"; before uXXXX of a character below 0x80: that character) and
// the body is decoded under the rules of scan_pem_certificates. Any other
// escape, or a body that does not decode, leaves the block out; the text of a
// string without an end marker is searched on for values. Blocks written
// without escapes are scan_pem_certificates'.
//
// Either way a block whose decoded body does not start with 0x30 (the DER
// SEQUENCE every certificate is) is left out: prose that mentions the markers.
std::vector<std::vector<std::uint8_t>> scan_embedded_certificates(std::span<const std::uint8_t> text);

// Where a marker starts, from `from` on: the first position at which one of
// kBase64BeginMarkers or kEscapedBeginMarker starts, or npos. One pass that
// skips most of the text unread.
struct MarkerHit {
  std::size_t pos;
  bool escaped;  // kEscapedBeginMarker, not a Base64 one
};
inline constexpr std::size_t kNoMarker = static_cast<std::size_t>(-1);
MarkerHit find_embedded_marker(std::string_view text, std::size_t from);

}  // namespace brimvale::parse
