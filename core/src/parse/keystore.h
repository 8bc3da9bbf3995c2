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

// Why a keystore could not be read. Entries are counted from 1.
struct KeystoreError {
  enum class Kind {
    unknown_magic,       // not a keystore at all
    unknown_version,     // `version`
    header_truncated,    // the file ends inside magic, version and count
    too_few_bytes,       // the file is too short for the `count` entries it announces
    entry_truncated,     // the file ends inside entry `entry`
    digest_missing,      // the file ends inside the integrity digest
    negative_count,      // the entry count does not fit Java's int
    negative_length,     // a length in entry `entry` does not fit Java's int
    unknown_entry_type,  // entry `entry` has the tag `entry_type`
    secret_key_refused,  // secret-key entry `entry` holds what cannot be stepped over: `reason`
  };
  Kind kind = Kind::unknown_magic;
  KeystoreFormat format = KeystoreFormat::jks;
  std::uint32_t version = 0;
  std::uint32_t count = 0;  // the entries the header announces
  std::uint32_t entry = 0;
  std::uint32_t entry_type = 0;
  const char* reason = "";  // see SealedSkipResult::reason
};

// The encoding of every X.509 certificate in file order, a key entry's chain
// in its stored order (its own certificate first), each aliasing content.
// Certificates whose type is not "X.509" are left out; other_types, when
// given, is set to how many were. The integrity digest must be there but is
// never checked; bytes after it are ignored, as the JDK ignores them.
Result<std::vector<der::Bytes>, KeystoreError> read_keystore_certificates(der::Bytes content,
                                                                          std::uint32_t* other_types = nullptr);

}  // namespace brimvale::parse
