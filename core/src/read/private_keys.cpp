// Private keys in a file's bytes: the PEM blocks with a private-key label,
// or a file that is one unencrypted PKCS#8 structure. Each key's public key
// is worked out by the platform's half (private_key_*.cpp) and kept only as
// its public_key_id.
#include "read/private_keys.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "brimvale/read/summary.h"
#include "parse/base64.h"
#include "parse/der.h"
#include "parse/marker_search.h"
#include "parse/oid.h"

namespace brimvale::keys {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

struct Label {
  std::string_view text;
  KeyForm form;
  bool encrypted;
};
constexpr Label kLabels[] = {
    {"PRIVATE KEY", KeyForm::pkcs8, false},          {"RSA PRIVATE KEY", KeyForm::rsa, false},
    {"EC PRIVATE KEY", KeyForm::ec, false},          {"DSA PRIVATE KEY", KeyForm::dsa, false},
    {"ENCRYPTED PRIVATE KEY", KeyForm::pkcs8, true},
};

// "-----END {label}-----", written into buf.
using MarkerBuffer = std::array<char, 48>;
static_assert(std::all_of(std::begin(kLabels), std::end(kLabels), [](const Label& l) {
  return kEnd.size() + l.text.size() + kDashes.size() <= MarkerBuffer().size();
}));
std::string_view end_marker_of(const Label& label, MarkerBuffer& buf) {
  char* p = std::copy(kEnd.begin(), kEnd.end(), buf.data());
  p = std::copy(label.text.begin(), label.text.end(), p);
  p = std::copy(kDashes.begin(), kDashes.end(), p);
  return {buf.data(), static_cast<std::size_t>(p - buf.data())};
}

std::string_view text_of(std::span<const std::uint8_t> content) {
  return {reinterpret_cast<const char*>(content.data()), content.size()};
}

bool is_pem_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// One unencrypted key's DER, to a KeySeen; false when it does not parse.
bool add_key(KeyForm form, std::span<const std::uint8_t> der, std::vector<KeySeen>& out) {
  PublicKey pk = public_key_of(form, der);
  if (pk.bits) {
    out.push_back(KeySeen{KeySeen::State::checked, public_key_id(*pk.bits)});
    return true;
  }
  if (pk.unsupported) {
    out.push_back(KeySeen{KeySeen::State::not_checked, {}});
    return true;
  }
  return false;
}

// The Base64 body of one unencrypted block, decoded, read and wiped.
bool read_block(KeyForm form, std::string_view body, std::vector<KeySeen>& out) {
  // Sized once and never reallocated: no stray copy is left behind, and all
  // of it is wiped (the bytes past the packed text too).
  std::string packed(body.size(), '\0');
  std::size_t n = 0;
  for (char c : body) {
    packed[n] = c;
    n += is_pem_space(c) ? 0 : 1;  // no branch on the key's bytes
  }
  std::optional<std::vector<std::uint8_t>> der = parse::decode_base64_strict(std::string_view(packed).substr(0, n));
  wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(packed.data()), packed.size()));
  if (!der) return false;
  const bool ok = add_key(form, *der, out);
  wipe(*der);
  return ok;
}

// Writes a DER length.
void put_length(std::vector<std::uint8_t>& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  std::uint8_t bytes[sizeof(std::size_t)];
  std::size_t k = 0;
  for (; n != 0; n >>= 8) bytes[k++] = static_cast<std::uint8_t>(n & 0xff);
  out.push_back(static_cast<std::uint8_t>(0x80 | k));
  while (k > 0) out.push_back(bytes[--k]);
}

PublicKey unsupported() { return PublicKey{std::nullopt, true}; }
PublicKey malformed() { return PublicKey{std::nullopt, false}; }

// RSAPrivateKey ::= SEQUENCE { version, modulus, publicExponent, ... }: the
// RSAPublicKey of the modulus and exponent as encoded.
PublicKey rsa_fields(std::span<const std::uint8_t> der) {
  der::Cursor outer(der), seq;
  der::Element version, n, e;
  if (!outer.read(der::kSequence, seq) || !seq.read_element(version) || !seq.read_element(n) || !seq.read_element(e) ||
      n.tag != der::kInteger || e.tag != der::kInteger) {
    return malformed();
  }
  std::vector<std::uint8_t> bits{0x30};
  put_length(bits, n.encoded.size() + e.encoded.size());
  bits.insert(bits.end(), n.encoded.begin(), n.encoded.end());
  bits.insert(bits.end(), e.encoded.begin(), e.encoded.end());
  return PublicKey{std::move(bits), false};
}

// ECPrivateKey ::= SEQUENCE { 1, privateKey OCTET STRING, [0] parameters
// OPTIONAL, [1] publicKey BIT STRING OPTIONAL }.
PublicKey ec_fields(std::span<const std::uint8_t> der) {
  der::Cursor outer(der), seq;
  der::Bytes skip, wrapped;
  bool present = false;
  if (!outer.read(der::kSequence, seq) || !seq.read(der::kInteger, skip) || !seq.read(der::kOctetString, skip) ||
      !seq.read_optional(der::context(0, true), skip, present) ||
      !seq.read_optional(der::context(1, true), wrapped, present)) {
    return malformed();
  }
  if (!present) return unsupported();  // the point would have to be computed
  der::Cursor inner(wrapped);
  der::Bytes bit_string, bits;
  if (!inner.read(der::kBitString, bit_string) || !der::parse_bit_string(bit_string, bits)) return malformed();
  return PublicKey{std::vector<std::uint8_t>(bits.begin(), bits.end()), false};
}

