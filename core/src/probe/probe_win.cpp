// Probing over Winsock and Schannel (SSPI), the system's own TLS: the static
// Windows build then needs no TLS library of its own. The socket is
// non-blocking; every wait is a select() against one deadline (select, not
// WSAPoll, because WSAPoll on older Windows 10 never reports a refused
// connect). Schannel works on our buffers; this file moves the bytes.

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
#define SECURITY_WIN32
// SCH_CREDENTIALS, the form that allows TLS 1.3, and its UNICODE_STRING.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
// after subauth.h
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimvale/base/os_error.h"
#include "brimvale/base/text.h"
#include "brimvale/probe/probe.h"
#include "probe/bounded_call.h"
#include "probe/starttls.h"

namespace brimvale {
namespace {

using Clock = std::chrono::steady_clock;

// Move-only owner of one SOCKET that closes it on destruction. A move leaves the source holding
// INVALID_SOCKET, so only one owner ever closes the handle. With move-assignment deleted,
// ownership passes only by construction, as when connect_to returns it.
class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Socket(Socket&& o) noexcept : s_(o.s_) { o.s_ = INVALID_SOCKET; }
  Socket& operator=(Socket&&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

// Outcome of one select() call: ready, out of time, or select itself failed.
enum class Wait { ready, timed_out, failed };

// Waits until the socket is readable (or writable), or, for a connect, until
// it failed: select() flags a failed connect in the exception set.
Wait wait_for(SOCKET s, bool write, Clock::time_point deadline) {
  // Rounded up, so a fraction of a microsecond left still waits instead of polling. If the
  // deadline has passed, tv stays zero and select polls once. Example: 2,500,000 µs left gives
  // tv_sec 2 and tv_usec 500000.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
  timeval tv{};
  if (left > 0) {
    tv.tv_sec = static_cast<long>(left / 1000000);
    tv.tv_usec = static_cast<long>(left % 1000000);
  }
  fd_set rw, ex;
  FD_ZERO(&rw);
  FD_ZERO(&ex);
  FD_SET(s, &rw);
  FD_SET(s, &ex);
  // Winsock ignores the first argument. A hit in the exception set also counts as ready, so
  // callers learn the error from the getsockopt or recv that follows.
  const int r = select(0, write ? nullptr : &rw, write ? &rw : nullptr, &ex, &tv);
  if (r > 0) return Wait::ready;
  if (r == 0) return Wait::timed_out;
  return Wait::failed;
}

// Maps the three common connect failures to short text and leaves every other code to the system
// message.
std::string connect_error_text(int e) {
  switch (e) {
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAENETUNREACH:
      return "network unreachable";
    case WSAEHOSTUNREACH:
      return "host unreachable";
    default:
      return os_error_message(e);
  }
}

// Prefixes the handshake step; SocketChannel strips this prefix again for the plain-text step.
std::string io_error_text(int e) {
  if (e == WSAECONNRESET || e == WSAECONNABORTED) return "handshake failed: connection reset by the server";
  return "handshake failed: " + os_error_message(e);
}

// True for IPv4 or IPv6 text. It decides both the numeric lookup and whether SNI is sent.
bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 || inet_pton(AF_INET, host.c_str(), &a4) == 1;
}

// Owns the address list from GetAddrInfoW. Moving nulls the source's list so it is freed once.
// Move-assignment swaps, so the destination's old list is freed when the moved-from object dies.
struct Lookup {
  int error = 0;  // 0, or the lookup's WSA error
  ADDRINFOW* list = nullptr;
  Lookup() = default;
  Lookup(Lookup&& o) noexcept : error(o.error), list(std::exchange(o.list, nullptr)) {}
  Lookup& operator=(Lookup&& o) noexcept {
    std::swap(error, o.error);
    std::swap(list, o.list);
    return *this;
  }
  ~Lookup() {
    if (list != nullptr) FreeAddrInfoW(list);
  }
};

Lookup look_up(const std::wstring& host, const std::wstring& service, bool numeric) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // AI_NUMERICHOST keeps a literal from ever reaching DNS.
  hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
  Lookup l;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(host.c_str(), service.c_str(), &hints, &found) != 0) {
    l.error = WSAGetLastError();
  } else {
    l.list = found;
  }
  return l;
}

