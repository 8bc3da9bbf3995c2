// Writes a reproducible tree of ordinary files with certificates mixed in:
// single PEM files, PEM bundles, DER files, optionally PKCS#12 containers,
// source-like text and binary files. Copies of the same certificates appear
// in many files. Same seed and sizes, same tree.
//
//   make_cert_tree --out DIR [--files 20000] [--mb 500] [--seed 1] [--pkcs12]
//                  [--only-pkcs12] [--dense]
//   make_cert_tree --out DIR --files N --small [--seed 1]
//   make_cert_tree --out DIR --files N --one-cert|--distinct-certs [--seed 1]
//
// --one-cert writes N PEM files that all hold the same certificate (one record
// with N locations after the merge); --distinct-certs writes N PEM files that
// each hold a certificate of their own (N records). The two trees have the
// same shape and nearly the same bytes, so a scan of each costs the same but
// for the merge.
//
// --dense makes the certificate files denser: about 24% of the files hold
// certificates (single PEM files, DER files and bundles of 3 to 20), drawn
// from 3,500 distinct ones, so 20,000 files give about 4,800 certificate
// files, 19,000 copies and over 3,000 distinct certificates. --small writes
// N files of 2 kB, every tenth a PEM certificate and the rest text.
//
// --key-pool DIR (with --dense or the default tree) gives each distinct
// certificate a key of its own: the PEM private keys in DIR first, then fresh
// EC P-256 keys made here; and writes beside every certificate file the key
// of its (first) certificate, with the same name, the extension .key and mode
// 0600: a tree where keys and certificates belong together, as where services
// keep them. Without it the tree is the same as ever.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_certs.h"

namespace {

namespace fs = std::filesystem;
using brimvale::testing::Bytes;

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {  // xorshift64*
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

const char* const kWords[] = {"static", "return",      "include", "const",  "void",   "struct", "namespace", "value",
                              "buffer", "certificate", "config",  "server", "client", "string", "error",     "result",
                              "int",    "if",          "else",    "for",    "while",  "=",      "{",         "}",
                              "(",      ")",           ";",       "//",     "0x1f"};

void write_file(const fs::path& p, const void* data, std::size_t n) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

std::string text_of(Rng& rng, std::size_t size) {
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) {
    s += kWords[rng.below(sizeof kWords / sizeof kWords[0])];
    s += rng.below(8) == 0 ? '\n' : ' ';
  }
  s.resize(size);
  return s;
}

Bytes binary_of(Rng& rng, std::size_t size) {
  Bytes b(size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t v = rng.next();
    std::memcpy(&b[i], &v, 8);
  }
  for (; i < size; ++i) b[i] = static_cast<std::uint8_t>(rng.next());
  return b;
}

Bytes pkcs12_of(const std::vector<const Bytes*>& certs) {
  STACK_OF(X509)* ca = sk_X509_new_null();
  for (const Bytes* der : certs) {
    const unsigned char* p = der->data();
    if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(der->size()))) sk_X509_push(ca, x);
  }
  PKCS12* p12 = PKCS12_create("bench", nullptr, nullptr, nullptr, ca, 0, 0, 0, 0, 0);
  sk_X509_pop_free(ca, X509_free);
  Bytes out;
  if (p12 == nullptr) return out;
  unsigned char* buf = nullptr;
  int len = i2d_PKCS12(p12, &buf);
  if (len > 0) out.assign(buf, buf + len);
  OPENSSL_free(buf);
  PKCS12_free(p12);
  return out;
}

// A private key of the pool: its file as written, and the
// SubjectPublicKeyInfo a certificate of it carries.
struct PoolKey {
  std::string text;
  Bytes spki;
};

PoolKey pool_key_of(EVP_PKEY* key, std::string text) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  if (n <= 0) std::exit(2);
  PoolKey k{std::move(text), Bytes(der, der + n)};
  OPENSSL_free(der);
  return k;
}

