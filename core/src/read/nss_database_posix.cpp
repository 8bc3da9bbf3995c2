#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

#include "brimvale/read/container.h"
#include "read/nss_database.h"

namespace brimvale {
namespace {

// NSS keeps one row per object in the table nssPublic, one column per PKCS #11
// attribute, named "a" and the attribute's number in lower-case hexadecimal:
// a0 is CKA_CLASS, a11 CKA_VALUE. Numbers are stored as four bytes, most
// significant first, so a certificate object (CKO_CERTIFICATE, 1) has a0 =
// 00 00 00 01. An attribute set to nothing is stored as the three bytes below.
constexpr char kQuery[] = "SELECT a11 FROM nssPublic WHERE a0 = x'00000001' ORDER BY id";
constexpr unsigned char kExplicitNull[] = {0xa5, 0x00, 0x5a};

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// A file: URI for the path, every byte but the unreserved ones and '/'
// percent-encoded ('?', '#' and '%' would otherwise end or change the path).
std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : path.native()) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0f];
    }
  }
  return uri + "?mode=ro&immutable=1";
}

Error sqlite_error(sqlite3* db, int code) {
  return Error{"cannot read the certificate database", db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

}  // namespace

Result<std::vector<std::vector<std::uint8_t>>> read_nss_certificates(const std::filesystem::path& database) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(database, ec);
  if (ec) return Error{"cannot read the certificate database", ec.message()};
  // SQLite would open a folder or a missing file as an empty database.
  if (!std::filesystem::is_regular_file(absolute, ec)) {
    return Error{"cannot read the certificate database", ec ? ec.message() : "not a file"};
  }

  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file_uri(absolute).c_str(), &raw,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, CloseDatabase> db(raw);
  if (opened != SQLITE_OK) return sqlite_error(db.get(), opened);

  sqlite3_stmt* raw_statement = nullptr;
  const int prepared = sqlite3_prepare_v2(db.get(), kQuery, -1, &raw_statement, nullptr);
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(raw_statement);
  if (prepared != SQLITE_OK) return sqlite_error(db.get(), prepared);

  std::vector<std::vector<std::uint8_t>> out;
  for (;;) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return sqlite_error(db.get(), step);
    const auto* value = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement.get(), 0));
    const int size = sqlite3_column_bytes(statement.get(), 0);
    if (value == nullptr || size <= 0 || static_cast<std::uint64_t>(size) > MAX_FILE_BYTES) continue;
    const std::size_t n = static_cast<std::size_t>(size);
    if (n == sizeof kExplicitNull && std::equal(value, value + n, kExplicitNull)) continue;
    out.emplace_back(value, value + n);
  }
  return out;
}

}  // namespace brimvale
