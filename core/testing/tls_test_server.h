// Test-only (POSIX): a certificate chain made at test time with real keys and
// signatures (a TLS server must prove it holds the leaf's key), and a TLS
// server on the loopback address that presents it, on its own thread.
//
//   TestChain chain = make_test_chain({.leaf_sans = {"DNS:localhost"}});
//   TlsServer server(Loopback::v4, chain);
//   ... probe "localhost:" + std::to_string(server.port()) ...
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace brimvale::testing {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct ChainSpec {
  std::string leaf_cn = "localhost";
  std::vector<std::string> leaf_sans = {"DNS:localhost", "IP:127.0.0.1"};  // subjectAltName text
  int leaf_rsa_bits = 0;  // 0: an EC P-256 key; otherwise RSA of that size
  long leaf_days = 200;
};

// root -> intermediate -> leaf. The server presents leaf and intermediate.
struct TestChain {
  X509Ptr root, intermediate, leaf;
  PkeyPtr leaf_key;

  static std::vector<std::uint8_t> der(X509* x) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(x, &p);
    std::vector<std::uint8_t> out(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
  }
};

inline X509Ptr make_signed_cert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                                const std::string& sans, long days, long serial) {
  X509Ptr x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), days * 86400);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(x.get(), key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(x.get(), e, -1);
    X509_EXTENSION_free(e);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (!sans.empty()) add(NID_subject_alt_name, sans);
  X509_sign(x.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return x;
}

inline TestChain make_test_chain(const ChainSpec& spec = {}) {
  TestChain c;
  PkeyPtr root_key(EVP_EC_gen("P-256"));
  PkeyPtr int_key(EVP_EC_gen("P-256"));
  c.leaf_key.reset(spec.leaf_rsa_bits != 0 ? EVP_RSA_gen(static_cast<unsigned>(spec.leaf_rsa_bits))
                                           : EVP_EC_gen("P-256"));
  std::string sans;
  for (const std::string& s : spec.leaf_sans) sans += (sans.empty() ? "" : ",") + s;
  c.root = make_signed_cert("Probe Test Root", root_key.get(), nullptr, nullptr, true, "", 3650, 1);
  c.intermediate =
      make_signed_cert("Probe Test Intermediate", int_key.get(), c.root.get(), root_key.get(), true, "", 1000, 2);
  c.leaf = make_signed_cert(spec.leaf_cn, c.leaf_key.get(), c.intermediate.get(), int_key.get(), false, sans,
                            spec.leaf_days, 3);
  return c;
}

struct ServerSpec {
  int max_version = TLS1_3_VERSION;  // or TLS1_2_VERSION, TLS1_1_VERSION, TLS1_VERSION
  int min_version = TLS1_2_VERSION;
  // TLS 1.2 only: an old server's choices, such as "RSA+SHA1" signatures.
  std::string cipher_list = "";
  std::string signature_algorithms = "";
  // A STARTTLS server's side of the plain-text step, run on each connection
  // before the handshake; the handshake follows when it returns true.
  std::function<bool(socket_t)> plain_step = {};
};

// Serves the chain's leaf and intermediate, one handshake per connection,
// then closes.
class TlsServer {
 public:
  TlsServer(Loopback family, const TestChain& chain, const ServerSpec& spec = {})
      : ctx_(SSL_CTX_new(TLS_server_method())), plain_step_(spec.plain_step) {
    SSL_CTX_set_security_level(ctx_.get(), 0);  // lets weak test keys and old choices be served
    SSL_CTX_set_min_proto_version(ctx_.get(), spec.min_version);
    SSL_CTX_set_max_proto_version(ctx_.get(), spec.max_version);
    if (!spec.cipher_list.empty()) SSL_CTX_set_cipher_list(ctx_.get(), (spec.cipher_list + ":@SECLEVEL=0").c_str());
    if (!spec.signature_algorithms.empty()) SSL_CTX_set1_sigalgs_list(ctx_.get(), spec.signature_algorithms.c_str());
    SSL_CTX_set_num_tickets(ctx_.get(), 0);
    SSL_CTX_use_certificate(ctx_.get(), chain.leaf.get());
    SSL_CTX_use_PrivateKey(ctx_.get(), chain.leaf_key.get());
    SSL_CTX_add1_chain_cert(ctx_.get(), chain.intermediate.get());
    server_ = std::make_unique<LoopbackServer>(family, LoopbackServer::Mode::handler, [this](socket_t s) { serve(s); });
  }
  bool ok() const { return server_->ok(); }
  std::uint16_t port() const { return server_->port(); }
  std::size_t accepted() const { return server_->accepted(); }
  // The name the client sent (SNI) in the last handshake; "" when it sent
  // none. Waits for the server to finish with every connection it accepted:
  // the client may be done before the server is.
  std::string last_server_name() const {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_ > 0 && finished_ >= accepted(); });
    return sni_;
  }

 private:
  struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };

  void serve(socket_t s) {
    timeval tv{3, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (plain_step_ && !plain_step_(s)) {
      std::lock_guard<std::mutex> lock(mu_);
      ++finished_;
      done_.notify_all();
      return;
    }
    SSL* ssl = SSL_new(ctx_.get());
    SSL_set_fd(ssl, s);
    const bool ok = SSL_accept(ssl) == 1;
    const char* name = ok ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ok) sni_ = name != nullptr ? name : "";
      ++finished_;
    }
    done_.notify_all();
    SSL_free(ssl);
  }

  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::function<bool(socket_t)> plain_step_;
  mutable std::mutex mu_;
  mutable std::condition_variable done_;
  std::size_t finished_ = 0;
  std::string sni_ = "(no handshake yet)";
  std::unique_ptr<LoopbackServer> server_;  // last: stops before the rest goes
};

}  // namespace brimvale::testing
