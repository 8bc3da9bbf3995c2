// Probing over loopback only: servers on 127.0.0.1 and ::1 started here.
// The socket-level cases (refused, reset, silent, the connection limit) run
// on every platform; the TLS servers need OpenSSL and run on POSIX (the
// Windows build probes an OpenSSL server from its test stage instead).

#include "brimvale/probe/probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_server.h"

#ifndef _WIN32
#include <stdlib.h>

#include "brimvale/base/text.h"
#include "brimvale/judge/findings.h"
#include "brimvale/read/summary.h"
#include "brimvale/scan/scan.h"
#include "temp_tree.h"
#include "test_certs.h"
#include "tls_test_server.h"
#endif

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using testing::ClosedPort;
using testing::Loopback;
using testing::LoopbackServer;

// Joins host and port with one colon. Callers bracket IPv6 hosts themselves, e.g. at("[::1]",
// 8443) gives "[::1]:8443".
std::string at(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

// Each case checks four things: the entry is kept verbatim, the host loses its brackets, the port
// is the scheme's default or the written one, and the location always carries a scheme and
// brackets IPv6.
TEST(ProbeTarget, EntriesBecomeEndpoints) {
  struct Case {
    const char* entry;
    const char* host;
    std::uint16_t port;
    const char* location;
  } cases[] = {
      {"shop.example", "shop.example", 443, "tls://shop.example:443"},
      {"shop.example:8443", "shop.example", 8443, "tls://shop.example:8443"},
      {"10.0.0.1:65535", "10.0.0.1", 65535, "tls://10.0.0.1:65535"},
      {"[::1]:8443", "::1", 8443, "tls://[::1]:8443"},
      {"[::1]", "::1", 443, "tls://[::1]:443"},
      {"::1", "::1", 443, "tls://[::1]:443"},  // a bare IPv6 address is taken whole
      {"fe80::1:2", "fe80::1:2", 443, "tls://[fe80::1:2]:443"},
      // A scheme names the protocol and its port; https is TLS from the start.
      {"https://shop.example/", "shop.example", 443, "tls://shop.example:443"},
      {"tls://shop.example:8443", "shop.example", 8443, "tls://shop.example:8443"},
      {"smtp://mail.example", "mail.example", 25, "smtp://mail.example:25"},
      {"submission://mail.example", "mail.example", 587, "submission://mail.example:587"},
      {"imap://[::1]:1143", "::1", 1143, "imap://[::1]:1143"},
      {"pop3://mail.example", "mail.example", 110, "pop3://mail.example:110"},
      {"ftp://files.example", "files.example", 21, "ftp://files.example:21"},
      {"ldap://10.0.0.7", "10.0.0.7", 389, "ldap://10.0.0.7:389"},
      {"postgres://db.example:6432", "db.example", 6432, "postgres://db.example:6432"},
  };
  // ASSERT stops at the first entry that fails to parse and prints that entry with its reason.
  for (const Case& c : cases) {
    Result<ProbeTarget> t = parse_probe_target(c.entry);
    ASSERT_TRUE(t.ok()) << c.entry << ": " << t.error().message;
    EXPECT_EQ(t->entry, c.entry);
    EXPECT_EQ(t->host, c.host) << c.entry;
    EXPECT_EQ(t->port, c.port) << c.entry;
    EXPECT_EQ(t->location, c.location) << c.entry;
  }
}

// Messages are compared exactly. Address and host errors quote the whole entry, a scheme error
// names only the scheme, and a port error names only the port text.
TEST(ProbeTarget, BadEntriesAreRefusedWithTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"shop.example:0", "invalid port: 0"},
      {"shop.example:65536", "invalid port: 65536"},
      {"shop.example:", "invalid port: "},
      {"shop.example:+443", "invalid port: +443"},
      {"shop.example:4430000", "invalid port: 4430000"},
      {":443", "no host name in :443"},
      {"[::1", "invalid address: [::1"},
      {"[::1]8443", "invalid address: [::1]8443"},
      {"[]:443", "no host name in []:443"},
      {"gopher://shop.example", "unknown protocol: gopher"},
      {"://shop.example", "unknown protocol: "},
      {"smtp://", "no host name in smtp://"},
      {"smtp://mail.example:0", "invalid port: 0"},
      {"imap://[::1", "invalid address: imap://[::1"},
  };
  for (const auto& [entry, reason] : cases) {
    Result<ProbeTarget> t = parse_probe_target(entry);
    ASSERT_FALSE(t.ok()) << entry;
    EXPECT_EQ(t.error().message, reason);
  }
}

