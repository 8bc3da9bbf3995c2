// The plain-text step of each STARTTLS protocol against scripted servers:
// what the client sends, what it accepts, and the text of each refusal.

#include "probe/starttls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace brimvale {
namespace {

// A server that answers from a script: a greeting on connect, then one reply
// per line (or message) the client sends, in order; `chunk` bytes at a time.
// When the script runs out the connection is closed.
class ScriptedServer : public PlainChannel {
 public:
  ScriptedServer(std::string greeting, std::vector<std::string> replies, std::size_t chunk)
      : pending_(std::move(greeting)), replies_(std::move(replies)), chunk_(chunk) {}

  // Each send queues the next scripted reply, whatever the client sent, so a reply can only be
  // read after the client has spoken. A send past the end of the script queues nothing, and the
  // client then reads a closed connection.
  Status send(std::string_view bytes) override {
    sent_ += bytes;
    if (next_ < replies_.size()) pending_ += replies_[next_++];
    return ok_status();
  }
  // Hands out at most `chunk_` bytes per call. With a chunk of 1, Reader must resume its line
  // search across calls, and LDAP parsing must wait on incomplete elements.
  Status receive(std::string& in) override {
    // This text matches the channel contract in starttls.h. Reader prefixes it with the step, as
    // in "EHLO failed: connection closed by the server".
    if (pending_.empty()) return Error{"connection closed by the server", ""};
    const std::size_t n = std::min(chunk_, pending_.size());
    in.append(pending_, 0, n);
    pending_.erase(0, n);
    return ok_status();
  }
  const std::string& sent() const { return sent_; }
  // Bytes the server queued but the client never received. After a successful negotiation this
  // must be zero.
  std::size_t left() const { return pending_.size(); }

