// The plain-text step before a STARTTLS handshake: the few lines (or, for
// LDAP and PostgreSQL, the few bytes) a mail, file, directory or database
// server wants before it starts TLS on the same connection. Written once over
// a byte channel that each platform provides on its socket, so that both
// platforms speak it alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "brimvale/base/result.h"
#include "brimvale/probe/probe.h"

namespace brimvale {

// The most plain text read from a server before its TLS starts. Real servers
// send a few hundred bytes; a server that goes on past this is refused.
inline constexpr std::size_t kStarttlsMaxPlainBytes = 64 * 1024;

// One connection's bytes, both ways, under the probe's deadline.
class PlainChannel {
 public:
  virtual ~PlainChannel() = default;
  // Sends all of `bytes`.
  virtual Status send(std::string_view bytes) = 0;
  // Appends what the server sent next (at least one byte) to `in`. Fails with
  // the probe's timeout text, or with "connection closed by the server" /
  // "connection reset by the server" (no step named: the caller names it).
  virtual Status receive(std::string& in) = 0;
};

// Runs the plain-text step of the target's protocol; nothing for tls. On
// success the server waits for the client's TLS hello and nothing of its
// has been left unread. Fails with a text that names the step and quotes the
// server: "STARTTLS refused: 454 TLS not available", "IMAP greeting refused:
// * BYE busy", "SSLRequest refused: the server does not offer TLS".
Status negotiate_starttls(ProbeProtocol protocol, PlainChannel& channel);

}  // namespace brimvale
