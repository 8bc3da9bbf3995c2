// The private-key rules: which certificate each key belongs to, and what is
// wrong with the keys a scan met.
#pragma once

#include <deque>
#include <string_view>
#include <vector>

#include "brimvale/base/records.h"

namespace brimvale {

struct KeyCheck {
  std::vector<Finding> findings;  // in file order
  KeyFiles files;
};

// Sets every certificate's key_locations (the files holding a key whose
// public key is the certificate's, possibly none) and raises, file by file:
// "key-readable-by-others" for a file holding an unencrypted key that others
// may read; "key-mismatch" about the first certificate of a certificate file
// whose paired key file (see key_file_pairs_with) holds no key of any of its
// certificates; "key-without-certificate" for a file holding an unencrypted
// key that belongs to no certificate of the scan. `files` lists the files
// that hold certificates or keys, in the order the scan met them.
KeyCheck check_private_keys(std::vector<CertRecord>& certs, const std::deque<KeyFile>& files);

// Whether a certificate file and a key file of one folder belong together by
// their names: the same stem with a certificate extension (pem, crt, cer,
// cert, der) and the key extension (key), as server.crt and server.key or
// tls.crt and tls.key; or cert.pem or fullchain.pem with privkey.pem.
bool key_file_pairs_with(std::string_view cert_file_name, std::string_view key_file_name);

}  // namespace brimvale
