// Probing over POSIX sockets and OpenSSL's libssl. The socket is
// non-blocking and every wait is a poll() against one deadline; OpenSSL works
// on memory buffers and this file moves the bytes, so no signal (SIGPIPE
// included) and no blocking call can outlast the timeout.

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/openssl_init.h"
#include "brimvale/base/os_error.h"
#include "brimvale/probe/probe.h"
#include "probe/bounded_call.h"
#include "probe/starttls.h"

namespace brimvale {
namespace {

using Clock = std::chrono::steady_clock;

// Move-only owner of a file descriptor, where -1 means none. reset closes the descriptor at most
// once and leaves -1 behind.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept {
    // The self-move check keeps reset from closing the very descriptor that is being taken over.
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int fd() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

enum class Wait { ready, timed_out, failed };

// Waits for `events` on fd until the deadline.
Wait wait_for(int fd, short events, Clock::time_point deadline) {
  // The time left is recomputed on every pass, so retrying after EINTR never waits past the
  // deadline. Rounding up keeps a remainder below 1 ms from becoming a zero poll that would report
  // a timeout early. A deadline already past polls with 0.
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left));
    // "Ready" also covers error and hang-up events, which poll reports whatever was asked. The
    // caller's next send, recv or getsockopt then reads the actual error.
    if (r > 0) return Wait::ready;
    if (r == 0) return Wait::timed_out;
    if (errno != EINTR) return Wait::failed;
  }
}

// The three common connect failures get fixed wording; every other errno uses os_error_message.
std::string connect_error_text(int e) {
  switch (e) {
    case ECONNREFUSED:
      return "connection refused";
    case ENETUNREACH:
      return "network unreachable";
    case EHOSTUNREACH:
      return "host unreachable";
    default:
      return os_error_message(e);
  }
}

std::string io_error_text(int e) {
  if (e == ECONNRESET || e == EPIPE) return "handshake failed: connection reset by the server";
  return "handshake failed: " + os_error_message(e);
}

// This result decides two things: whether a lookup thread is needed, and whether SNI is sent.
// Hosts arrive without brackets, because parse_probe_target strips them.
bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return ::inet_pton(AF_INET6, host.c_str(), &a6) == 1 || ::inet_pton(AF_INET, host.c_str(), &a4) == 1;
}

struct Lookup {
  int gai = 0;
  int error = 0;  // errno, for EAI_SYSTEM
  std::unique_ptr<addrinfo, AddrInfoFree> list;
};

// errno is read right after getaddrinfo because it only means something for EAI_SYSTEM, and later
// calls may change it. list takes ownership of the results only when the lookup succeeded.
Lookup look_up(const std::string& host, const std::string& service, bool numeric) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  Lookup l;
  l.gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  l.error = errno;
  l.list.reset(l.gai == 0 ? found : nullptr);
  return l;
}

// Connects to the first address that answers; the lookup and every attempt
// under the one deadline. An address needs no lookup thread.
Result<Socket> connect_to(const ProbeTarget& t, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  // The port is passed as a numeric service string, so getaddrinfo puts it into every address it
  // returns.
  const std::string service = std::to_string(t.port);
  std::optional<Lookup> looked_up;
  // An address literal is resolved inline with AI_NUMERICHOST, which asks no name service and so
  // cannot block.
  if (is_ip_literal(t.host)) {
    looked_up = look_up(t.host, service, true);
  } else {
    // Host and service are captured by value because the lookup thread can outlive this frame once
    // the deadline passes.
    looked_up = call_before<Lookup>(deadline, [host = t.host, service] { return look_up(host, service, false); });
  }
  // nullopt means the deadline passed during the lookup. It is reported with the configured
  // timeout, just like a slow connect.
  if (!looked_up) return Error{probe_timeout_reason(timeout), ""};
  if (const int gai = looked_up->gai; gai != 0) {
    if (gai == EAI_NONAME || gai == EAI_NODATA) return Error{"host name not found", ""};
    if (gai == EAI_SYSTEM) return Error{"cannot look up the host name: " + os_error_message(looked_up->error), ""};
    return Error{"cannot look up the host name: " + std::string(::gai_strerror(gai)), ""};
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list = std::move(looked_up->list);

  // This value is reported only if no attempt records an error of its own.
  int last_error = EHOSTUNREACH;
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    // The socket is created non-blocking, so connect returns EINPROGRESS instead of waiting.
    // CLOEXEC keeps the descriptor out of any child process.
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (s.fd() < 0) {
      last_error = errno;
      continue;
    }
    // A connect can complete immediately, as it may on loopback; the socket is then returned
    // without a poll.
    if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) == 0) return s;
    if (errno != EINPROGRESS) {
      last_error = errno;
      continue;
    }
    // A timeout ends the whole probe instead of trying the next address, because every address
    // shares the one deadline.
    switch (wait_for(s.fd(), POLLOUT, deadline)) {
      case Wait::timed_out:
        return Error{probe_timeout_reason(timeout), ""};
      case Wait::failed:
        last_error = errno;
        continue;
      case Wait::ready:
        break;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    // After POLLOUT, SO_ERROR holds the connect result: 0 means connected, anything else is the
    // reason. A refused address falls through to the next one in the list.
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
    if (so_error == 0) return s;
    last_error = so_error;
    if (so_error == ETIMEDOUT) return Error{probe_timeout_reason(timeout), ""};
    // The server accepted and reset the connection before we looked: that is
    // the server's answer, not a connection failure to try another address for.
    if (so_error == ECONNRESET) return Error{io_error_text(so_error), ""};
  }
  // Every address failed, so the last error is reported, e.g. "connection refused".
  return Error{connect_error_text(last_error), ""};
}