 private:
  // Starts as the greeting, so it can be read before any send; an empty greeting makes the first
  // read fail as closed.
  std::string pending_;
  std::vector<std::string> replies_;
  std::size_t next_ = 0;
  std::size_t chunk_;
  std::string sent_;
};

// Must equal ldap_request() byte for byte. The three length bytes follow from the 22-character
// OID: 22, then 2 + 22 = 24, then 3 (the messageID) + 2 + 24 = 29.
const std::string kLdapRequest = std::string("\x30\x1d\x02\x01\x01\x77\x18\x80\x16", 9) + "1.3.6.1.4.1.1466.20037";
// An ExtendedResponse with messageID 1, the given resultCode, an empty matchedDN and the
// diagnostic. All lengths are single bytes, so the diagnostic and the whole message must stay
// under 128 bytes or read_tlv would take them as long-form lengths.
std::string ldap_response(char code, const std::string& diagnostic) {
  // The explicit length keeps the NUL of the empty matchedDN, which a plain literal would cut off.
  const std::string fields = std::string("\x0a\x01", 2) + code + std::string("\x04\x00\x04", 3) +
                             static_cast<char>(diagnostic.size()) + diagnostic;
  const std::string op = "\x78" + std::string(1, static_cast<char>(fields.size())) + fields;
  const std::string body = std::string("\x02\x01\x01", 3) + op;
  return "\x30" + std::string(1, static_cast<char>(body.size())) + body;
}

struct Case {
  const char* what;
  ProbeProtocol protocol;
  std::string greeting;
  std::vector<std::string> replies;
  std::string sent;     // what the client must have sent
  // Compared with the error message exactly, so any change to a refusal text in starttls.cpp must
  // be made here too.
  std::string outcome;  // "" for success, else the error text
};

// Must match smtp()'s EHLO line exactly, because `sent` is compared byte for byte.
const std::string kEhlo = "EHLO brimvale.invalid\r\n";

std::vector<Case> cases() {
  // Continuation lines that numeric_reply skips forever, 100 bytes longer than the limit, so
  // Reader::more refuses before the script runs out. "64 KiB" in the expected text is
  // kStarttlsMaxPlainBytes / 1024.
  const std::string endless = [] {
    std::string s;
    while (s.size() < kStarttlsMaxPlainBytes + 100) s += "220-still greeting you\r\n";
    return s;
  }();
  return {
      {"smtp",
       ProbeProtocol::smtp,
       "220 mail.example ESMTP\r\n",
       {"250-mail.example\r\n250-PIPELINING\r\n250 STARTTLS\r\n", "220 2.0.0 Ready to start TLS\r\n"},
       kEhlo + "STARTTLS\r\n",
       ""},
      {"submission, multi-line greeting",
       ProbeProtocol::submission,
       "220-mail.example\r\n220 ESMTP\r\n",
       {"250 mail.example\r\n", "220 go ahead\r\n"},
       kEhlo + "STARTTLS\r\n",
       ""},
      {"smtp refused",
       ProbeProtocol::smtp,
       "220 mail.example ESMTP\r\n",
       {"250 mail.example\r\n", "454 TLS not available\r\n"},
       kEhlo + "STARTTLS\r\n",
       "STARTTLS refused: 454 TLS not available"},
      {"smtp greeting refused",
       ProbeProtocol::smtp,
       "554 no service here\r\n",
       {},
       "",
       "SMTP greeting refused: 554 no service here"},
      {"smtp EHLO refused",
       ProbeProtocol::smtp,
       "220 x\r\n",
       {"502 5.5.1 no EHLO\r\n"},
       kEhlo,
       "EHLO refused: 502 5.5.1 no EHLO"},
      {"smtp answered by a web server",
       ProbeProtocol::smtp,
       "HTTP/1.0 400 Bad Request\r\n\r\n",
       {},
       "",
       "SMTP greeting refused: HTTP/1.0 400 Bad Request"},
      {"smtp closed after the greeting",
       ProbeProtocol::smtp,
       "220 x\r\n",
       {},
       kEhlo,
       "EHLO failed: connection closed by the server"},
      {"smtp endless greeting",
       ProbeProtocol::smtp,
       endless,
       {},
       "",
       "SMTP greeting failed: more than 64 KiB of plain text from the server"},
      {"smtp control characters quoted",
       ProbeProtocol::smtp,
       "220 x\r\n",
       {"250 x\r\n", "454 \x1b[31mred\x07 \xff\r\n"},
       kEhlo + "STARTTLS\r\n",
       "STARTTLS refused: 454  [31mred  \xEF\xBF\xBD"},
      {"imap",
       ProbeProtocol::imap,
       "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n",
       {"* CAPABILITY IMAP4rev1\r\na1 OK Begin TLS negotiation now\r\n"},
       "a1 STARTTLS\r\n",
       ""},
      {"imap refused",
       ProbeProtocol::imap,
       "* OK ready\r\n",
       {"a1 BAD STARTTLS not supported\r\n"},
       "a1 STARTTLS\r\n",
       "STARTTLS refused: a1 BAD STARTTLS not supported"},
      {"imap greeting refused",
       ProbeProtocol::imap,
       "* BYE too busy\r\n",
       {},
       "",
       "IMAP greeting refused: * BYE too busy"},
      {"pop3", ProbeProtocol::pop3, "+OK POP3 ready\r\n", {"+OK Begin TLS\r\n"}, "STLS\r\n", ""},
      {"pop3 refused",
       ProbeProtocol::pop3,
       "+OK POP3 ready\r\n",
       {"-ERR command not recognised\r\n"},
       "STLS\r\n",
       "STLS refused: -ERR command not recognised"},
      {"ftp",
       ProbeProtocol::ftp,
       "220-Welcome\r\n220-to the archive\r\n220 ready\r\n",
       {"234 AUTH TLS successful\r\n"},
       "AUTH TLS\r\n",
       ""},
      {"ftp, wait a moment first",
       ProbeProtocol::ftp,
       "120 ready in a moment\r\n220 ready\r\n",
       {"234 go\r\n"},
       "AUTH TLS\r\n",
       ""},
      {"ftp refused",
       ProbeProtocol::ftp,
       "220 ready\r\n",
       {"530 TLS not configured\r\n"},
       "AUTH TLS\r\n",
       "AUTH TLS refused: 530 TLS not configured"},
      {"ldap", ProbeProtocol::ldap, "", {ldap_response(0, "")}, kLdapRequest, ""},
      {"ldap refused",
       ProbeProtocol::ldap,
       "",
       {ldap_response(2, "unsupported extended operation")},
       kLdapRequest,
       "StartTLS refused: result code 2 (protocolError): unsupported extended operation"},
      {"ldap answered with garbage",
       ProbeProtocol::ldap,
       "",
       {"HTTP/1.0 400 Bad Request\r\n\r\n"},
       kLdapRequest,
       "StartTLS refused: the answer is not an LDAP extended response"},
      {"ldap answer never ends",
       ProbeProtocol::ldap,
       "",
       {std::string("\x30\x83\x7f\xff\xff", 5) + endless},
       kLdapRequest,
       "StartTLS failed: more than 64 KiB of plain text from the server"},
      {"postgres", ProbeProtocol::postgres, "", {"S"}, std::string("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8), ""},
      {"postgres without TLS",
       ProbeProtocol::postgres,
       "",
       {"N"},
       std::string("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8),
       "SSLRequest refused: the server does not offer TLS"},
      {"postgres error",
       ProbeProtocol::postgres,
       "",
       {"EFATAL"},
       std::string("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8),
       "SSLRequest refused: the server answered with an error"},
      {"tls sends and reads nothing", ProbeProtocol::tls, "220 ignored\r\n", {}, "", ""},
  };
}

TEST(Starttls, EachProtocolsPlainTextStep) {
  for (const Case& c : cases()) {
    // Whole replies, then the same one byte at a time.
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}}) {
      // A fresh server for each chunk size, since a server's queue and reply index are used up by
      // one run.
      ScriptedServer server(c.greeting, c.replies, chunk);
      const Status s = negotiate_starttls(c.protocol, server);
      // Success is mapped to "", so one comparison covers both kinds of Case.
      EXPECT_EQ(s.ok() ? std::string() : s.error().message, c.outcome) << c.what << ", chunk " << chunk;
      // Checked on failures too: a refused greeting must mean nothing was sent, and a refused EHLO
      // must mean no STARTTLS was sent.
      EXPECT_EQ(server.sent(), c.sent) << c.what;
      // After success nothing of the server's is left unread (or read past).
      if (s.ok() && c.protocol != ProbeProtocol::tls) {
        // tls is left out because it reads nothing, so its greeting stays queued. For the others,
        // zero proves the client stopped exactly at the server's last byte, as postgres's bytes(1)
        // and empty-buffer check require.
        EXPECT_EQ(server.left(), 0u) << c.what;
      }
    }
  }
}

// A timeout is the probe's own text, whatever the step.
TEST(Starttls, TimeoutsKeepTheProbesText) {
  // Every receive times out, while send always succeeds, so LDAP and PostgreSQL get past their
  // first send before stalling.
  struct Stalling : PlainChannel {
    Status send(std::string_view) override { return ok_status(); }
    Status receive(std::string&) override { return Error{"timed out after 5 s", ""}; }
  } stalling;
  // tls is not listed because it never reads and would return success.
  for (ProbeProtocol p : {ProbeProtocol::smtp, ProbeProtocol::imap, ProbeProtocol::pop3, ProbeProtocol::ftp,
                          ProbeProtocol::ldap, ProbeProtocol::postgres}) {
    const Status s = negotiate_starttls(p, stalling);
    // ASSERT stops at the first protocol that succeeds, before its message is read.
    ASSERT_FALSE(s.ok());
    // Reader::more and send() return a "timed out" status unchanged, so no step name is put in
    // front of it.
    EXPECT_EQ(s.error().message, "timed out after 5 s");
  }
}

}  // namespace
}  // namespace brimvale
