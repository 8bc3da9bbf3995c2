// The certificates of a browser's certificate database (NSS's cert9.db, an
// SQLite file), read without NSS: every certificate object's encoding.
//
// The file is opened read only and as immutable: SQLite takes no lock on it
// (a running browser is never kept from writing its profile) and creates no
// journal beside it. A database that a browser changes while it is read may
// give an error or miss that change; the next scan sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "brimvale/base/result.h"

namespace brimvale {

// In the database's own order; the error names why nothing could be read (not
// an SQLite file, no certificate table, a damaged file).
Result<std::vector<std::vector<std::uint8_t>>> read_nss_certificates(const std::filesystem::path& database);

}  // namespace brimvale