// Whole seconds print with no point. Fractions print with trailing zeros dropped, so 250 ms is
// "0.25", not "0.250".
TEST(ProbeTarget, TimeoutReasonWritesSeconds) {
  EXPECT_EQ(probe_timeout_reason(5000ms), "timed out after 5 s");
  EXPECT_EQ(probe_timeout_reason(1500ms), "timed out after 1.5 s");
  EXPECT_EQ(probe_timeout_reason(250ms), "timed out after 0.25 s");
}

// The failures below a TLS handshake, on both address families.
TEST(Probe, UnreachableEndpointsGiveTheReason) {
  // The cases run on IPv4 and then on IPv6. Only a missing IPv6 loopback may skip them; a failure
  // on IPv4 fails the test.
  for (Loopback family : {Loopback::v4, Loopback::v6}) {
    const std::string host = family == Loopback::v4 ? "127.0.0.1" : "[::1]";
    // The three servers give three failures. The closed port is refused. The silent server accepts
    // but never speaks, so the probe times out. The reset server drops the connection abortively,
    // which is reported as a reset.
    ClosedPort closed(family);
    LoopbackServer silent(family, LoopbackServer::Mode::silent);
    LoopbackServer reset(family, LoopbackServer::Mode::reset);
    if (!closed.ok() || !silent.ok() || !reset.ok()) {
      ASSERT_EQ(family, Loopback::v6) << "no IPv4 loopback";
      std::printf("no IPv6 loopback here: its cases were skipped\n");
      continue;
    }
    ProbeSettings settings;
    // 400 ms keeps the silent case short and produces the "0.4 s" text.
    settings.timeout = 400ms;
    std::vector<ProbeOutcome> out = probe_hosts(
        {at(host, closed.port()), at(host, silent.port()), at(host, reset.port()), "shop.example:99999"}, settings);
    ASSERT_EQ(out.size(), 4u);
    // Reasons are listed in entry order, which also checks that outcomes come back in input order
    // whatever order the probes finish in.
    const char* expected[] = {"connection refused", "timed out after 0.4 s",
                              "handshake failed: connection reset by the server", "invalid port: 99999"};
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_FALSE(out[i].chain.ok()) << out[i].target.entry;
#ifdef _WIN32
      // Under wine the test server's abortive close goes out as an orderly one.
      if (i == 2 && out[i].chain.error().message == "handshake failed: connection closed by the server") continue;
#endif
      EXPECT_EQ(out[i].chain.error().message, expected[i]) << out[i].target.entry;
    }
    EXPECT_EQ(out[0].target.location, "tls://" + at(host, closed.port()));
    EXPECT_EQ(out[3].target.location, "tls://shop.example:99999");
  }
}

// More endpoints than the limit, each holding its connection open: only as
// many as the limit are contacted until the server lets go; then the rest follow.
TEST(Probe, AtMostTheLimitOfConnectionsAtOnce) {
  // The test is written for a limit of 64; the static_assert stops it from building if the
  // constant changes.
  static_assert(kProbeMaxConnections == 64);
  constexpr std::size_t kEndpoints = kProbeMaxConnections + 2;
  // The server listens on kEndpoints ports and holds every accepted connection open until release
  // is called.
  LoopbackServer server(Loopback::v4, LoopbackServer::Mode::hold, {}, kEndpoints);
  ASSERT_TRUE(server.ok());
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < kEndpoints; ++i) entries.push_back(at("127.0.0.1", server.port(i)));

  ProbeSettings settings;
  settings.timeout = 120s;  // never reached: the server releases them
  std::vector<ProbeOutcome> out;
  // probe_hosts runs on its own thread because it blocks until every probe ends, and the held
  // connections keep some probes running until release.
  std::thread prober([&] { out = probe_hosts(entries, settings); });
  // Waits up to 30 s, in 10 ms steps, for the limit to be reached.
  for (int i = 0; i < 3000 && server.accepted() < kProbeMaxConnections; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);  // room for any connection beyond the limit to show up
  // With default settings, exactly the limit is accepted while the connections are held; the last
  // two probes wait for a worker.
  EXPECT_EQ(server.accepted(), kProbeMaxConnections);
  server.release();
  prober.join();
  // After release, the two waiting probes connect as well, so every port has been contacted once.
  EXPECT_EQ(server.accepted(), kEndpoints);
  ASSERT_EQ(out.size(), kEndpoints);
  for (const ProbeOutcome& o : out) EXPECT_FALSE(o.chain.ok());
}