// DSAPrivateKey ::= SEQUENCE { 0, p, q, g, y, x }: y as an INTEGER.
PublicKey dsa_fields(std::span<const std::uint8_t> der) {
  der::Cursor outer(der), seq;
  der::Element part;
  if (!outer.read(der::kSequence, seq)) return malformed();
  for (int i = 0; i < 5; ++i) {
    if (!seq.read_element(part) || part.tag != der::kInteger) return malformed();
  }
  return PublicKey{std::vector<std::uint8_t>(part.encoded.begin(), part.encoded.end()), false};
}

// OneAsymmetricKey ::= SEQUENCE { version, algorithm, privateKey OCTET
// STRING, [0] attributes OPTIONAL, [1] publicKey OPTIONAL }.
PublicKey pkcs8_fields(std::span<const std::uint8_t> der) {
  der::Cursor outer(der), seq, alg;
  der::Bytes skip, oid, key, public_key;
  bool present = false;
  if (!outer.read(der::kSequence, seq) || !seq.read(der::kInteger, skip) || !seq.read(der::kSequence, alg) ||
      !alg.read(der::kOid, oid) || !seq.read(der::kOctetString, key) ||
      !seq.read_optional(der::context(0, true), skip, present) ||
      !seq.read_optional(der::context(1, false), public_key, present)) {
    return malformed();
  }
  if (present) {
    der::Bytes bits;
    if (!der::parse_bit_string(public_key, bits)) return malformed();
    return PublicKey{std::vector<std::uint8_t>(bits.begin(), bits.end()), false};
  }
  if (oid::kRsaEncryption.matches(oid)) return rsa_fields(key);
  if (oid::kEcPublicKey.matches(oid)) return ec_fields(key);
  return unsupported();
}

}  // namespace

bool has_private_key_label(std::span<const std::uint8_t> content) {
  return parse::find_marker(text_of(content), 0, "PRIVATE KEY-----") != std::string_view::npos;
}

bool looks_like_pkcs8(std::span<const std::uint8_t> content) {
  der::Cursor whole(content), seq, alg;
  der::Bytes version, oid, key;
  if (!whole.read(der::kSequence, seq) || !whole.empty()) return false;
  if (!seq.read(der::kInteger, version) || version.size() != 1 || version[0] > 1) return false;
  return seq.read(der::kSequence, alg) && alg.read(der::kOid, oid) && der::valid_oid(oid) &&
         seq.read(der::kOctetString, key);
}

FoundKeys read_private_keys(std::span<const std::uint8_t> content) {
  FoundKeys found;
  const std::string_view text = text_of(content);
  bool any_block = false;
  for (std::size_t pos = text.find(kBegin); pos != std::string_view::npos; pos = text.find(kBegin, pos)) {
    const std::size_t label_start = pos + kBegin.size();
    const std::size_t label_end = text.find(kDashes, label_start);
    if (label_end == std::string_view::npos) break;
    const std::string_view label = text.substr(label_start, label_end - label_start);
    pos = label_end + kDashes.size();
    const Label* known = nullptr;
    for (const Label& l : kLabels) {
      if (l.text == label) known = &l;
    }
    if (known == nullptr) continue;
    any_block = true;
    MarkerBuffer marker;
    const std::string_view end_marker = end_marker_of(*known, marker);
    const std::size_t end = text.find(end_marker, pos);
    if (end == std::string_view::npos) {  // truncated: nothing after it is read
      found.malformed = true;
      break;
    }
    const std::string_view body = text.substr(pos, end - pos);
    pos = end + end_marker.size();
    if (known->encrypted || body.find("Proc-Type:") != std::string_view::npos) {
      found.keys.push_back(KeySeen{KeySeen::State::encrypted, {}});
    } else if (!read_block(known->form, body, found.keys)) {
      found.malformed = true;
    }
  }
  if (!any_block && looks_like_pkcs8(content) && !add_key(KeyForm::pkcs8, content, found.keys)) {
    found.malformed = true;
  }
  return found;
}

PublicKey public_key_of(KeyForm form, std::span<const std::uint8_t> der) {
  PublicKey in_fields = public_key_in_fields(form, der);
  // A structure that does not even parse is malformed on every platform,
  // whatever libcrypto (where the build has it) would make of it.
  if (in_fields.bits || !in_fields.unsupported) return in_fields;
  return public_key_derived(form, der);
}

PublicKey public_key_in_fields(KeyForm form, std::span<const std::uint8_t> der) {
  switch (form) {
    case KeyForm::pkcs8:
      return pkcs8_fields(der);
    case KeyForm::rsa:
      return rsa_fields(der);
    case KeyForm::ec:
      return ec_fields(der);
    case KeyForm::dsa:
      return dsa_fields(der);
  }
  return unsupported();
}

std::optional<std::vector<std::uint8_t>> spki_bits(std::span<const std::uint8_t> spki) {
  der::Cursor outer(spki), seq;
  der::Bytes alg, bit_string, bits;
  if (!outer.read(der::kSequence, seq) || !seq.read(der::kSequence, alg) || !seq.read(der::kBitString, bit_string) ||
      !der::parse_bit_string(bit_string, bits)) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(bits.begin(), bits.end());
}

void wipe(std::vector<std::uint8_t>& bytes) {
  wipe(std::span<std::uint8_t>(bytes));
  bytes.clear();
}

}  // namespace brimvale::keys
