// Container reading: one file in, the certificates it holds (or the finding
// that says why not) out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "brimvale/records.h"

namespace brimvale {

inline constexpr std::uint64_t MAX_FILE_BYTES = 10485760;

struct FileOutcome {
  std::vector<std::pair<CertRecord, std::string>> certs;  // record, location text
  std::vector<Finding> findings;
};

// Never fails as a whole; called from many threads at once.
FileOutcome read_container(const std::filesystem::path& path, const std::vector<std::string>& pfx_passwords);

// The same for a path held as the platform's native string (as the walk lists
// files), without building a path object for it.
FileOutcome read_container(const std::filesystem::path::string_type& native,
                           const std::vector<std::string>& pfx_passwords);

}  // namespace brimvale