TEST(Probe, TheSameEndpointIsProbedOnceUnderItsFirstEntry) {
  LoopbackServer server(Loopback::v4, LoopbackServer::Mode::reset);
  ASSERT_TRUE(server.ok());
  const std::string e = at("127.0.0.1", server.port());
  // Three spellings of one endpoint share a single location. They give one outcome, under the
  // first entry, and one connection.
  std::vector<ProbeOutcome> out = probe_hosts({e, e, "127.0.0.1:" + std::to_string(server.port())}, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].target.entry, e);
  // A single accepted connection shows that duplicates are dropped before probing, not after it.
  EXPECT_EQ(server.accepted(), 1u);
}

// A plain-text server's side, on a blocking socket.
bool send_text(testing::socket_t s, std::string_view text) {
  // Loops until the whole text is sent. It returns false when the peer has gone or an error
  // occurs, which ends the flooding handlers below.
  while (!text.empty()) {
#ifdef _WIN32
    const int n = ::send(s, text.data(), static_cast<int>(text.size()), 0);
#else
    // MSG_NOSIGNAL keeps a client that closes mid-flood from raising SIGPIPE in the test.
    const auto n = ::send(s, text.data(), text.size(), MSG_NOSIGNAL);
#endif
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one byte at a time so that nothing after the newline is consumed; those bytes stay for the
// TLS handshake that may follow. A trailing CR is dropped. A closed connection returns whatever
// partial line was read.
std::string read_line(testing::socket_t s) {
  std::string line;
  char c;
  while (::recv(s, &c, 1, 0) == 1 && c != '\n') line += c;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Also reads one byte at a time, up to n bytes or until the peer closes, so nothing beyond the
// request is taken.
std::string read_bytes(testing::socket_t s, std::size_t n) {
  std::string out;
  char c;
  while (out.size() < n && ::recv(s, &c, 1, 0) == 1) out += c;
  return out;
}

// Until the client goes away.
void drain(testing::socket_t s) {
  // Keeps the connection open until the client closes it, so the client meets its own timeout or
  // error instead of a close from the server.
  char buf[512];
  while (::recv(s, buf, sizeof buf, 0) > 0) {
  }
}

// Servers that answer the plain-text step wrongly, slowly or without end:
// each ends in "unreachable" with the step named, or in the deadline.
TEST(Probe, HostileStarttlsServersAreBounded) {
  // Each case holds the entry's scheme, the handler run on the accepted connection, and the exact
  // error expected.
  struct Case {
    const char* scheme;
    std::function<void(testing::socket_t)> server;
    std::string reason;
  } cases[] = {
      {"smtp",
       [](testing::socket_t s) {
         send_text(s, "220 mail.example ESMTP\r\n");
         read_line(s);
         send_text(s, "250-mail.example\r\n250 PIPELINING\r\n");
         read_line(s);
         // Refuses STARTTLS after a normal greeting and EHLO. The client must report the server's
         // reply line as the reason.
         send_text(s, "454 TLS not available\r\n");
         drain(s);
       },
       "STARTTLS refused: 454 TLS not available"},
      {"imap", [](testing::socket_t s) { drain(s); }, "timed out after 0.5 s"},  // accepts, says nothing
      {"smtp",                                                                   // greets forever, fast
       [](testing::socket_t s) {
         // A multi-line greeting that never ends. The client stops it by size, at 64 KiB, before
         // the 0.5 s deadline arrives.
         while (send_text(s, "220-welcome, welcome, welcome\r\n")) {
         }
       },
       "SMTP greeting failed: more than 64 KiB of plain text from the server"},
      {"pop3",  // a byte now and then, never a whole line: the deadline ends it
       [](testing::socket_t s) {
         // One byte every 20 ms, for up to 2 s. Each recv gets data, yet the line never completes,
         // so only the overall deadline ends it.
         for (int i = 0; i < 100 && send_text(s, "+"); ++i) std::this_thread::sleep_for(20ms);
       },
       "timed out after 0.5 s"},
      {"ftp",
       [](testing::socket_t s) {
         send_text(s, "220 ready\r\n");
         read_line(s);
         // then goes away
       },
       "AUTH TLS failed: connection closed by the server"},
      {"postgres",
       [](testing::socket_t s) {
         // Takes the client's 8-byte request and refuses TLS with "N".
         read_bytes(s, 8);
         send_text(s, "N");
         drain(s);
       },
       "SSLRequest refused: the server does not offer TLS"},
  };
  for (const Case& c : cases) {
    // In handler mode the server runs c.server on the connection it accepts.
    LoopbackServer server(Loopback::v4, LoopbackServer::Mode::handler, c.server);
    ASSERT_TRUE(server.ok());
    const std::string entry = std::string(c.scheme) + "://" + at("127.0.0.1", server.port());
    ProbeSettings settings;
    // 500 ms yields the "0.5 s" text in the two timeout cases.
    settings.timeout = 500ms;
    std::vector<ProbeOutcome> out = probe_hosts({entry}, settings);
    ASSERT_EQ(out.size(), 1u);
    // The location equals the entry because the entry already names both scheme and port.
    EXPECT_EQ(out[0].target.location, entry);
    ASSERT_FALSE(out[0].chain.ok()) << entry;
#ifdef _WIN32
    // Under wine the flood of greeting lines arrives slower than the deadline
    // allows for 64 KiB; it is bounded all the same.
    if (c.reason.ends_with("more than 64 KiB of plain text from the server") &&
        out[0].chain.error().message == "timed out after 0.5 s") {
      continue;
    }
#endif
    EXPECT_EQ(out[0].chain.error().message, c.reason) << entry;
  }
}

#ifndef _WIN32

using testing::ChainSpec;
using testing::make_test_chain;
using testing::TempTree;
using testing::TestChain;
using testing::TlsServer;

// The chain as the server presents it: leaf, then intermediate, and the
// version spoken. A server that speaks only TLS 1.0 or 1.1 is read too.
TEST(Probe, ReturnsThePresentedChainOverEveryTlsVersionAndBothFamilies) {
  // presented is the leaf's DER and then the intermediate's, the order fetch_presented_chain must
  // return them in.
  const TestChain chain = make_test_chain();
  const std::vector<DerBytes> presented = {TestChain::der(chain.leaf.get()), TestChain::der(chain.intermediate.get())};
  struct Case {
    Loopback family;
    int max_version;
    const char* host;
    const char* sni;  // none for an address
    const char* protocol;
  } cases[] = {
      {Loopback::v4, TLS1_3_VERSION, "localhost", "localhost", "TLS 1.3"},
      {Loopback::v4, TLS1_2_VERSION, "localhost", "localhost", "TLS 1.2"},
      {Loopback::v4, TLS1_1_VERSION, "localhost", "localhost", "TLS 1.1"},
      {Loopback::v4, TLS1_VERSION, "127.0.0.1", "", "TLS 1.0"},
      {Loopback::v4, TLS1_3_VERSION, "127.0.0.1", "", "TLS 1.3"},
      {Loopback::v6, TLS1_3_VERSION, "[::1]", "", "TLS 1.3"},
  };
  for (const Case& c : cases) {
    // Setting the minimum equal to the maximum pins the server to one version, so the protocol
    // name can be compared exactly.
    TlsServer server(c.family, chain, {.max_version = c.max_version, .min_version = c.max_version});
    if (!server.ok()) {
      ASSERT_EQ(c.family, Loopback::v6);
      std::printf("no IPv6 loopback here: its case was skipped\n");
      continue;
    }
    // "localhost" entries go through a name lookup and send SNI; the address entries expect an
    // empty last_server_name.
    const std::string entry = at(c.host, server.port());
    std::vector<ProbeOutcome> out = probe_hosts({entry}, {});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].chain.ok()) << entry << ": " << out[0].chain.error().message;
    EXPECT_EQ(out[0].chain.value(), presented) << entry;
    EXPECT_EQ(out[0].protocol, c.protocol) << entry;
    EXPECT_EQ(server.last_server_name(), c.sni) << entry;
  }
}

// Each STARTTLS protocol against a server of its kind, which answers its
// part of the plain-text step (one byte at a time, for SMTP) and then serves
// the chain.
TEST(Probe, StarttlsProtocolsReachTheHandshake) {
  const TestChain chain = make_test_chain();
  const std::vector<DerBytes> presented = {TestChain::der(chain.leaf.get()), TestChain::der(chain.intermediate.get())};
  // Sends one byte per send call, so the SMTP lines arrive in fragments and the client must join
  // them across receives.
  const auto slowly = [](testing::socket_t s, std::string_view text) {
    for (char c : text) {
      if (!send_text(s, std::string_view(&c, 1))) return false;
    }
    return true;
  };
  // The fixed reply the LDAP case sends once it has read the request.
  const std::string ldap_ok("\x30\x0c\x02\x01\x01\x78\x07\x0a\x01\x00\x04\x00\x04\x00", 14);
  struct Case {
    const char* scheme;
    std::function<bool(testing::socket_t)> plain_step;
  } cases[] = {
      {"smtp",
       [&](testing::socket_t s) {
         // The SMTP server expects an EHLO line and then a bare STARTTLS, answering each reply
         // byte by byte. Only then does it let the handshake start.
         return slowly(s, "220 mail.example ESMTP\r\n") && read_line(s).starts_with("EHLO ") &&
                slowly(s, "250-mail.example\r\n250 STARTTLS\r\n") && read_line(s) == "STARTTLS" &&
                slowly(s, "220 2.0.0 Ready to start TLS\r\n");
       }},
      {"submission",
       [](testing::socket_t s) {
         // Submission runs the SMTP exchange with a one-line reply; any non-empty first command is
         // accepted.
         return send_text(s, "220 mail.example\r\n") && !read_line(s).empty() && send_text(s, "250 ok\r\n") &&
                read_line(s) == "STARTTLS" && send_text(s, "220 go ahead\r\n");
       }},
      {"imap",
       [](testing::socket_t s) {
         // The IMAP client must send its command with the tag "a1".
         return send_text(s, "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n") && read_line(s) == "a1 STARTTLS" &&
                send_text(s, "a1 OK Begin TLS negotiation now\r\n");
       }},
      {"pop3",
       [](testing::socket_t s) {
         return send_text(s, "+OK POP3 ready\r\n") && read_line(s) == "STLS" && send_text(s, "+OK Begin TLS\r\n");
       }},
      {"ftp",
       [](testing::socket_t s) {
         // A multi-line FTP greeting: the client must read through to the last "220 " line before
         // it sends AUTH TLS.
         return send_text(s, "220-Welcome\r\n220 ready\r\n") && read_line(s) == "AUTH TLS" &&
                send_text(s, "234 AUTH TLS successful\r\n");
       }},
      {"ldap",
       [&](testing::socket_t s) {
         // Reads exactly 31 bytes and checks that they end with the OID text before sending
         // ldap_ok.
         return read_bytes(s, 31).ends_with("1.3.6.1.4.1.1466.20037") && send_text(s, ldap_ok);
       }},
      {"postgres",
       [](testing::socket_t s) {
         // The client's 8-byte request is compared byte for byte; "S" accepts TLS.
         return read_bytes(s, 8) == std::string("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8) && send_text(s, "S");
       }},
  };
  for (const Case& c : cases) {
    TlsServer server(Loopback::v4, chain, {.plain_step = c.plain_step});
    ASSERT_TRUE(server.ok());
    // A name rather than an address, so SNI is expected after the plain-text step as well.
    const std::string entry = std::string(c.scheme) + "://" + at("localhost", server.port());
    std::vector<ProbeOutcome> out = probe_hosts({entry}, {});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].target.location, entry);
    ASSERT_TRUE(out[0].chain.ok()) << entry << ": " << out[0].chain.error().message;
    EXPECT_EQ(out[0].chain.value(), presented) << entry;
    EXPECT_EQ(server.last_server_name(), "localhost") << entry;
  }
}

