// Container reading: one file in, the certificates it holds (or the finding
// that says why not) out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brimvale/base/records.h"

namespace brimvale {

inline constexpr std::uint64_t MAX_FILE_BYTES = 10485760;

struct FileOutcome {
  std::vector<std::pair<CertRecord, std::string>> certs;  // record, location text
  std::vector<Finding> findings;
  // A Java keystore, a PKCS#12 file without a .p12/.pfx name or a PKCS#7
  // bundle that was left unopened because all_formats was off.
  bool not_opened = false;
  // Only when keys are checked: the private keys the file holds, and, when
  // it holds an unencrypted one that others may read, how.
  std::vector<KeySeen> keys;
  std::optional<std::string> readable_by_others;
  // Left for the scan's merge: the file's part in the key checks.
  std::optional<KeyFile> key_file;
};

// How a file is read beyond its certificates.
struct ReadOptions {
  // Java keystores (JKS, JCEKS), PKCS#12 files whatever their name and
  // PKCS#7 / CMS bundles are recognised by their first bytes and read, and
  // certificates embedded in any other file (Base64 values, PEM in JSON or
  // YAML strings) are taken in.
  bool all_formats = false;
  // Private keys are recognised and their public keys worked out; every
  // certificate gets its key_id.
  bool check_keys = false;
};

// Never fails as a whole; called from many threads at once.
FileOutcome read_container(const std::filesystem::path& path, const std::vector<std::string>& pfx_passwords,
                           bool all_formats = false);
FileOutcome read_container(const std::filesystem::path& path, const std::vector<std::string>& pfx_passwords,
                           const ReadOptions& options);

// The same for a path held as the platform's native string (as the walk lists
// files), without building a path object for it.
FileOutcome read_container(const std::filesystem::path::string_type& native,
                           const std::vector<std::string>& pfx_passwords, bool all_formats = false);
FileOutcome read_container(const std::filesystem::path::string_type& native,
                           const std::vector<std::string>& pfx_passwords, const ReadOptions& options);

}  // namespace brimvale
