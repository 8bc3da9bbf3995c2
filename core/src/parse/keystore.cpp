#include "parse/keystore.h"

#include <optional>
#include <string>
#include <string_view>

#include "parse/sealed_object.h"

namespace brimvale::parse {
namespace {

constexpr std::size_t kDigestBytes = 20;
// The smallest entry: tag, empty alias, time, and a version 1 trusted
// certificate of length 0.
constexpr std::size_t kMinEntryBytes = 4 + 2 + 8 + 4;
constexpr std::string_view kX509 = "X.509";

enum : std::uint32_t { kPrivateKey = 1, kTrustedCertificate = 2, kSecretKey = 3 };

// A big-endian reader over the keystore bytes; every read is bounds-checked.
class Reader {
 public:
  explicit Reader(der::Bytes d) : d_(d) {}

  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return d_.size() - pos_; }
  der::Bytes rest() const { return d_.subspan(pos_); }

  bool u32(std::uint32_t& out) {
    if (remaining() < 4) return false;
    out = static_cast<std::uint32_t>(d_[pos_]) << 24 | static_cast<std::uint32_t>(d_[pos_ + 1]) << 16 |
          static_cast<std::uint32_t>(d_[pos_ + 2]) << 8 | d_[pos_ + 3];
    pos_ += 4;
    return true;
  }
  bool bytes(std::size_t n, der::Bytes& out) {
    if (n > remaining()) return false;
    out = d_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool skip(std::size_t n) {
    der::Bytes ignored;
    return bytes(n, ignored);
  }
  // Java's writeUTF: a 16-bit length, then that many bytes.
  bool utf(der::Bytes& out) {
    if (remaining() < 2) return false;
    const std::size_t n = static_cast<std::size_t>(d_[pos_]) << 8 | d_[pos_ + 1];
    pos_ += 2;
    return bytes(n, out);
  }

 private:
  der::Bytes d_;
  std::size_t pos_ = 0;
};

class KeystoreReader {
 public:
  KeystoreReader(der::Bytes content, KeystoreFormat format) : r_(content), content_(content) { out_.format = format; }

  Result<Keystore> run() {
    std::uint32_t magic, count;
    if (!r_.u32(magic) || !r_.u32(out_.version) || !r_.u32(count)) return truncated("the header ends early");
    if (out_.version != 1 && out_.version != 2) {
      return Error{"unsupported " + name() + " keystore version " + std::to_string(out_.version), {}};
    }
    if (count > 0x7fffffff) return malformed("the entry count is negative");
    count_ = count;
    const std::size_t room = r_.remaining() < kDigestBytes ? 0 : r_.remaining() - kDigestBytes;
    if (count > room / kMinEntryBytes) {
      return truncated("the file is too short for its " + std::to_string(count) + " entries");
    }
    for (entry_ = 1; entry_ <= count_; ++entry_) {
      if (auto e = read_entry()) return std::move(*e);
    }
    out_.digested = content_.first(r_.offset());
    if (!r_.bytes(kDigestBytes, out_.digest)) return truncated("the integrity digest is missing");
    return std::move(out_);
  }

 private:
  std::string name() const { return out_.format == KeystoreFormat::jks ? "JKS" : "JCEKS"; }
  std::string this_entry() const { return "entry " + std::to_string(entry_) + " of " + std::to_string(count_); }
  Error truncated(const std::string& what) const { return Error{"truncated " + name() + " keystore: " + what, {}}; }
  Error malformed(const std::string& what) const { return Error{"malformed " + name() + " keystore: " + what, {}}; }
  Error ends_early() const { return truncated(this_entry() + " ends early"); }

  // A 32-bit length that Java reads as a signed int.
  std::optional<Error> length(std::uint32_t& n) {
    if (!r_.u32(n)) return ends_early();
    if (n > 0x7fffffff) return malformed(this_entry() + " has a negative length");
    return std::nullopt;
  }

  std::optional<Error> read_entry() {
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
          if (auto e = certificate(alias, false)) return e;
        }
        return std::nullopt;
      }
      case kTrustedCertificate:
        return certificate(alias, true);
      case kSecretKey:
        if (out_.format == KeystoreFormat::jceks) return secret_key();
        break;
      default:
        break;
    }
    return malformed(this_entry() + " has the unknown type " + std::to_string(tag));
  }

  std::optional<Error> certificate(der::Bytes alias, bool trusted) {
    der::Bytes type, encoding;
    if (out_.version == 2 && !r_.utf(type)) return ends_early();
    std::uint32_t n;
    if (auto e = length(n)) return e;
    if (!r_.bytes(n, encoding)) return ends_early();
    const std::string_view type_text(reinterpret_cast<const char*>(type.data()), type.size());
    if (out_.version == 1 || type_text == kX509) out_.certificates.push_back({encoding, alias, trusted});
    return std::nullopt;
  }

  std::optional<Error> secret_key() {
    const SealedSkipResult skipped = skip_sealed_object(r_.rest());
    switch (skipped.status) {
      case SealedSkip::ok:
        r_.skip(skipped.length);
        return std::nullopt;
      case SealedSkip::truncated:
        return ends_early();
      case SealedSkip::unsupported:
        break;
    }
    return malformed("the secret-key " + this_entry() + " cannot be skipped (" + skipped.reason + ")");
  }

  Reader r_;
  der::Bytes content_;
  Keystore out_;
  std::uint32_t count_ = 0;
  std::uint32_t entry_ = 0;
};

}  // namespace

Result<Keystore> read_java_keystore(der::Bytes content) {
  const std::optional<KeystoreFormat> format = keystore_format(content);
  if (!format) return Error{"not a Java keystore (unknown magic number)", {}};
  return KeystoreReader(content, *format).run();
}

}  // namespace brimvale::parse