// What the findings exist to report must come back: a weak key served by an
// old server (SHA-1 signatures, a cipher outside today's defaults). A server
// speaking something else than TLS is a failed handshake.
TEST(Probe, OldServersAreReadAndNonTlsServersFailTheHandshake) {
  // A 1024-bit leaf served at TLS 1.2 at most, with Camellia suites and SHA-1 signatures only. The
  // client's security level 0 and wide cipher list are what let this handshake complete.
  const TestChain weak = make_test_chain({.leaf_rsa_bits = 1024});
  TlsServer server(Loopback::v4, weak,
                   {.max_version = TLS1_2_VERSION,
                    .cipher_list = "CAMELLIA128-SHA:ECDHE-RSA-CAMELLIA128-SHA256",
                    .signature_algorithms = "RSA+SHA1"});
  // This server answers with plain HTTP. The exact OpenSSL reason varies, so only the "handshake
  // failed: " prefix is checked.
  LoopbackServer plain(Loopback::v4, LoopbackServer::Mode::handler, [](testing::socket_t s) {
    const char reply[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
    ::send(s, reply, sizeof reply - 1, MSG_NOSIGNAL);
  });
  ASSERT_TRUE(server.ok() && plain.ok());
  std::vector<ProbeOutcome> out = probe_hosts({at("localhost", server.port()), at("localhost", plain.port())}, {});
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[0].chain.ok()) << out[0].chain.error().message;
  // Reading a key size of 1024 from the returned leaf shows the weak key came back intact.
  Result<CertRecord> leaf = summarize_certificate(out[0].chain.value().at(0));
  ASSERT_TRUE(leaf.ok());
  EXPECT_EQ(leaf->key_bits, 1024u);
  ASSERT_FALSE(out[1].chain.ok());
  EXPECT_TRUE(out[1].chain.error().message.starts_with("handshake failed: ")) << out[1].chain.error().message;
}

