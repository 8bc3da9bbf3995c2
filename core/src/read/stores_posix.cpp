// The system certificate stores on systems without Windows' stores, in this
// order:
//   1. the distribution's trust bundle: the first of trust_bundle_files()
//      that exists;
//   2. the authorities an administrator added, every file below
//      /usr/local/share/ca-certificates (links inside not followed);
//   3. the user's browser certificate databases: $HOME/.pki/nssdb/cert9.db
//      (Chromium and the desktop's NSS programs), then the cert9.db of every
//      Firefox profile below $HOME/.mozilla/firefox, the snap's and the
//      flatpak's profile folders, each in name order.
// The first two are the system's trust. Each certificate's location is the
// path of its file or database. Files give each PEM certificate block, or the
// whole file when no PEM block decodes, as one encoded certificate; databases
// their certificate objects (nss_database.h). Anything that cannot be read
// gives nothing.
//
// When BRIMVALE_STORE_ROOT names a folder, it stands in for the root of the
// file system and its folder "home" for $HOME: the bundle is looked for as
// <root>/etc/ssl/certs/ca-certificates.crt and so on, the user's database as
// <root>/home/.pki/nssdb/cert9.db.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/read/container.h"
#include "brimvale/read/stores.h"
#include "brimvale/read/trust_anchor.h"
#include "brimvale/walk/file_io.h"
#include "brimvale/walk/walk.h"
#include "parse/pem.h"
#include "read/nss_database.h"

namespace brimvale {
namespace {

constexpr char kLocalCaFolder[] = "/usr/local/share/ca-certificates";

// Below the home folder: the user's own database, then the folders holding
// Firefox profiles (the usual one, the snap's, the flatpak's).
constexpr char kUserDatabase[] = ".pki/nssdb/cert9.db";
constexpr std::string_view kProfileFolders[] = {".mozilla/firefox", "snap/firefox/common/.mozilla/firefox",
                                                ".var/app/org.mozilla.firefox/.mozilla/firefox"};
constexpr char kDatabaseName[] = "cert9.db";

struct Places {
  std::filesystem::path root;                 // "/" or the stand-in
  std::optional<std::filesystem::path> home;  // none when $HOME is not set
};

Places places() {
  const char* root = std::getenv("BRIMVALE_STORE_ROOT");
  std::error_code ec;
  if (root != nullptr && root[0] != '\0' && std::filesystem::is_directory(root, ec)) {
    return Places{root, std::filesystem::path(root) / "home"};
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return Places{"/", std::nullopt};
  return Places{"/", std::filesystem::path(home)};
}

// An absolute system path below the root in use.
std::filesystem::path system_path(const Places& at, std::string_view absolute) {
  return at.root / std::filesystem::path(absolute).relative_path();
}

void read_store_file(const std::filesystem::path& file, bool system_trust, std::vector<StoreCertificate>& out) {
  auto content = read_file_limited(file, MAX_FILE_BYTES);
  if (!content.ok() || content->size() > MAX_FILE_BYTES) return;
  const std::string location = path_display_text(file);
  // Each PEM certificate block, or else the whole file as one encoding.
  auto blocks = parse::scan_pem_certificates(std::span<const std::uint8_t>(*content));
  if (!blocks.empty()) {
    for (auto& der : blocks) out.push_back(StoreCertificate{std::move(der), location, system_trust});
  } else if (!content->empty()) {
    out.push_back(StoreCertificate{std::move(content).value(), location, system_trust});
  }
}

// Every regular file below folder (links inside not followed), in path order.
void read_store_folder(const std::filesystem::path& folder, bool system_trust, std::vector<StoreCertificate>& out) {
  std::vector<std::filesystem::path> files;
  walk_files(folder, files);
  std::sort(files.begin(), files.end());
  for (const auto& f : files) read_store_file(f, system_trust, out);
}

void read_database(const std::filesystem::path& database, std::vector<StoreCertificate>& out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(database, ec)) return;
  auto certs = read_nss_certificates(database);
  if (!certs.ok()) return;  // damaged, or not a database: skipped like any store that cannot be read
  const std::string location = path_display_text(database);
  for (auto& der : *certs) out.push_back(StoreCertificate{std::move(der), location, false});
}

// <folder>/<profile>/cert9.db for every profile folder, in name order.
void read_profile_databases(const std::filesystem::path& folder, std::vector<StoreCertificate>& out) {
  std::error_code ec;
  std::vector<std::filesystem::path> profiles;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) profiles.push_back(it->path());
  }
  std::sort(profiles.begin(), profiles.end());
  for (const auto& profile : profiles) read_database(profile / kDatabaseName, out);
}

}  // namespace

std::string_view system_stores_name() { return "system certificate stores"; }

std::vector<StoreCertificate> read_system_stores() {
  std::vector<StoreCertificate> out;
  const Places at = places();

  for (std::string_view candidate : trust_bundle_files()) {
    const std::filesystem::path bundle = system_path(at, candidate);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(bundle, ec)) continue;
    read_store_file(bundle, true, out);
    break;
  }
  read_store_folder(system_path(at, kLocalCaFolder), true, out);

  if (at.home) {
    read_database(*at.home / kUserDatabase, out);
    for (std::string_view folder : kProfileFolders) read_profile_databases(*at.home / folder, out);
  }
  return out;
}

}  // namespace brimvale
