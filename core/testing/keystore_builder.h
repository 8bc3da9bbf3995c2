// Test-only: Java keystores (JKS, JCEKS) and Java serialization streams built
// from their documented layouts, for the cases a real keystore tool never
// writes (truncated, odd versions and types, refused serialized objects).
//
//   Bytes ks = KeystoreBuilder(kJceksMagic).trusted("ca", ca_der).key("leaf", {{leaf_der}, {ca_der}})
//                  .secret("aes", jser::jdk_sealed_key()).build();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_certs.h"

namespace brimvale::testing {

inline Bytes be_bytes(std::uint64_t v, int octets) {
  Bytes out;
  for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
inline Bytes be16(std::uint64_t v) { return be_bytes(v, 2); }
inline Bytes be32(std::uint64_t v) { return be_bytes(v, 4); }
inline Bytes be64(std::uint64_t v) { return be_bytes(v, 8); }

// Java's writeUTF for ASCII text: a 16-bit length, then the bytes.
inline Bytes java_utf(std::string_view s) { return cat({be16(s.size()), bytes_of(s)}); }

inline constexpr std::uint32_t kJksMagic = 0xfeedfeed;
inline constexpr std::uint32_t kJceksMagic = 0xcececece;

struct StoredCert {
  Bytes der;
  std::string type = "X.509";  // written in version 2 only
};

class KeystoreBuilder {
 public:
  explicit KeystoreBuilder(std::uint32_t magic = kJksMagic, std::uint32_t version = 2)
      : magic_(magic), version_(version) {}

  KeystoreBuilder& trusted(std::string_view alias, const Bytes& der, std::string type = "X.509") {
    return entry(cat({be32(2), head(alias), cert({der, std::move(type)})}));
  }
  KeystoreBuilder& key(std::string_view alias, const std::vector<StoredCert>& chain,
                       const Bytes& encrypted_key = Bytes(40, 0x4b)) {
    Bytes e = cat({be32(1), head(alias), be32(encrypted_key.size()), encrypted_key, be32(chain.size())});
    for (const StoredCert& c : chain) e = cat({e, cert(c)});
    return entry(e);
  }
  KeystoreBuilder& secret(std::string_view alias, const Bytes& serialized) {
    return entry(cat({be32(3), head(alias), serialized}));
  }
  // An entry given whole, for the malformed ones.
  KeystoreBuilder& entry(const Bytes& raw) {
    entries_.push_back(raw);
    return *this;
  }
  // The entry count written in the header, when it should not be the real one.
  KeystoreBuilder& count(std::uint32_t n) {
    count_ = n;
    return *this;
  }

  // The digest is a fill pattern: nothing reads it as a SHA-1.
  Bytes build(const Bytes& digest = Bytes(20, 0xd1)) const {
    Bytes out = cat({be32(magic_), be32(version_), be32(count_ ? *count_ : entries_.size())});
    for (const Bytes& e : entries_) out = cat({out, e});
    return cat({out, digest});
  }

 private:
  static Bytes head(std::string_view alias) { return cat({java_utf(alias), be64(1700000000000)}); }
  Bytes cert(const StoredCert& c) const {
    const Bytes type = version_ == 2 ? java_utf(c.type) : Bytes{};
    return cat({type, be32(c.der.size()), c.der});
  }

  std::uint32_t magic_;
  std::uint32_t version_;
  std::optional<std::uint32_t> count_;
  std::vector<Bytes> entries_;
};

// Pieces of a Java serialization stream. Handles are numbered from 0 in the
// order the stream creates them (ref(n) writes 0x7E0000 + n).
namespace jser {

inline Bytes stream(const Bytes& content) { return cat({{0xac, 0xed, 0x00, 0x05}, content}); }
inline Bytes null() { return {0x70}; }
inline Bytes ref(std::uint32_t handle) { return cat({{0x71}, be32(0x7e0000 + handle)}); }
inline Bytes string(std::string_view s) { return cat({{0x74}, java_utf(s)}); }
inline Bytes long_string(std::string_view s) { return cat({{0x7c}, be64(s.size()), bytes_of(s)}); }
inline Bytes end_block() { return {0x78}; }

// A field descriptor: type code, name and, for '[' and 'L', the type name
// (a string() or a ref()).
inline Bytes field(char code, std::string_view name, const Bytes& type_name = {}) {
  return cat({{static_cast<std::uint8_t>(code)}, java_utf(name), type_name});
}

struct ClassDesc {
  std::string name;
  std::vector<Bytes> fields;
  std::uint8_t flags = 0x02;  // SC_SERIALIZABLE
  Bytes annotation = end_block();
  Bytes super_desc = null();  // a class_desc(), null() or anything odd
};
inline Bytes class_desc(const ClassDesc& d) {
  Bytes out = cat({{0x72}, java_utf(d.name), be64(0x1122334455667788), {d.flags}, be16(d.fields.size())});
  for (const Bytes& f : d.fields) out = cat({out, f});
  return cat({out, d.annotation, d.super_desc});
}

inline Bytes array(const Bytes& desc, std::uint32_t count, const Bytes& elements) {
  return cat({{0x75}, desc, be32(count), elements});
}
inline Bytes object(const Bytes& desc, const Bytes& values) { return cat({{0x73}, desc, values}); }

// The sealed key exactly as the JDK's JCEKS writes it: handles 0 and 1 the
// class descriptors, 2 "[B", 3 "Ljava/lang/String;", 4 the object, 5 the
// byte-array class, 6 and 7 the arrays, 8 and 9 the algorithm names.
inline Bytes jdk_sealed_key(const Bytes& encrypted = Bytes(144, 0x5e), const Bytes& params = Bytes(17, 0x30)) {
  const Bytes sealed_object =
      class_desc({"javax.crypto.SealedObject",
                  {field('[', "encodedParams", string("[B")), field('[', "encryptedContent", ref(2)),
                   field('L', "paramsAlg", string("Ljava/lang/String;")), field('L', "sealAlg", ref(3))}});
  const Bytes desc =
      class_desc({"com.sun.crypto.provider.SealedObjectForKeyProtector", {}, 0x02, end_block(), sealed_object});
  const Bytes values = cat({array(class_desc({"[B", {}}), static_cast<std::uint32_t>(params.size()), params),
                            array(ref(5), static_cast<std::uint32_t>(encrypted.size()), encrypted),
                            string("PBEWithMD5AndTripleDES"), string("PBEWithMD5AndTripleDES")});
  return stream(object(desc, values));
}

}  // namespace jser

}  // namespace brimvale::testing
