// Java keystores, JKS and JCEKS (versions 1 and 2), read without a password:
// the certificates of every trusted-certificate entry and the chain of every
// private-key entry. Private keys are stepped over, never decrypted; JCEKS
// secret-key entries are stepped over (see sealed_object.h).
//
// Layout (all integers big-endian; UTF is a 16-bit length and modified UTF-8):
//   magic u32 (FE ED FE ED or CE CE CE CE), version u32 (1 or 2), count u32,
//   count entries, then a 20-byte SHA-1 integrity digest of the password as
//   UTF-16BE, the text "Mighty Aphrodite" and every byte before the digest.
//   entry: tag u32, alias UTF, creation time u64, then by tag
//     1 private key: key length u32, the encrypted key, chain length u32, certificates
//     2 trusted certificate: one certificate
//     3 secret key (JCEKS only): a Java-serialized sealed object
//   certificate: in version 2 its type UTF ("X.509"), then length u32 and the
//     encoding; version 1 stores no type (X.509 is implied).
#pragma once

#include <cstdint>
#include <vector>

#include "brimvale/base/result.h"
#include "parse/der.h"
#include "parse/sniff.h"

namespace brimvale::parse {

struct KeystoreCertificate {
  der::Bytes der;        // the certificate's encoding as stored
  der::Bytes alias;      // the entry's alias as stored (modified UTF-8)
  bool trusted = false;  // from a trusted-certificate entry; false: from a key entry's chain
};

struct Keystore {
  KeystoreFormat format = KeystoreFormat::jks;
  std::uint32_t version = 0;
  // File order; a key entry's chain in its stored order (its own certificate
  // first). Certificates whose type is not "X.509" are left out.
  std::vector<KeystoreCertificate> certificates;
  der::Bytes digested;  // the bytes the integrity digest covers (everything before it)
  der::Bytes digest;    // the 20-byte digest; never checked here
};

// Every span in the result aliases content. Bytes after the digest are
// ignored, as the JDK does. Errors ({F} is "JKS" or "JCEKS", entries are
// counted from 1):
//   "not a Java keystore (unknown magic number)"
//   "unsupported {F} keystore version {n}"
//   "truncated {F} keystore: the header ends early"
//   "truncated {F} keystore: the file is too short for its {n} entries"
//   "truncated {F} keystore: entry {i} of {n} ends early"
//   "truncated {F} keystore: the integrity digest is missing"
//   "malformed {F} keystore: the entry count is negative"
//   "malformed {F} keystore: entry {i} of {n} has a negative length"
//   "malformed {F} keystore: entry {i} of {n} has the unknown type {t}"
//   "malformed {F} keystore: the secret-key entry {i} of {n} cannot be skipped ({reason})"
Result<Keystore> read_java_keystore(der::Bytes content);

}  // namespace brimvale::parse