std::string plain_error_text(int e) {
  if (e == ECONNRESET || e == EPIPE) return "connection reset by the server";
  return os_error_message(e);
}

// The socket as the plain-text step before STARTTLS sees it.
class SocketChannel : public PlainChannel {
 public:
  SocketChannel(int fd, Clock::time_point deadline, std::chrono::milliseconds timeout)
      : fd_(fd), deadline_(deadline), timeout_(timeout) {}

  // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. On EAGAIN the loop waits for
  // writability under the deadline and then sends the rest.
  Status send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t w = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (w >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(w));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Error{plain_error_text(errno), ""};
      if (Wait w2 = wait_for(fd_, POLLOUT, deadline_); w2 == Wait::timed_out) {
        return Error{probe_timeout_reason(timeout_), ""};
      } else if (w2 == Wait::failed) {
        return Error{plain_error_text(errno), ""};
      }
    }
    return ok_status();
  }

  // Returns after one recv that brought at least one byte, with the bytes appended to in. The
  // STARTTLS code calls again when it needs more. A recv of 0 means the server closed the
  // connection.
  Status receive(std::string& in) override {
    std::array<char, 4096> buf;
    for (;;) {
      if (Wait w = wait_for(fd_, POLLIN, deadline_); w == Wait::timed_out) {
        return Error{probe_timeout_reason(timeout_), ""};
      } else if (w == Wait::failed) {
        return Error{plain_error_text(errno), ""};
      }
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n > 0) {
        in.append(buf.data(), static_cast<std::size_t>(n));
        return ok_status();
      }
      if (n == 0) return Error{"connection closed by the server", ""};
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Error{plain_error_text(errno), ""};
    }
  }

 private:
  int fd_;
  Clock::time_point deadline_;
  std::chrono::milliseconds timeout_;
};