// Points BRIMVALE_STORE_ROOT at a value for the object's lifetime. On destruction it restores the
// previous value, or unsets the variable if none was set.
class ScopedStoreRoot {
 public:
  explicit ScopedStoreRoot(const std::string& value) {
    // The comma operator records the old value and sets had_ in one statement.
    if (const char* v = std::getenv("BRIMVALE_STORE_ROOT")) old_ = v, had_ = true;
    ::setenv("BRIMVALE_STORE_ROOT", value.c_str(), 1);
  }
  ~ScopedStoreRoot() {
    if (had_) {
      ::setenv("BRIMVALE_STORE_ROOT", old_.c_str(), 1);
    } else {
      ::unsetenv("BRIMVALE_STORE_ROOT");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

// The first certificate with this common name, or null when there is none.
const CertRecord* find_cert(const ScanResult& r, const std::string& common_name) {
  for (const auto& c : r.certs)
    if (c.common_name == common_name) return &c;
  return nullptr;
}

// Findings as (kind name, subject) pairs in result order, so whole lists can be compared, order
// included.
std::vector<std::pair<std::string, std::string>> kinds_and_subjects(const ScanResult& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Finding& f : r.findings) out.emplace_back(finding_kind_name(f.kind), f.subject);
  return out;
}

// The served certificate merges with its copy on disk (file first, then the
// endpoint, then the stores); the endpoint is a source.
TEST(ProbeScan, ServedCertificatesMergeWithCopiesOnDisk) {
  const TestChain chain = make_test_chain();
  TlsServer server(Loopback::v4, chain);
  ASSERT_TRUE(server.ok());
  TempTree t;
  const DerBytes leaf = TestChain::der(chain.leaf.get());
  const auto leaf_file = t.write("certs/leaf.pem", testing::to_pem(leaf));
  const auto local_ca = t.write("stores/usr/local/share/ca-certificates/leaf.der", leaf);
  // Puts the system stores under the temporary tree, so the leaf's DER in the local CA folder is
  // the store copy.
  ScopedStoreRoot stores((t / "stores").string());

  const std::string entry = at("localhost", server.port());
  ScanRequest req;
  req.paths = {t / "certs"};
  req.stores = true;
  req.hostnames = {"  " + at("LocalHost", server.port()) + " "};  // prepared like the host-name rule does
  req.probe = true;
  ScanResult r = run_scan(req, nullptr);

  const std::string location = "tls://" + entry;
  // Sources in order: the path, the endpoint, then the stores.
  EXPECT_EQ(r.sources,
            (std::vector<std::string>{path_display_text(t / "certs"), location, "system certificate stores"}));
  EXPECT_EQ(r.counts.sources_scanned, 3u);
  EXPECT_EQ(r.counts.files_looked_at, 1u);
  ASSERT_EQ(r.certs.size(), 2u);
  const CertRecord* l = find_cert(r, "localhost");
  ASSERT_NE(l, nullptr);
  // The leaf's locations follow the same order: file, endpoint, store copy.
  EXPECT_EQ(l->locations,
            (std::vector<std::string>{path_display_text(leaf_file), location, path_display_text(local_ca)}));
  const CertRecord* i = find_cert(r, "Probe Test Intermediate");
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->locations, std::vector<std::string>{location});
  EXPECT_EQ(server.last_server_name(), "localhost");
  // The leaf covers the name; the host part of "host:port" is what the
  // host-name rule compares. The intermediate's root was not served.
  EXPECT_EQ(kinds_and_subjects(r),
            (std::vector<std::pair<std::string, std::string>>{{"incomplete-chain", "Probe Test Intermediate"}}));
}

TEST(ProbeScan, MismatchAndUnreachableFindings) {
  // The leaf names only other.example, so the localhost endpoint serves a certificate that does
  // not cover its name.
  const TestChain other = make_test_chain({.leaf_cn = "other.example", .leaf_sans = {"DNS:other.example"}});
  TlsServer server(Loopback::v4, other);
  ClosedPort closed;
  ASSERT_TRUE(server.ok() && closed.ok());
  TempTree t;
  // Expires in ten days and has an issuer that is never present, so it raises both expiring-30 and
  // incomplete-chain.
  testing::CertSpec soon;  // a certificate on disk with a high finding of its own
  soon.subject = {{"2.5.4.3", "soon.example"}};
  soon.issuer = {{"2.5.4.3", "Missing CA"}};
  soon.not_after = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24 * 10))
                       .count();
  t.write("soon.pem", testing::to_pem(testing::make_cert(soon)));
  t.write("broken.crt", "not a certificate");

  const std::string served = at("localhost", server.port()), refused = at("localhost", closed.port());
  ScanRequest req;
  req.paths = {t.root()};
  // The comment line yields no finding; the two host entries each do.
  req.hostnames = {served, refused, "# a comment"};
  req.probe = true;
  ScanResult r = run_scan(req, nullptr);

  // Rule findings by severity (certificates, host names, then the probes,
  // within each), then the container findings.
  EXPECT_EQ(kinds_and_subjects(r), (std::vector<std::pair<std::string, std::string>>{
                                       {"expiring-30", "soon.example"},
                                       {"hostname-not-covered", served},
                                       {"hostname-not-covered", refused},
                                       {"served-certificate-mismatch", served},
                                       {"unreachable", refused},
                                       {"incomplete-chain", "soon.example"},
                                       {"incomplete-chain", "Probe Test Intermediate"},
                                       {"unreadable", path_display_text(t / "broken.crt")},
                                   }));
  // Index 3 of the list above: the mismatch for the served endpoint.
  const Finding& mismatch = r.findings[3];
  EXPECT_EQ(mismatch.severity, Severity::high);
  EXPECT_EQ(mismatch.detail, "the served certificate (other.example) does not cover this hostname");
  ASSERT_NE(find_cert(r, "other.example"), nullptr);
  EXPECT_EQ(mismatch.fingerprint, find_cert(r, "other.example")->fingerprint);
  const Finding& unreachable = r.findings[4];
  EXPECT_EQ(unreachable.severity, Severity::medium);
  EXPECT_EQ(unreachable.detail, "connection refused");
  EXPECT_EQ(unreachable.fingerprint, std::nullopt);
  // Sorted by severity: the first four are high, unreachable is the one medium, and the last three
  // are info.
  EXPECT_EQ(r.counts.findings_high, 4u);
  EXPECT_EQ(r.counts.findings_medium, 1u);
  EXPECT_EQ(r.counts.findings_info, 3u);
  // Three sources: the directory and the two endpoints.
  EXPECT_EQ(r.sources.size(), 3u);
}

