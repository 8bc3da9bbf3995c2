// The system stores of Linux: what is read, in which order, under which
// location text, and which of it is the system's trust.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/read/stores.h"
#include "nss_database_builder.h"
#include "scoped_env.h"
#include "temp_tree.h"
#include "test_certs.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ScopedEnv;
using testing::TempTree;
using testing::to_pem;
using testing::write_nss_database;

using testing::cert_named;

using Entry = std::tuple<std::string, bool, Bytes>;  // location, system trust, encoding

std::vector<Entry> entries(const std::vector<StoreCertificate>& got) {
  std::vector<Entry> out;
  for (const StoreCertificate& c : got) out.emplace_back(c.location, c.system_trust, c.encoded);
  return out;
}

// Below the stand-in root: the first trust bundle that exists (of the
// distributions' places, in their order), every file of the local
// authorities' folder in path order, then the user's database and the
// Firefox profiles' (usual, snap, flatpak; profiles in name order). A
// database that cannot be read, a profile without one and a cert9.db that
// is a folder give nothing and stop nothing.
TEST(LinuxStores, ReadInOrderUnderTheirPaths) {
  TempTree t;
  const Bytes debian = cert_named("debian bundle"), fedora = cert_named("fedora bundle");
  const Bytes suse = cert_named("suse bundle"), local_a = cert_named("local a"), local_b = cert_named("local b");
  const Bytes user = cert_named("user"), profile_a = cert_named("profile a"), profile_b = cert_named("profile b");
  const Bytes snap = cert_named("snap"), flatpak = cert_named("flatpak");

  // Fedora's bundle comes before SUSE's in the search, Debian's is missing.
  const fs::path bundle = t.write("etc/pki/tls/certs/ca-bundle.crt", to_pem(fedora) + to_pem(debian));
  t.write("etc/ssl/ca-bundle.pem", to_pem(suse));
  const fs::path local_b_file = t.write("usr/local/share/ca-certificates/b.crt", local_b);  // DER
  const fs::path local_a_file = t.write("usr/local/share/ca-certificates/a/corp.crt", to_pem(local_a));
  const fs::path user_db = t / "home/.pki/nssdb/cert9.db";
  ASSERT_EQ(write_nss_database(user_db, {{.value = user, .label = "Corp Root"}}), "");
  const fs::path profile_b_db = t / "home/.mozilla/firefox/x2.default-release/cert9.db";
  const fs::path profile_a_db = t / "home/.mozilla/firefox/a1.default/cert9.db";
  ASSERT_EQ(write_nss_database(profile_b_db, {{.value = profile_b}}), "");
  ASSERT_EQ(write_nss_database(profile_a_db, {{.value = profile_a}}), "");
  t.write("home/.mozilla/firefox/b-broken/cert9.db", "not a database");
  t.mkdir("home/.mozilla/firefox/c-empty");
  t.mkdir("home/.mozilla/firefox/d-folder/cert9.db");
  t.write("home/.mozilla/firefox/profiles.ini", "[Profile0]\nPath=a1.default\n");
  const fs::path snap_db = t / "home/snap/firefox/common/.mozilla/firefox/s.default/cert9.db";
  ASSERT_EQ(write_nss_database(snap_db, {{.value = snap}}), "");
  const fs::path flatpak_db = t / "home/.var/app/org.mozilla.firefox/.mozilla/firefox/f.default/cert9.db";
  ASSERT_EQ(write_nss_database(flatpak_db, {{.value = flatpak}}), "");

  ScopedEnv root("BRIMVALE_STORE_ROOT", t.root().string());
  ScopedEnv home("HOME", (t / "elsewhere").string());  // the stand-in's home counts, not $HOME
  const auto p = [](const fs::path& path) { return path_display_text(path); };
  EXPECT_EQ(entries(read_system_stores()), (std::vector<Entry>{
                                               {p(bundle), true, fedora},
                                               {p(bundle), true, debian},
                                               {p(local_a_file), true, local_a},
                                               {p(local_b_file), true, local_b},
                                               {p(user_db), false, user},
                                               {p(profile_a_db), false, profile_a},
                                               {p(profile_b_db), false, profile_b},
                                               {p(snap_db), false, snap},
                                               {p(flatpak_db), false, flatpak},
                                           }));
}

// Without the stand-in the user's databases are looked for in $HOME, and
// without $HOME not at all.
TEST(LinuxStores, TheUsersDatabasesAreInHome) {
  TempTree t;
  const Bytes mine = cert_named("mine");
  const fs::path db = t / ".pki/nssdb/cert9.db";
  ASSERT_EQ(write_nss_database(db, {{.value = mine}}), "");
  ScopedEnv root("BRIMVALE_STORE_ROOT", std::nullopt);
  const auto below_home = [&] {
    std::vector<Entry> out;
    for (const Entry& e : entries(read_system_stores())) {
      if (std::get<0>(e).starts_with(path_display_text(t.root()))) out.push_back(e);
    }
    return out;
  };
  {
    ScopedEnv home("HOME", t.root().string());
    EXPECT_EQ(below_home(), (std::vector<Entry>{{path_display_text(db), false, mine}}));
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(below_home(), std::vector<Entry>{});
  }
}

}  // namespace
}  // namespace brimvale

#endif
