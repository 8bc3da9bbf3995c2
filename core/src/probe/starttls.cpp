#include "probe/starttls.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "brimvale/base/text.h"

namespace brimvale {
namespace {

// A server's reply as the user reads it: valid UTF-8, no control characters,
// at most 120 characters.
std::string quoted_reply(std::string_view line) {
  std::string text = sanitize_utf8(line);
  std::string out;
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() > 120) {
    std::size_t cut = 120;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "\u2026";
  }
  return out;
}

// Reads what the server says, within kStarttlsMaxPlainBytes in all.
class Reader {
 public:
  explicit Reader(PlainChannel& channel) : channel_(channel) {}

  // The next line, without its CR LF; a failure names `step`.
  Result<std::string> line(std::string_view step) {
    for (;;) {
      if (const std::size_t nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return l;
      }
      scanned_ = buffer_.size();
      if (Status s = more(step); !s.ok()) return s.error();
    }
  }

  // Exactly n bytes.
  Result<std::string> bytes(std::size_t n, std::string_view step) {
    while (buffer_.size() < n) {
      if (Status s = more(step); !s.ok()) return s.error();
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  // The bytes read so far and not yet taken, for a caller that parses them itself.
  std::string& buffer() { return buffer_; }
  Status more(std::string_view step) {
    if (read_ >= kStarttlsMaxPlainBytes) {
      return Error{std::string(step) + " failed: more than " + std::to_string(kStarttlsMaxPlainBytes / 1024) +
                       " KiB of plain text from the server",
                   ""};
    }
    const std::size_t before = buffer_.size();
    Status s = channel_.receive(buffer_);
    if (!s.ok()) {
      const std::string& m = s.error().message;
      if (m.starts_with("timed out")) return s;
      return Error{std::string(step) + " failed: " + m, ""};
    }
    read_ += buffer_.size() - before;
    return ok_status();
  }

 private:
  PlainChannel& channel_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line end
  std::size_t read_ = 0;
};

Status send(PlainChannel& channel, std::string_view bytes, std::string_view step) {
  Status s = channel.send(bytes);
  if (s.ok() || s.error().message.starts_with("timed out")) return s;
  return Error{std::string(step) + " failed: " + s.error().message, ""};
}

Error refused(std::string_view step, std::string_view reply) {
  return Error{std::string(step) + " refused: " + quoted_reply(reply), ""};
}

// An SMTP or FTP reply: lines "ddd-text" up to the last, "ddd text". Returns
// the last line. Preliminary replies (1yz) are read past when `skip_1yz`.
Result<std::string> numeric_reply(Reader& r, std::string_view step, bool skip_1yz) {
  for (;;) {
    Result<std::string> l = r.line(step);
    if (!l.ok()) return l;
    const std::string& s = *l;
    const bool coded =
        s.size() >= 3 && s[0] >= '1' && s[0] <= '5' && s[1] >= '0' && s[1] <= '9' && s[2] >= '0' && s[2] <= '9';
    if (!coded) return refused(step, s.empty() ? std::string_view("an empty line") : std::string_view(s));
    if (s.size() > 3 && s[3] == '-') continue;  // more lines follow
    if (skip_1yz && s[0] == '1') continue;
    return l;
  }
}

Status expect_code(Reader& r, std::string_view step, std::string_view code, bool skip_1yz = false) {
  Result<std::string> l = numeric_reply(r, step, skip_1yz);
  if (!l.ok()) return l.error();
  if (!l->starts_with(code)) return refused(step, *l);
  return ok_status();
}

Status smtp(PlainChannel& c) {
  Reader r(c);
  if (Status s = expect_code(r, "SMTP greeting", "220"); !s.ok()) return s;
  if (Status s = send(c, "EHLO brimvale.invalid\r\n", "EHLO"); !s.ok()) return s;
  if (Status s = expect_code(r, "EHLO", "250"); !s.ok()) return s;
  if (Status s = send(c, "STARTTLS\r\n", "STARTTLS"); !s.ok()) return s;
  return expect_code(r, "STARTTLS", "220");
}

Status ftp(PlainChannel& c) {
  Reader r(c);
  if (Status s = expect_code(r, "FTP greeting", "220", true); !s.ok()) return s;
  if (Status s = send(c, "AUTH TLS\r\n", "AUTH TLS"); !s.ok()) return s;
  return expect_code(r, "AUTH TLS", "234");
}

Status pop3(PlainChannel& c) {
  Reader r(c);
  Result<std::string> greeting = r.line("POP3 greeting");
  if (!greeting.ok()) return greeting.error();
  if (!greeting->starts_with("+OK")) return refused("POP3 greeting", *greeting);
  if (Status s = send(c, "STLS\r\n", "STLS"); !s.ok()) return s;
  Result<std::string> answer = r.line("STLS");
  if (!answer.ok()) return answer.error();
  if (!answer->starts_with("+OK")) return refused("STLS", *answer);
  return ok_status();
}

bool starts_with_word(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char a = line[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != word[i]) return false;
  }
  return line.size() == word.size() || line[word.size()] == ' ';
}

Status imap(PlainChannel& c) {
  Reader r(c);
  Result<std::string> greeting = r.line("IMAP greeting");
  if (!greeting.ok()) return greeting.error();
  if (!starts_with_word(*greeting, "* OK")) return refused("IMAP greeting", *greeting);
  if (Status s = send(c, "a1 STARTTLS\r\n", "STARTTLS"); !s.ok()) return s;
  for (;;) {
    Result<std::string> l = r.line("STARTTLS");
    if (!l.ok()) return l.error();
    if (l->starts_with("* ")) continue;  // untagged data before the answer
    if (starts_with_word(*l, "A1 OK")) return ok_status();
    return refused("STARTTLS", *l);
  }
}

// LDAP's StartTLS: an ExtendedRequest (BER) with the StartTLS OID as
// requestName, answered by an ExtendedResponse whose resultCode is 0.
constexpr std::string_view kLdapStartTls = "1.3.6.1.4.1.1466.20037";

// tag, one length byte, content.
std::string tlv(char tag, std::string_view content) {
  std::string out;
  out.reserve(2 + content.size());
  out += tag;
  out += static_cast<char>(content.size());
  out += content;
  return out;
}

std::string ldap_request() {
  const std::string op = tlv('\x80', kLdapStartTls);  // [0] requestName
  const std::string ext = tlv('\x77', op);            // [APPLICATION 23]
  std::string body("\x02\x01\x01", 3);                // messageID 1
  body += ext;
  return tlv('\x30', body);
}

// A BER element at the front of `in`: tag, content. nullopt while incomplete;
// an error for what no LDAP server sends (a tag number past 30, indefinite or
// over-long lengths).
struct Tlv {
  std::uint8_t tag = 0;
  std::string_view content;
  std::size_t size = 0;  // header plus content
};
enum class Parse { ok, incomplete, bad };

Parse read_tlv(std::string_view in, Tlv& out) {
  if (in.size() < 2) return Parse::incomplete;
  const auto tag = static_cast<std::uint8_t>(in[0]);
  if ((tag & 0x1f) == 0x1f) return Parse::bad;
  std::size_t len = static_cast<std::uint8_t>(in[1]);
  std::size_t header = 2;
  if (len & 0x80) {
    const std::size_t n = len & 0x7f;
    if (n == 0 || n > 3) return Parse::bad;
    if (in.size() < 2 + n) return Parse::incomplete;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = len << 8 | static_cast<std::uint8_t>(in[2 + i]);
    header += n;
  }
  if (in.size() < header + len) return Parse::incomplete;
  out = Tlv{tag, in.substr(header, len), header + len};
  return Parse::ok;
}

const char* ldap_result_name(unsigned code) {
  switch (code) {
    case 1:
      return "operationsError";
    case 2:
      return "protocolError";
    case 12:
      return "unavailableCriticalExtension";
    case 51:
      return "busy";
    case 52:
      return "unavailable";
    case 53:
      return "unwillingToPerform";
    default:
      return nullptr;
  }
}

Status ldap(PlainChannel& c) {
  constexpr std::string_view step = "StartTLS";
  if (Status s = send(c, ldap_request(), step); !s.ok()) return s;
  Reader r(c);
  Tlv message;
  for (;;) {
    // An LDAP message is a SEQUENCE: anything else is known from its first byte.
    const bool sequence = r.buffer().empty() || r.buffer()[0] == '\x30';
    const Parse p = sequence ? read_tlv(r.buffer(), message) : Parse::bad;
    if (p == Parse::ok) break;
    if (p == Parse::bad) return Error{"StartTLS refused: the answer is not an LDAP extended response", ""};
    if (Status s = r.more(step); !s.ok()) return s;
  }
  // LDAPMessage ::= SEQUENCE { messageID INTEGER, protocolOp ExtendedResponse, ... }
  // ExtendedResponse ::= [APPLICATION 24] SEQUENCE { resultCode ENUMERATED,
  //   matchedDN OCTET STRING, diagnosticMessage OCTET STRING, ... }
  const Error not_ldap{"StartTLS refused: the answer is not an LDAP extended response", ""};
  Tlv id, op, code, dn, diagnostic;
  std::string_view rest = message.content;
  if (message.tag != 0x30 || read_tlv(rest, id) != Parse::ok || id.tag != 0x02) return not_ldap;
  rest.remove_prefix(id.size);
  if (read_tlv(rest, op) != Parse::ok || op.tag != 0x78) return not_ldap;
  std::string_view fields = op.content;
  if (read_tlv(fields, code) != Parse::ok || code.tag != 0x0a || code.content.empty() || code.content.size() > 4) {
    return not_ldap;
  }
  fields.remove_prefix(code.size);
  unsigned result = 0;
  for (char b : code.content) result = result << 8 | static_cast<std::uint8_t>(b);
  if (result == 0) return ok_status();
  std::string text = "result code ";
  text += std::to_string(result);
  if (const char* name = ldap_result_name(result)) {
    text += " (";
    text += name;
    text += ')';
  }
  if (read_tlv(fields, dn) == Parse::ok) {
    fields.remove_prefix(dn.size);
    if (read_tlv(fields, diagnostic) == Parse::ok && diagnostic.tag == 0x04 && !diagnostic.content.empty()) {
      text += ": ";
      text += diagnostic.content;
    }
  }
  return refused(step, text);
}

// PostgreSQL: an SSLRequest (length 8, code 80877103), answered by one byte.
Status postgres(PlainChannel& c) {
  constexpr std::string_view step = "SSLRequest";
  if (Status s = send(c, std::string_view("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8), step); !s.ok()) return s;
  Reader r(c);
  Result<std::string> answer = r.bytes(1, step);
  if (!answer.ok()) return answer.error();
  switch ((*answer)[0]) {
    case 'S':
      if (r.buffer().empty()) return ok_status();
      // Bytes after the 'S' were not sent by a server that waits for our hello.
      return Error{"SSLRequest refused: unexpected bytes after the answer", ""};
    case 'N':
      return Error{"SSLRequest refused: the server does not offer TLS", ""};
    case 'E':
      return Error{"SSLRequest refused: the server answered with an error", ""};
    default:
      return Error{"SSLRequest refused: the answer is not PostgreSQL's", ""};
  }
}

}  // namespace

Status negotiate_starttls(ProbeProtocol protocol, PlainChannel& channel) {
  switch (protocol) {
    case ProbeProtocol::tls:
      return ok_status();
    case ProbeProtocol::smtp:
    case ProbeProtocol::submission:
      return smtp(channel);
    case ProbeProtocol::imap:
      return imap(channel);
    case ProbeProtocol::pop3:
      return pop3(channel);
    case ProbeProtocol::ftp:
      return ftp(channel);
    case ProbeProtocol::ldap:
      return ldap(channel);
    case ProbeProtocol::postgres:
      return postgres(channel);
  }
  return ok_status();
}

}  // namespace brimvale
