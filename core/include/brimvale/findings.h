// The findings rules and the tallies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/records.h"

namespace brimvale {

// floor((not_after - scanned_at) / 86400)
std::int64_t days_left(std::int64_t not_after, std::int64_t scanned_at);

struct FindingsOutcome {
  std::vector<Finding> findings;
  Counts counts;  // all but sources_scanned and files_looked_at
};

FindingsOutcome compute_findings(const std::vector<CertRecord>& certs, const std::vector<std::string>& hostnames,
                                 std::int64_t scanned_at, std::vector<Finding> container_findings);

bool covers_host(std::string_view san_lower, std::string_view host);

}  // namespace brimvale