// Connects to the first address that answers; the lookup and every attempt
// under the one deadline. An address needs no lookup thread.
Result<Socket> connect_to(const ProbeTarget& t, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  const std::wstring host = utf8_to_utf16<wchar_t>(t.host);
  const std::wstring service = std::to_wstring(t.port);
  // Stays empty when call_before gives up at the deadline, which is then reported as the probe
  // timeout.
  std::optional<Lookup> looked_up;
  if (is_ip_literal(t.host)) {
    // A numeric lookup does not wait on DNS, so it runs inline.
    looked_up = look_up(host, service, true);
  } else {
    // host and service are captured by copy, so the lookup never refers to this frame's strings.
    looked_up = call_before<Lookup>(deadline, [host, service] { return look_up(host, service, false); });
  }
  if (!looked_up) return Error{probe_timeout_reason(timeout), ""};
  if (const int e = looked_up->error; e != 0) {
    if (e == WSAHOST_NOT_FOUND || e == WSANO_DATA) return Error{"host name not found", ""};
    return Error{"cannot look up the host name: " + os_error_message(e), ""};
  }
  const ADDRINFOW* found = looked_up->list;

  // Starts as host unreachable, so an empty address list still yields a meaningful message.
  int last_error = WSAEHOSTUNREACH;
  for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
    Socket s(WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (s.get() == INVALID_SOCKET) {
      last_error = WSAGetLastError();
      continue;
    }
    u_long non_blocking = 1;
    // Non-blocking, so connect returns WSAEWOULDBLOCK and the wait below is bounded by the
    // deadline.
    ioctlsocket(s.get(), FIONBIO, &non_blocking);
    // A connect can succeed at once, for example to a local address.
    if (connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) return s;
    if (const int e = WSAGetLastError(); e != WSAEWOULDBLOCK) {
      last_error = e;
      continue;
    }
    // Writable means connected; a hit in the exception set means the connect failed.
    const Wait w = wait_for(s.get(), true, deadline);
    if (w == Wait::timed_out) return Error{probe_timeout_reason(timeout), ""};
    // SO_ERROR tells which of the two happened: 0 means connected, anything else is the connect's
    // error.
    int so_error = 0;
    int len = sizeof so_error;
    if (w == Wait::failed) {
      so_error = WSAGetLastError();
    } else if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0) {
      so_error = WSAGetLastError();
    }
    if (so_error == 0) return s;
    last_error = so_error;
    // A TCP timeout ends the whole attempt as the probe timeout. Other errors move on to the next
    // address, and the last one is reported.
    if (so_error == WSAETIMEDOUT) return Error{probe_timeout_reason(timeout), ""};
  }
  return Error{connect_error_text(last_error), ""};
}

