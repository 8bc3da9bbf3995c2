#include "read/private_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "brimvale/read/summary.h"
#include "parse/base64.h"
#include "test_certs.h"

#ifndef _WIN32
#include "test_keys.h"
#endif

namespace brimvale {
namespace {

std::span<const std::uint8_t> bytes_of_text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

#ifndef _WIN32
using testing::Bytes;
using testing::KeyFormat;
using testing::KeyType;

KeyId key_id_of(EVP_PKEY* k) {
  const auto bits = keys::spki_bits(testing::spki_of(k));
  return bits ? public_key_id(*bits) : KeyId{};
}

// Every key type in every format it has: unencrypted ones name their public
// key exactly as a certificate of that key does; encrypted ones are seen and
// left alone.
TEST(PrivateKeys, EveryTypeAndFormatIsRecognised) {
  for (KeyType type :
       {KeyType::rsa, KeyType::ec_p256, KeyType::dsa, KeyType::ed25519, KeyType::ed448, KeyType::x25519}) {
    const testing::Pkey key = testing::make_key(type);
    ASSERT_TRUE(key) << testing::key_type_name(type);
    const Result<CertRecord> cert = summarize_certificate(testing::cert_for(key.get()), true);
    ASSERT_TRUE(cert.ok());
    ASSERT_EQ(cert->key_id, key_id_of(key.get()));
    for (KeyFormat format : {KeyFormat::pkcs8_pem, KeyFormat::traditional_pem, KeyFormat::pkcs8_der,
                             KeyFormat::encrypted_pkcs8, KeyFormat::encrypted_legacy}) {
      const std::string file = testing::key_file(key.get(), format);
      if (file.empty()) continue;  // no such format for this type
      SCOPED_TRACE(std::string(testing::key_type_name(type)) + " format " + std::to_string(static_cast<int>(format)));
      const keys::FoundKeys found = keys::read_private_keys(bytes_of_text(file));
      EXPECT_FALSE(found.malformed);
      ASSERT_EQ(found.keys.size(), 1u);
      const bool encrypted = format == KeyFormat::encrypted_pkcs8 || format == KeyFormat::encrypted_legacy;
      EXPECT_EQ(found.keys[0].state, encrypted ? KeySeen::State::encrypted : KeySeen::State::checked);
      EXPECT_EQ(found.keys[0].key_id, encrypted ? KeyId{} : cert->key_id);
    }
  }
}

// What the build without libcrypto reads from the key's own fields agrees
// with libcrypto wherever the fields hold the public key.
TEST(PrivateKeys, PublicKeyFromFieldsAgreesWithLibcrypto) {
  struct Case {
    KeyType type;
    KeyFormat format;
    keys::KeyForm form;
    bool carries_public_key;
  } cases[] = {
      {KeyType::rsa, KeyFormat::traditional_pem, keys::KeyForm::rsa, true},
      {KeyType::rsa, KeyFormat::pkcs8_der, keys::KeyForm::pkcs8, true},
      {KeyType::ec_p256, KeyFormat::traditional_pem, keys::KeyForm::ec, true},
      {KeyType::ec_p256, KeyFormat::pkcs8_der, keys::KeyForm::pkcs8, true},
      {KeyType::dsa, KeyFormat::traditional_pem, keys::KeyForm::dsa, true},
      {KeyType::ed25519, KeyFormat::pkcs8_der, keys::KeyForm::pkcs8, false},  // OpenSSL writes v1, no public key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::key_type_name(c.type));
    const testing::Pkey key = testing::make_key(c.type);
    const std::string file = testing::key_file(key.get(), c.format);
    Bytes der;
    if (c.format == KeyFormat::pkcs8_der) {
      der.assign(file.begin(), file.end());
    } else {
      // The body between the markers, decoded.
      const std::size_t start = file.find('\n') + 1;
      const std::size_t end = file.find("-----END");
      std::string b64;
      for (char ch : file.substr(start, end - start))
        if (ch != '\n') b64 += ch;
      der = *parse::decode_base64_strict(b64);
    }
    const keys::PublicKey from_fields = keys::public_key_in_fields(c.form, der);
    const keys::PublicKey from_libcrypto = keys::public_key_derived(c.form, der);
    ASSERT_TRUE(from_libcrypto.bits);
    if (c.carries_public_key) {
      ASSERT_TRUE(from_fields.bits);
      EXPECT_EQ(*from_fields.bits, *from_libcrypto.bits);
    } else {
      EXPECT_FALSE(from_fields.bits);
      EXPECT_TRUE(from_fields.unsupported);
    }
  }
}

TEST(PrivateKeys, CertificateAndKeyInOneFileAreBothRead) {
  const testing::Pkey key = testing::make_key(KeyType::ec_p256);
  const std::string file =
      testing::to_pem(testing::cert_for(key.get())) + testing::key_file(key.get(), KeyFormat::pkcs8_pem);
  const keys::FoundKeys found = keys::read_private_keys(bytes_of_text(file));
  ASSERT_EQ(found.keys.size(), 1u);
  EXPECT_EQ(found.keys[0].key_id, key_id_of(key.get()));
}
#endif

// Blocks that promise a key and do not hold one are malformed; text without
// a key label, and DER that is no PKCS#8, hold no key at all.
TEST(PrivateKeys, BadAndForeignInput) {
  struct Case {
    std::string name;
    std::string content;
    bool malformed;
  } cases[] = {
      {"no end marker", "-----BEGIN PRIVATE KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASC\n", true},
      {"not Base64", "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n", true},
      {"Base64 of no key", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n", true},
      {"empty body", "-----BEGIN EC PRIVATE KEY-----\n-----END EC PRIVATE KEY-----\n", true},
      {"public key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false},
      {"certificate", testing::to_pem(testing::make_cert({})), false},
      {"unterminated label", "-----BEGIN PRIVATE KEY", false},
      {"text", "hello", false},
      {"DER certificate",
       std::string(reinterpret_cast<const char*>(testing::make_cert({}).data()), testing::make_cert({}).size()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const keys::FoundKeys found = keys::read_private_keys(bytes_of_text(c.content));
    EXPECT_TRUE(found.keys.empty());
    EXPECT_EQ(found.malformed, c.malformed);
  }
}

TEST(PrivateKeys, Pkcs8ShapeIsRecognisedOnlyWhole) {
  using namespace testing;
  const Bytes inner = seq({integer(0), integer(1), integer(1)});
  const Bytes pkcs8 = seq({integer(0), alg_id("1.2.840.113549.1.1.1", null_value()), octet_string(inner)});
  EXPECT_TRUE(keys::looks_like_pkcs8(pkcs8));
  Bytes trailing = pkcs8;
  trailing.push_back(0);
  EXPECT_FALSE(keys::looks_like_pkcs8(trailing));
  EXPECT_FALSE(keys::looks_like_pkcs8(Bytes(pkcs8.begin(), pkcs8.end() - 1)));
  const Bytes version_2 = seq({integer(2), alg_id("1.2.840.113549.1.1.1", null_value()), octet_string(inner)});
  EXPECT_FALSE(keys::looks_like_pkcs8(version_2));
  EXPECT_FALSE(keys::looks_like_pkcs8(make_cert({})));
}

}  // namespace
}  // namespace brimvale
