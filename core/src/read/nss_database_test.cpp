// Reading a browser's certificate database without NSS: the certificate
// objects only, in the database's order; damaged files refused with a reason;
// the file neither locked nor changed.
#ifndef _WIN32

#include "read/nss_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "nss_database_builder.h"
#include "temp_tree.h"
#include "test_certs.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::kCertificateObject;
using testing::kNssTrustObject;
using testing::kPublicKeyObject;
using testing::NssObject;
using testing::TempTree;
using testing::write_nss_database;

using testing::cert_named;

// Every path below root, in order.
std::vector<std::string> list_tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(entry.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Certificates by the order of their ids, whatever the order of the rows;
// keys and trust objects (which have values too) left out; a certificate
// object whose value was set to nothing left out.
TEST(NssDatabase, ReadsTheCertificateObjectsInTheirOrder) {
  TempTree t;
  const Bytes first = cert_named("first.example");
  const Bytes second = cert_named("second.example");
  const Bytes third = cert_named("third.example");
  const fs::path db = t / "nssdb" / "cert9.db";
  ASSERT_EQ(write_nss_database(db, {{.id = 7, .value = third},
                                    {.id = 2, .value = first, .label = "Corp Root"},
                                    {.id = 3, .object_class = kPublicKeyObject, .value = cert_named("key.example")},
                                    {.id = 4, .object_class = kNssTrustObject, .value = cert_named("trust.example")},
                                    {.id = 5, .value = {}, .label = "empty"},
                                    {.id = 6, .value = second}}),
            "");
  auto got = read_nss_certificates(db);
  ASSERT_TRUE(got.ok()) << got.error().message << ": " << got.error().cause;
  EXPECT_EQ(*got, (std::vector<Bytes>{first, second, third}));

  ASSERT_EQ(write_nss_database(t / "empty" / "cert9.db", {}), "");
  auto none = read_nss_certificates(t / "empty" / "cert9.db");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// A name that a URI would cut short ('?', '#', '%', a space) is the file's.
TEST(NssDatabase, PathsWithUriCharacters) {
  TempTree t;
  const Bytes der = cert_named("odd.example");
  const fs::path db = t / "pro file?x=1#a%41" / "cert9.db";
  ASSERT_EQ(write_nss_database(db, {{.value = der}}), "");
  auto got = read_nss_certificates(db);
  ASSERT_TRUE(got.ok()) << got.error().cause;
  EXPECT_EQ(*got, std::vector<Bytes>{der});
}

// Whatever is wrong with the file, an error with SQLite's or the system's
// reason, and nothing created beside it.
TEST(NssDatabase, UnreadableFilesAreErrors) {
  TempTree t;
  const Bytes der = cert_named("cut.example");
  ASSERT_EQ(write_nss_database(t / "good" / "cert9.db", {{.value = der}}), "");
  const std::string whole = testing::read_text(t / "good" / "cert9.db");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((t / "other.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE something (a0, a11)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  struct Case {
    const char* what;
    fs::path path;
  } cases[] = {
      {"a text file", t.write("text/cert9.db", "-----BEGIN CERTIFICATE-----\nnot a database\n")},
      {"an empty file", t.write("zero/cert9.db", "")},
      {"a database cut short", t.write("cut/cert9.db", whole.substr(0, 1000))},
      {"a header and garbage",
       t.write("garbage/cert9.db", "SQLite format 3" + std::string(1, '\0') + std::string(4096, '\x5a'))},
      {"a database of something else", t / "other.db"},
      {"a folder", t.mkdir("folder/cert9.db")},
      {"nothing", t / "missing" / "cert9.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = list_tree(t.root());
    auto got = read_nss_certificates(c.path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "cannot read the certificate database");
    EXPECT_FALSE(got.error().cause.empty());
    EXPECT_EQ(list_tree(t.root()), before);
  }
}

// A browser holding its database locked for writing does not keep it from
// being read, and reading leaves the file and its folder as they were (no
// journal, no change of the file or its time).
TEST(NssDatabase, TakesNoLockAndChangesNothing) {
  TempTree t;
  const Bytes der = cert_named("locked.example");
  const fs::path db = t / "profile" / "cert9.db";
  ASSERT_EQ(write_nss_database(db, {{.value = der}}), "");
  const auto bytes = testing::read_text(db);
  const auto time = fs::last_write_time(db);
  const auto before = list_tree(t.root());

  sqlite3* browser = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &browser), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(browser, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The lock is real: an ordinary reader is refused.
  sqlite3* ordinary = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &ordinary, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(ordinary, "SELECT count(*) FROM nssPublic", nullptr, nullptr, nullptr), SQLITE_BUSY);
  sqlite3_close(ordinary);

  auto got = read_nss_certificates(db);
  ASSERT_TRUE(got.ok()) << got.error().cause;
  EXPECT_EQ(*got, std::vector<Bytes>{der});
  EXPECT_EQ(sqlite3_exec(browser, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(browser);

  EXPECT_EQ(testing::read_text(db), bytes);
  EXPECT_EQ(fs::last_write_time(db), time);
  EXPECT_EQ(list_tree(t.root()), before);
}

}  // namespace
}  // namespace brimvale

#endif