Result<Unit> send_all(SOCKET s, const char* data, std::size_t size, Clock::time_point deadline,
                      std::chrono::milliseconds timeout) {
  while (size > 0) {
    // Each send is capped at 1 MiB (1 << 20) so the length fits the int parameter. A partial send
    // just advances data and loops.
    const int n = send(s, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
    if (n >= 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return Error{io_error_text(e), ""};
    const Wait w = wait_for(s, true, deadline);
    if (w == Wait::timed_out) return Error{probe_timeout_reason(timeout), ""};
    if (w == Wait::failed) return Error{io_error_text(WSAGetLastError()), ""};
  }
  return Unit{};
}

// Appends what the server sent next to `in`.
Result<Unit> receive(SOCKET s, std::vector<char>& in, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  // Returns after the first read that yields bytes and appends them. This lets a
  // SEC_E_INCOMPLETE_MESSAGE record grow across calls.
  char buf[16384];
  for (;;) {
    const Wait w = wait_for(s, false, deadline);
    if (w == Wait::timed_out) return Error{probe_timeout_reason(timeout), ""};
    if (w == Wait::failed) return Error{io_error_text(WSAGetLastError()), ""};
    const int n = recv(s, buf, sizeof buf, 0);
    if (n > 0) {
      in.insert(in.end(), buf, buf + n);
      return Unit{};
    }
    // recv returning 0 is the server's orderly close.
    if (n == 0) return Error{"handshake failed: connection closed by the server", ""};
    // WSAEWOULDBLOCK after a ready wait is not an error; the loop waits again.
    if (const int e = WSAGetLastError(); e != WSAEWOULDBLOCK) return Error{io_error_text(e), ""};
  }
}

// Same mapping as io_error_text, without the handshake prefix, for the plain-text step.
std::string plain_error_text(int e) {
  if (e == WSAECONNRESET || e == WSAECONNABORTED) return "connection reset by the server";
  return os_error_message(e);
}

// The socket as the plain-text step before STARTTLS sees it.
class SocketChannel : public PlainChannel {
 public:
  // Borrows the raw socket (the Socket in fetch_presented_chain owns it) and shares that probe's
  // deadline, so STARTTLS time counts against the same budget.
  SocketChannel(SOCKET s, Clock::time_point deadline, std::chrono::milliseconds timeout)
      : s_(s), deadline_(deadline), timeout_(timeout) {}

  Status send(std::string_view bytes) override {
    Result<Unit> sent = send_all(s_, bytes.data(), bytes.size(), deadline_, timeout_);
    if (sent.ok()) return sent;
    // send_all names the handshake; this is the plain-text step.
    std::string m = sent.error().message;
    // 18 is the length of "handshake failed: ".
    if (m.starts_with("handshake failed: ")) m.erase(0, 18);
    return Error{m, ""};
  }

  // Like the handshake receive: one wait, then one read appended to `in`, with plain-text error
  // wording.
  Status receive(std::string& in) override {
    char buf[4096];
    for (;;) {
      const Wait w = wait_for(s_, false, deadline_);
      if (w == Wait::timed_out) return Error{probe_timeout_reason(timeout_), ""};
      if (w == Wait::failed) return Error{plain_error_text(WSAGetLastError()), ""};
      const int n = recv(s_, buf, sizeof buf, 0);
      if (n > 0) {
        in.append(buf, static_cast<std::size_t>(n));
        return ok_status();
      }
      if (n == 0) return Error{"connection closed by the server", ""};
      if (const int e = WSAGetLastError(); e != WSAEWOULDBLOCK) return Error{plain_error_text(e), ""};
    }
  }

 private:
  SOCKET s_;
  Clock::time_point deadline_;
  std::chrono::milliseconds timeout_;
};

std::string security_status_text(SECURITY_STATUS status) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length =
      FormatMessageW(flags, nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  char code[16];
  // Always eight upper-case hex digits; a status of 0x1F prints as 0x0000001F. When no text is
  // found, the message reads "TLS error" followed by this code.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  std::string out = "handshake failed: ";
  out += text.empty() ? std::string("TLS error") : utf16_to_utf8(std::wstring_view(text));
  out += " (";
  out += code;
  out += ")";
  return out;
}

// Credential handle with a flag, so FreeCredentialsHandle runs only after a successful
// acquisition.
struct Credentials {
  CredHandle handle{};
  bool valid = false;
  ~Credentials() {
    if (valid) FreeCredentialsHandle(&handle);
  }
};

// Context handle freed only once the first InitializeSecurityContextW call has created it.
struct Context {
  CtxtHandle handle{};
  bool valid = false;
  ~Context() {
    if (valid) DeleteSecurityContext(&handle);
  }
};

// Client credentials for TLS 1.0 to 1.3 (an old server's certificate is
// collected like any other; the findings say its version is obsolete) with
// our own (that is: no) validation. SCH_CREDENTIALS is the form that allows
// TLS 1.3; systems that predate it get the older SCHANNEL_CRED, up to TLS 1.2.
// Whether the system still speaks TLS 1.0 and 1.1 is its own policy.
SECURITY_STATUS acquire_credentials(Credentials& creds) {
  TimeStamp expiry;
  const DWORD cred_flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;

  TLS_PARAMETERS tls{};
  // This field disables protocols, so its complement of the four client versions leaves exactly
  // TLS 1.0 to 1.3 allowed.
  tls.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT |
                                                   SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = cred_flags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &tls;
  SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                     nullptr, &modern, nullptr, nullptr, &creds.handle, &expiry);
  if (status == SEC_E_OK) {
    creds.valid = true;
    return status;
  }
  // Fallback when the SCH_CREDENTIALS form is refused. Here the mask enables protocols rather than
  // disabling them.
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = cred_flags;
  older.grbitEnabledProtocols = SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT;
  status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &older,
                                     nullptr, nullptr, &creds.handle, &expiry);
  creds.valid = status == SEC_E_OK;
  return status;
}

// Returns the leaf first, then every other certificate from the leaf's store, skipping
// byte-identical duplicates such as the leaf itself. The result is empty when the context has no
// remote certificate.
std::vector<DerBytes> presented_chain(CtxtHandle& ctx) {
  std::vector<DerBytes> chain;
  PCCERT_CONTEXT leaf = nullptr;
  if (QueryContextAttributesW(&ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) != SEC_E_OK || leaf == nullptr) {
    return chain;
  }
  chain.emplace_back(leaf->pbCertEncoded, leaf->pbCertEncoded + leaf->cbCertEncoded);
  // The rest of what the server sent sits in the leaf's store.
  PCCERT_CONTEXT c = nullptr;
  // CertEnumCertificatesInStore releases the previous context on each call, so only the leaf needs
  // an explicit free.
  while ((c = CertEnumCertificatesInStore(leaf->hCertStore, c)) != nullptr) {
    DerBytes der(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    if (std::find(chain.begin(), chain.end(), der) == chain.end()) chain.push_back(std::move(der));
  }
  CertFreeCertificateContext(leaf);
  return chain;
}

// Checks the bits from TLS 1.0 upward and falls back to plain "TLS" if the query fails or no known
// bit is set.
std::string protocol_name(CtxtHandle& ctx) {
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(&ctx, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) return "TLS";
  if (info.dwProtocol & SP_PROT_TLS1_0_CLIENT) return "TLS 1.0";
  if (info.dwProtocol & SP_PROT_TLS1_1_CLIENT) return "TLS 1.1";
  if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) return "TLS 1.2";
  if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLS 1.3";
  return "TLS";
}

}  // namespace