// The keys in dir, then fresh EC keys up to count.
std::vector<PoolKey> load_key_pool(const fs::path& dir, std::size_t count) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<PoolKey> keys;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr) {
      std::fprintf(stderr, "make_cert_tree: %s holds no unencrypted PEM private key\n", f.string().c_str());
      std::exit(2);
    }
    keys.push_back(pool_key_of(key, std::move(text)));
    EVP_PKEY_free(key);
  }
  while (keys.size() < count) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    if (key == nullptr || PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) std::exit(2);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    keys.push_back(pool_key_of(key, std::string(data, static_cast<std::size_t>(n))));
    BIO_free(bio);
    EVP_PKEY_free(key);
  }
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out, key_pool;
  std::uint64_t files = 20000, megabytes = 500, seed = 1;
  bool pkcs12 = false, only_pkcs12 = false, dense = false, small = false;
  enum class Uniform { no, one_cert, distinct_certs } uniform = Uniform::no;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "make_cert_tree: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--out") {
      out = next();
    } else if (a == "--files") {
      files = std::stoull(next());
    } else if (a == "--mb") {
      megabytes = std::stoull(next());
    } else if (a == "--seed") {
      seed = std::stoull(next());
    } else if (a == "--pkcs12") {
      pkcs12 = true;
    } else if (a == "--only-pkcs12") {
      pkcs12 = only_pkcs12 = true;
    } else if (a == "--dense") {
      dense = true;
    } else if (a == "--small") {
      small = true;
    } else if (a == "--key-pool") {
      key_pool = next();
    } else if (a == "--one-cert") {
      uniform = Uniform::one_cert;
    } else if (a == "--distinct-certs") {
      uniform = Uniform::distinct_certs;
    } else {
      std::fprintf(stderr,
                   "usage: make_cert_tree --out DIR [--files N] [--mb M] [--seed S] "
                   "[--pkcs12|--only-pkcs12|--dense|--small|--one-cert|--distinct-certs] [--key-pool DIR]\n");
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "make_cert_tree: --out DIR is required\n");
    return 2;
  }
  Rng rng{seed * 0x9E3779B97F4A7C15ULL + 1};

  if (uniform != Uniform::no) {
    // The certificate of file i: the same one for every file, or its own,
    // with names of equal length so both trees hold the same bytes.
    auto cert_of = [&](std::uint64_t i) {
      brimvale::testing::CertSpec s;
      char name[32];
      std::snprintf(name, sizeof name, "host%010llu.bench.example",
                    static_cast<unsigned long long>(uniform == Uniform::one_cert ? 0 : i));
      s.subject = {{"2.5.4.10", "Bench Org"}, {"2.5.4.3", name}};
      s.issuer = {{"2.5.4.3", "Bench Issuing CA"}};
      const std::uint64_t serial = uniform == Uniform::one_cert ? 1 : i + 1;
      for (int b = 7; b >= 0; --b) s.serial.push_back(static_cast<std::uint8_t>(serial >> (8 * b)));
      s.serial[0] |= 0x01;  // positive, eight bytes
      s.not_before = 1600000000;
      s.not_after = 1900000000 + static_cast<std::int64_t>(serial % 1000000);
      s.dns_sans = {name};
      s.key = brimvale::testing::CertSpec::Key::ec_p256;
      return brimvale::testing::to_pem(brimvale::testing::make_cert(s));
    };
    std::uint64_t written = 0;
    const std::string one = cert_of(0);
    for (std::uint64_t i = 0; i < files; ++i) {
      const fs::path dir = out / ("d" + std::to_string(i / 2000)) / ("e" + std::to_string(i / 200 % 10));
      if (i % 200 == 0) fs::create_directories(dir);
      const std::string pem = uniform == Uniform::one_cert ? one : cert_of(i);
      write_file(dir / ("file" + std::to_string(i) + ".pem"), pem.data(), pem.size());
      written += pem.size();
    }
    std::printf("%llu files, %.1f MB: %s\n", static_cast<unsigned long long>(files), static_cast<double>(written) / 1e6,
                uniform == Uniform::one_cert ? "copies of one certificate" : "a certificate of its own each");
    return 0;
  }

  // A pool of distinct certificates; files draw from it, so copies abound.
  std::vector<Bytes> pool;
  const int pool_size = dense ? 3500 : 300;
  const std::vector<PoolKey> keys = key_pool.empty() ? std::vector<PoolKey>{} : load_key_pool(key_pool, pool_size);
  for (int i = 0; i < pool_size; ++i) {
    brimvale::testing::CertSpec s;
    s.subject = {{"2.5.4.10", "Bench Org"}, {"2.5.4.3", "host" + std::to_string(i) + ".bench.example"}};
    s.issuer = {{"2.5.4.3", i % 10 == 0 ? "Bench Root" : "Bench Issuing CA " + std::to_string(i % 7)}};
    s.serial = {static_cast<std::uint8_t>(1 + i % 100), static_cast<std::uint8_t>(i / 100)};
    s.not_before = 1600000000 + static_cast<std::int64_t>(rng.below(100000000));
    s.not_after = 1700000000 + static_cast<std::int64_t>(rng.below(400000000));
    s.dns_sans = {"host" + std::to_string(i) + ".bench.example", "*.svc" + std::to_string(i) + ".bench.example"};
    s.key = i % 3 == 0 ? brimvale::testing::CertSpec::Key::ec_p256 : brimvale::testing::CertSpec::Key::rsa2048;
    if (!keys.empty()) s.spki_der = keys[static_cast<std::size_t>(i) % keys.size()].spki;
    pool.push_back(brimvale::testing::make_cert(s));
  }
  std::size_t picked = 0;  // the pool index pick() gave last
  auto pick = [&]() -> const Bytes& {
    picked = rng.below(pool.size());
    return pool[picked];
  };
  std::uint64_t n_keys = 0;
  // The key of the pool certificate `index` beside the certificate file `cert`.
  auto key_beside = [&](const fs::path& cert, std::size_t index) {
    if (keys.empty()) return;
    const std::string& text = keys[index % keys.size()].text;
    fs::path key = cert;
    key.replace_extension(".key");
    write_file(key, text.data(), text.size());
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    ++n_keys;
  };

  if (small) {
    std::uint64_t written = 0, n_pem = 0;
    for (std::uint64_t i = 0; i < files; ++i) {
      const fs::path dir = out / ("d" + std::to_string(i / 2000)) / ("e" + std::to_string(i / 40 % 50));
      if (i % 40 == 0) fs::create_directories(dir);
      const std::string base = "file" + std::to_string(i);
      if (i % 10 == 0) {
        std::string pem = brimvale::testing::to_pem(pick());
        pem.resize(std::max<std::size_t>(pem.size(), 2048), '\n');
        write_file(dir / (base + ".pem"), pem.data(), pem.size());
        written += pem.size();
        ++n_pem;
      } else {
        const std::string text = text_of(rng, 2048);
        write_file(dir / (base + ".txt"), text.data(), text.size());
        written += text.size();
      }
    }
    std::printf("%llu files, %.1f MB: %llu PEM, the rest text\n", static_cast<unsigned long long>(files),
                static_cast<double>(written) / 1e6, static_cast<unsigned long long>(n_pem));
    return 0;
  }

  const std::uint64_t avg = megabytes * 1000000 / (files ? files : 1);
  std::uint64_t written = 0, n_pem = 0, n_bundle = 0, n_der = 0, n_p12 = 0, n_text = 0, n_bin = 0;
  for (std::uint64_t i = 0; i < files; ++i) {
    const fs::path dir = out / ("d" + std::to_string(i / 2000)) / ("e" + std::to_string(i / 200 % 10)) /
                         ("f" + std::to_string(i / 40 % 5));
    if (i % 40 == 0) fs::create_directories(dir);
    const std::string base = "file" + std::to_string(i);
    // Sizes from a quarter to one and a half times the average, now and then 8x
    // (below 10 MiB), so that the total comes close to --mb.
    std::uint64_t size = avg / 4 + rng.below(avg + avg / 4 + 1);
    if (rng.below(50) == 0) size = std::min<std::uint64_t>(avg * 8, 9u << 20);

    std::uint64_t kind = only_pkcs12 ? 100 : rng.below(100);
    if (dense && kind < 24) {
      // 8% single PEM files, 7% bundles, 9% DER files, mapped onto the kinds below.
      kind = kind < 8 ? kind / 2 : kind < 15 ? 4 : 6 + kind % 2;
    }
    if (kind < 4) {
      std::string pem = brimvale::testing::to_pem(pick());
      const fs::path file = dir / (base + (kind < 2 ? ".pem" : ".crt"));
      write_file(file, pem.data(), pem.size());
      key_beside(file, picked);
      written += pem.size();
      ++n_pem;
    } else if (kind < 6) {
      std::string text = text_of(rng, 200);
      text += "\n";
      const std::uint64_t count = 3 + rng.below(18);
      std::size_t first = 0;
      for (std::uint64_t c = 0; c < count; ++c) {
        text += brimvale::testing::to_pem(pick());
        if (c == 0) first = picked;
      }
      write_file(dir / (base + ".pem"), text.data(), text.size());
      key_beside(dir / (base + ".pem"), first);
      written += text.size();
      ++n_bundle;
    } else if (kind < 8) {
      const Bytes& der = pick();
      const fs::path file = dir / (base + (kind == 6 ? ".der" : ".cer"));
      write_file(file, der.data(), der.size());
      key_beside(file, picked);
      written += der.size();
      ++n_der;
    } else if (only_pkcs12 || (pkcs12 && kind == 8)) {
      std::vector<const Bytes*> certs{&pick(), &pick()};
      Bytes p12 = pkcs12_of(certs);
      write_file(dir / (base + ".p12"), p12.data(), p12.size());
      written += p12.size();
      ++n_p12;
    } else if (kind < 54) {
      static const char* const kExt[] = {".c", ".txt", ".md", ".conf", ".h"};
      std::string text = text_of(rng, size);
      write_file(dir / (base + kExt[rng.below(5)]), text.data(), text.size());
      written += text.size();
      ++n_text;
    } else {
      static const char* const kExt[] = {".bin", ".o", ".png", ".dat", ""};
      Bytes b = binary_of(rng, size);
      write_file(dir / (base + kExt[rng.below(5)]), b.data(), b.size());
      written += b.size();
      ++n_bin;
    }
  }
  if (n_keys != 0) std::printf("%llu key files beside them\n", static_cast<unsigned long long>(n_keys));
  std::printf("%llu files, %.1f MB: %llu PEM, %llu bundles, %llu DER, %llu PKCS#12, %llu text, %llu binary\n",
              static_cast<unsigned long long>(files), static_cast<double>(written) / 1e6,
              static_cast<unsigned long long>(n_pem), static_cast<unsigned long long>(n_bundle),
              static_cast<unsigned long long>(n_der), static_cast<unsigned long long>(n_p12),
              static_cast<unsigned long long>(n_text), static_cast<unsigned long long>(n_bin));
  return 0;
}
