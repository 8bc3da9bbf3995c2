// Test-only: a small browser certificate database (cert9.db) laid out as NSS
// lays it out: the table nssPublic, one row per object, one column per
// attribute named "a" and its number in hexadecimal; numbers as four bytes,
// most significant first; an attribute set to nothing as a5 00 5a. Only the
// columns a reader here looks at, and a few beside them.
//
//   ASSERT_EQ(write_nss_database(t / "home/.pki/nssdb/cert9.db", {{.value = der, .label = "Corp Root"}}), "");
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brimvale::testing {

inline constexpr std::uint32_t kCertificateObject = 1;  // CKO_CERTIFICATE
inline constexpr std::uint32_t kPublicKeyObject = 2;    // CKO_PUBLIC_KEY
inline constexpr std::uint32_t kNssTrustObject = 0xce534353;

struct NssObject {
  std::int64_t id = 0;  // 0: the next after the previous one
  std::uint32_t object_class = kCertificateObject;
  std::vector<std::uint8_t> value{};  // CKA_VALUE; empty: stored as set to nothing
  std::string label{};                // CKA_LABEL, the nickname; empty: set to nothing
};

inline std::vector<std::uint8_t> nss_ulong(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

inline std::vector<std::uint8_t> nss_bytes(const std::vector<std::uint8_t>& v) {
  return v.empty() ? std::vector<std::uint8_t>{0xa5, 0x00, 0x5a} : v;
}

// Creates the database (parent folders too) and closes it. Empty when done,
// else what SQLite refused.
inline std::string write_nss_database(const std::filesystem::path& file, const std::vector<NssObject>& objects) {
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  auto failed = [&](int rc, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE) return std::string();
    std::string message = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return message;
  };
  if (auto e = failed(sqlite3_open(file.c_str(), &db), "open"); !e.empty()) return e;
  if (auto e = failed(
          sqlite3_exec(db,
                       "CREATE TABLE nssPublic (id PRIMARY KEY UNIQUE ON CONFLICT ABORT, a0, a1, a2, a3, a11, a80, a81,"
                       " a82, a102);"
                       "CREATE TABLE metaData (id PRIMARY KEY UNIQUE ON CONFLICT REPLACE, item1, item2);",
                       nullptr, nullptr, nullptr),
          "create");
      !e.empty())
    return e;
  if (auto e = failed(sqlite3_prepare_v2(db, "INSERT INTO nssPublic (id, a0, a1, a3, a11) VALUES (?, ?, ?, ?, ?)", -1,
                                         &insert, nullptr),
                      "prepare");
      !e.empty())
    return e;
  std::int64_t id = 0;
  for (const NssObject& o : objects) {
    id = o.id != 0 ? o.id : id + 1;
    const std::vector<std::uint8_t> cls = nss_ulong(o.object_class);
    const std::vector<std::uint8_t> token = {0x01};
    const std::vector<std::uint8_t> label = nss_bytes(std::vector<std::uint8_t>(o.label.begin(), o.label.end()));
    const std::vector<std::uint8_t> value = nss_bytes(o.value);
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_blob(insert, 2, cls.data(), static_cast<int>(cls.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 4, label.data(), static_cast<int>(label.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 5, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (auto e = failed(sqlite3_step(insert), "insert"); !e.empty()) return e;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  const int closed = sqlite3_close(db);
  return closed == SQLITE_OK ? std::string() : std::string("close: ") + sqlite3_errstr(closed);
}

}  // namespace brimvale::testing
