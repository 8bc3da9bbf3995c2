#include "parse/keystore.h"

#include <optional>
#include <string_view>

#include "parse/big_endian.h"
#include "parse/sealed_object.h"

namespace brimvale::parse {
namespace {

using Kind = KeystoreError::Kind;

constexpr std::size_t kDigestBytes = 20;
// The smallest entry: tag, empty alias, time, and a version 1 trusted
// certificate of length 0.
constexpr std::size_t kMinEntryBytes = 4 + 2 + 8 + 4;
constexpr std::string_view kX509 = "X.509";

enum : std::uint32_t { kPrivateKey = 1, kTrustedCertificate = 2, kSecretKey = 3 };

class KeystoreReader {
 public:
  KeystoreReader(der::Bytes content, KeystoreFormat format) : r_(content) { error_.format = format; }

  // The certificates of a type other than X.509 stepped over so far.
  std::uint32_t other_types() const { return other_types_; }

  Result<std::vector<der::Bytes>, KeystoreError> run() {
    std::uint32_t magic, count;
    if (!r_.u32(magic) || !r_.u32(version_) || !r_.u32(count)) return fail(Kind::header_truncated);
    if (version_ != 1 && version_ != 2) {
      error_.version = version_;
      return fail(Kind::unknown_version);
    }
    if (count > 0x7fffffff) return fail(Kind::negative_count);
    error_.count = count;
    const std::size_t room = r_.remaining() < kDigestBytes ? 0 : r_.remaining() - kDigestBytes;
    if (count > room / kMinEntryBytes) return fail(Kind::too_few_bytes);
    for (error_.entry = 1; error_.entry <= count; ++error_.entry) {
      if (auto e = read_entry()) return *e;
    }
    error_.entry = 0;
    if (!r_.skip(kDigestBytes)) return fail(Kind::digest_missing);
    return std::move(certificates_);
  }

 private:
  KeystoreError fail(Kind kind) const {
    KeystoreError e = error_;
    e.kind = kind;
    return e;
  }
  KeystoreError ends_early() const { return fail(Kind::entry_truncated); }

  // A 32-bit length that Java reads as a signed int.
  std::optional<KeystoreError> length(std::uint32_t& n) {
    if (!r_.u32(n)) return ends_early();
    if (n > 0x7fffffff) return fail(Kind::negative_length);
    return std::nullopt;
  }

  std::optional<KeystoreError> read_entry() {
    std::uint32_t tag;
    der::Bytes alias;
    if (!r_.u32(tag) || !r_.utf(alias) || !r_.skip(8)) return ends_early();
    switch (tag) {
      case kPrivateKey: {
        std::uint32_t key_length, chain_length;
        if (auto e = length(key_length)) return e;
        if (!r_.skip(key_length)) return ends_early();
        if (auto e = length(chain_length)) return e;
        for (std::uint32_t i = 0; i < chain_length; ++i) {
          if (auto e = certificate()) return e;
        }
        return std::nullopt;
      }
      case kTrustedCertificate:
        return certificate();
      case kSecretKey:
        if (error_.format == KeystoreFormat::jceks) return secret_key();
        break;
      default:
        break;
    }
    KeystoreError e = fail(Kind::unknown_entry_type);
    e.entry_type = tag;
    return e;
  }

  std::optional<KeystoreError> certificate() {
    der::Bytes type, encoding;
    if (version_ == 2 && !r_.utf(type)) return ends_early();
    std::uint32_t n;
    if (auto e = length(n)) return e;
    if (!r_.bytes(n, encoding)) return ends_early();
    const std::string_view type_text(reinterpret_cast<const char*>(type.data()), type.size());
    if (version_ == 1 || type_text == kX509) {
      certificates_.push_back(encoding);
    } else {
      ++other_types_;
    }
    return std::nullopt;
  }

  std::optional<KeystoreError> secret_key() {
    const SealedSkipResult skipped = skip_sealed_object(r_.rest());
    switch (skipped.status) {
      case SealedSkip::ok:
        if (!r_.skip(skipped.length)) return ends_early();  // never: the length lies within the rest
        return std::nullopt;
      case SealedSkip::truncated:
        return ends_early();
      case SealedSkip::unsupported:
        break;
    }
    KeystoreError e = fail(Kind::secret_key_refused);
    e.reason = skipped.reason;
    return e;
  }

  BigEndianReader r_;
  std::uint32_t version_ = 0;
  KeystoreError error_;  // the format, count and entry so far, for any error
  std::vector<der::Bytes> certificates_;
  std::uint32_t other_types_ = 0;
};

}  // namespace

Result<std::vector<der::Bytes>, KeystoreError> read_keystore_certificates(der::Bytes content,
                                                                          std::uint32_t* other_types) {
  const std::optional<KeystoreFormat> format = keystore_format(content);
  if (!format) return KeystoreError{Kind::unknown_magic};
  KeystoreReader reader(content, *format);
  auto certificates = reader.run();
  if (other_types != nullptr) *other_types = reader.other_types();
  return certificates;
}

}  // namespace brimvale::parse