// Sends everything OpenSSL has queued for the server.
Result<Unit> flush(BIO* out, int fd, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  // BIO_read drains OpenSSL's outgoing memory buffer in 16 KiB chunks until it reports nothing
  // left (n <= 0). Each chunk is sent in full before the next one is read.
  std::array<char, 16384> buf;
  for (;;) {
    const int n = BIO_read(out, buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) return Unit{};
    for (int sent = 0; sent < n;) {
      const ssize_t w = ::send(fd, buf.data() + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
      if (w >= 0) {
        sent += static_cast<int>(w);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Error{io_error_text(errno), ""};
      if (wait_for(fd, POLLOUT, deadline) == Wait::timed_out) return Error{probe_timeout_reason(timeout), ""};
    }
  }
}

std::string ssl_failure_text() {
  // Takes the earliest queued OpenSSL error, then clears the queue so nothing is left over for a
  // later probe on this thread.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
  return std::string("handshake failed: ") + (reason != nullptr ? reason : "TLS error");
}

std::string protocol_name(int version) {
  switch (version) {
    case TLS1_VERSION:
      return "TLS 1.0";
    case TLS1_1_VERSION:
      return "TLS 1.1";
    case TLS1_2_VERSION:
      return "TLS 1.2";
    case TLS1_3_VERSION:
      return "TLS 1.3";
    default:
      return "TLS";
  }
}

// The client context is built anew for each probe; a failure to create it returns an empty pointer
// for the caller to report.
std::unique_ptr<SSL_CTX, SslCtxFree> make_client_context() {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return ctx;
  // Any version the server will speak: an old server's certificate is
  // collected like any other, and the findings say the version is obsolete.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
  // We look, we do not trust: any chain is taken, weak keys and old
  // signatures included (they are what the findings are there to report).
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  // Level 0 admits the small keys and SHA-1 signatures that stricter levels refuse. The cipher
  // list widens the choice the same way.
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_cipher_list(ctx.get(), "ALL:!aNULL:!eNULL:@SECLEVEL=0");
  // With no session tickets, each probe is a full handshake. Legacy server connect lets servers
  // that lack secure-renegotiation support complete the handshake.
  SSL_CTX_set_options(ctx.get(), SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_NO_TICKET);
  return ctx;
}

}  // namespace

void prepare_probes() {
  // fetch_presented_chain calls this at the start of every probe, so callers need not call it
  // themselves.
  ensure_openssl_providers();
  OPENSSL_init_ssl(0, nullptr);
}

Result<PresentedChain> fetch_presented_chain(const ProbeTarget& target, std::chrono::milliseconds timeout) {
  prepare_probes();
  // One deadline covers the lookup, the connect, the plain-text step and the handshake together.
  const Clock::time_point deadline = Clock::now() + timeout;

  Result<Socket> connected = connect_to(target, deadline, timeout);
  if (!connected.ok()) return connected.error();
  const int fd = connected->fd();
  SocketChannel channel(fd, deadline, timeout);
  // The plain-text step runs on the raw socket before any TLS object exists, under the same
  // deadline.
  if (Status s = negotiate_starttls(target.protocol, channel); !s.ok()) return s.error();

  // The queue is cleared so that ssl_failure_text reports an error from this handshake only.
  ERR_clear_error();
  auto ctx = make_client_context();
  std::unique_ptr<SSL, SslFree> ssl(ctx ? SSL_new(ctx.get()) : nullptr);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // If SSL_new failed, the BIOs are not yet owned by anything and are freed here.
  if (!ssl || in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return Error{ssl_failure_text(), ""};
  }
  SSL_set_bio(ssl.get(), in, out);  // the SSL owns both from here
  SSL_set_connect_state(ssl.get());
  // SNI is sent only for names; for an address literal the server sees none, as the tests expect.
  if (!is_ip_literal(target.host)) SSL_set_tlsext_host_name(ssl.get(), target.host.c_str());

  std::array<char, 16384> buf;
  for (;;) {
    // Each pass runs the handshake state machine, sends whatever it queued, then feeds in the
    // server's next bytes. Writes go to memory, so WANT_READ is the only non-final state accepted.
    const int r = SSL_do_handshake(ssl.get());
    const int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl.get(), r);
    if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ) return Error{ssl_failure_text(), ""};
    // The flush also runs when r == 1, so the client's last flight reaches the server before the
    // loop ends.
    if (Result<Unit> sent = flush(out, fd, deadline, timeout); !sent.ok()) return sent.error();
    if (r == 1) break;
    // Wait for the server's next flight.
    ssize_t n;
    for (;;) {
      if (Wait w = wait_for(fd, POLLIN, deadline); w == Wait::timed_out) {
        return Error{probe_timeout_reason(timeout), ""};
      } else if (w == Wait::failed) {
        return Error{io_error_text(errno), ""};
      }
      n = ::recv(fd, buf.data(), buf.size(), 0);
      // EINTR, EAGAIN and spurious readiness retry the wait; any byte count or real error leaves
      // the loop.
      if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    if (n == 0) return Error{"handshake failed: connection closed by the server", ""};
    if (n < 0) return Error{io_error_text(errno), ""};
    BIO_write(in, buf.data(), static_cast<int>(n));
  }

  // Nothing more is sent: no close_notify either; closing the socket ends it.
  STACK_OF(X509)* presented = SSL_get_peer_cert_chain(ssl.get());
  // The tests expect this chain leaf first, then the intermediate, in the order the server sent
  // them.
  const int count = presented != nullptr ? sk_X509_num(presented) : 0;
  if (count <= 0) return Error{"handshake failed: no certificate presented", ""};
  PresentedChain got;
  for (int i = 0; i < count; ++i) {
    X509* x = sk_X509_value(presented, i);
    unsigned char* der = nullptr;
    const int len = i2d_X509(x, &der);
    // A certificate that fails to re-encode is skipped; the others keep their order.
    if (len <= 0) continue;
    got.chain.emplace_back(der, der + len);
    OPENSSL_free(der);
  }
  // The negotiated version is named; a version without a case becomes plain "TLS".
  got.protocol = protocol_name(SSL_version(ssl.get()));
  return got;
}

}  // namespace brimvale