// A certificate for an IPv6 address covers that address, however the entry
// spells it; a server speaking only TLS 1.1 is read and flagged.
TEST(ProbeScan, Ipv6AddressesAreMatchedAndObsoleteVersionsFlagged) {
  // The leaf's only SAN is the IP address ::1.
  const TestChain v6 = make_test_chain({.leaf_cn = "v6 server", .leaf_sans = {"IP:::1"}});
  TlsServer v6_server(Loopback::v6, v6);
  const TestChain old = make_test_chain({.leaf_cn = "old server"});
  TlsServer old_server(Loopback::v4, old, {.max_version = TLS1_1_VERSION, .min_version = TLS1_1_VERSION});
  ASSERT_TRUE(old_server.ok());
  TempTree t;
  ScanRequest req;
  req.paths = {t.root()};
  req.hostnames = {at("localhost", old_server.port())};
  if (v6_server.ok()) {
    req.hostnames.push_back(at("[::1]", v6_server.port()));
    // "[0:0::1]" spells the same address another way. With no hostname-not-covered finding
    // expected, both spellings must match the IP SAN.
    req.hostnames.push_back(at("[0:0::1]", v6_server.port()));
  } else {
    std::printf("no IPv6 loopback here: its case was skipped\n");
  }
  req.probe = true;
  ScanResult r = run_scan(req, nullptr);
  // Incomplete-chain findings are dropped because the test chains' roots are never served.
  std::erase_if(r.findings, [](const Finding& f) { return f.kind == FindingKind::incomplete_chain; });
  EXPECT_EQ(kinds_and_subjects(r),
            (std::vector<std::pair<std::string, std::string>>{{"obsolete-tls", req.hostnames[0]}}));
  ASSERT_FALSE(r.findings.empty());
  EXPECT_EQ(r.findings[0].severity, Severity::medium);
  EXPECT_EQ(r.findings[0].detail, "serves only TLS 1.1");
  ASSERT_NE(find_cert(r, "old server"), nullptr);
  if (v6_server.ok()) {
    const CertRecord* leaf = find_cert(r, "v6 server");
    ASSERT_NE(leaf, nullptr);
    // The match for ::1 holds even though sans stays empty.
    EXPECT_TRUE(leaf->sans.empty());  // the reports' sans hold no IPv6 address
  }
}

TEST(ProbeScan, WithoutProbeNoHostIsContacted) {
  const TestChain chain = make_test_chain();
  TlsServer server(Loopback::v4, chain);
  ASSERT_TRUE(server.ok());
  TempTree t;
  ScanRequest req;
  req.paths = {t.root()};
  req.hostnames = {at("localhost", server.port())};
  // req.probe is left unset, so the scan must make no connection.
  ScanResult r = run_scan(req, nullptr);
  // Zero accepted connections shows that the server was never contacted.
  EXPECT_EQ(server.accepted(), 0u);
  EXPECT_EQ(r.sources, std::vector<std::string>{path_display_text(t.root())});
  // Without probing the entry is compared whole, as it always was.
  EXPECT_EQ(kinds_and_subjects(r),
            (std::vector<std::pair<std::string, std::string>>{{"hostname-not-covered", req.hostnames[0]}}));
}

#endif  // !_WIN32

}  // namespace
}  // namespace brimvale