// Starts Winsock 2.2 once per process, however many threads probe at once.
void prepare_probes() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Connect, optional STARTTLS, then the Schannel handshake, all under one deadline computed here.
// The Socket in `connected` closes the connection on every return.
Result<PresentedChain> fetch_presented_chain(const ProbeTarget& target, std::chrono::milliseconds timeout) {
  prepare_probes();
  const Clock::time_point deadline = Clock::now() + timeout;
  Result<Socket> connected = connect_to(target, deadline, timeout);
  if (!connected.ok()) return connected.error();
  const SOCKET s = connected->get();
  SocketChannel channel(s, deadline, timeout);
  if (Status st = negotiate_starttls(target.protocol, channel); !st.ok()) return st.error();

  Credentials creds;
  if (SECURITY_STATUS st = acquire_credentials(creds); st != SEC_E_OK) return Error{security_status_text(st), ""};

  std::wstring name = utf8_to_utf16<wchar_t>(target.host);
  // SNI is omitted for IP literals, where a null target name is passed.
  wchar_t* sni = is_ip_literal(target.host) ? nullptr : name.data();
  // ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate each output token, which must go back through
  // FreeContextBuffer. Manual validation lets any certificate through so it can be collected.
  const DWORD req = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                    ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
  Context ctx;
  std::vector<char> in;
  bool first = true;
  int client_cert_requests = 0;
  for (;;) {
    // Buffer 0 carries every unconsumed byte received. Schannel marks buffer 1 SECBUFFER_EXTRA
    // with the count of bytes it did not use.
    SecBuffer in_bufs[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_bufs};
    SecBuffer out_buf{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buf};
    unsigned long got = 0;
    TimeStamp expiry;
    // The first call passes no context and no input, which produces the ClientHello; later calls
    // continue on ctx.handle.
    const SECURITY_STATUS st =
        InitializeSecurityContextW(&creds.handle, first ? nullptr : &ctx.handle, sni, req, 0, 0,
                                   first ? nullptr : &in_desc, 0, &ctx.handle, &out_desc, &got, &expiry);
    if (first && !FAILED(st)) ctx.valid = true;
    first = false;

    // Not a whole record yet: append more bytes and retry with the same input.
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      if (Result<Unit> r = receive(s, in, deadline, timeout); !r.ok()) return r.error();
      continue;
    }
    // Any other status ends the handshake, freeing a token if Schannel produced one.
    if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED && st != SEC_I_INCOMPLETE_CREDENTIALS) {
      if (out_buf.pvBuffer != nullptr) FreeContextBuffer(out_buf.pvBuffer);
      return Error{security_status_text(st), ""};
    }
    // The token is sent before anything more is read, since the server is waiting on it.
    if (out_buf.cbBuffer != 0 && out_buf.pvBuffer != nullptr) {
      Result<Unit> sent = send_all(s, static_cast<const char*>(out_buf.pvBuffer), out_buf.cbBuffer, deadline, timeout);
      FreeContextBuffer(out_buf.pvBuffer);
      if (!sent.ok()) return sent.error();
    } else if (out_buf.pvBuffer != nullptr) {
      FreeContextBuffer(out_buf.pvBuffer);
    }
    // Keep what the call did not consume.
    if (in_bufs[1].BufferType == SECBUFFER_EXTRA && in_bufs[1].cbBuffer <= in.size()) {
      in.erase(in.begin(), in.end() - static_cast<std::ptrdiff_t>(in_bufs[1].cbBuffer));
    } else if (st != SEC_I_INCOMPLETE_CREDENTIALS) {
      in.clear();
    }
    if (st == SEC_E_OK) break;
    if (st == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asked for a client certificate: go on without one.
      if (++client_cert_requests > 2) return Error{security_status_text(st), ""};
      continue;
    }
    // Read only when nothing is left over; leftover bytes are fed to the next call first.
    if (in.empty()) {
      if (Result<Unit> r = receive(s, in, deadline, timeout); !r.ok()) return r.error();
    }
  }

  PresentedChain out;
  out.chain = presented_chain(ctx.handle);
  // A handshake that ends with no certificate counts as a failure.
  if (out.chain.empty()) return Error{"handshake failed: no certificate presented", ""};
  out.protocol = protocol_name(ctx.handle);
  return out;  // nothing more is sent; closing the socket ends it
}

}  // namespace brimvale
