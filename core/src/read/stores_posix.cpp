// The system certificate stores on systems without Windows' stores.
//
// store:LocalMachine\Root is the distribution's trust bundle and
// store:LocalMachine\CA the locally added certificates under
// /usr/local/share/ca-certificates; the other four stores are empty. When
// BRIMVALE_STORE_ROOT names a folder, each of the six stores is read from its
// sub-folder <location>/<name> instead (CurrentUser/My, LocalMachine/Root...).
// A store's files are read in path order; each PEM certificate block, or the
// whole file when no PEM block decodes, is one encoded certificate.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "brimvale/read/container.h"
#include "brimvale/read/stores.h"
#include "brimvale/read/trust_anchor.h"
#include "brimvale/walk/file_io.h"
#include "brimvale/walk/walk.h"
#include "parse/pem.h"

namespace brimvale {
namespace {

constexpr std::array<const char*, 3> kStoreNames{"My", "Root", "CA"};
constexpr std::array<const char*, 2> kLocations{"CurrentUser", "LocalMachine"};

constexpr char kLocalCaFolder[] = "/usr/local/share/ca-certificates";

void read_store_file(const std::filesystem::path& file, const std::string& location,
                     std::vector<StoreCertificate>& out) {
  auto content = read_file_limited(file, MAX_FILE_BYTES);
  if (!content.ok() || content->size() > MAX_FILE_BYTES) return;
  // Each PEM certificate block, or else the whole file as one encoding.
  auto blocks = parse::scan_pem_certificates(std::span<const std::uint8_t>(*content));
  if (!blocks.empty()) {
    for (auto& der : blocks) out.push_back(StoreCertificate{std::move(der), location});
  } else if (!content->empty()) {
    out.push_back(StoreCertificate{std::move(content).value(), location});
  }
}

// Every regular file below folder (links inside not followed), in path order.
void read_store_folder(const std::filesystem::path& folder, const std::string& location,
                       std::vector<StoreCertificate>& out) {
  std::vector<std::filesystem::path> files;
  walk_files(folder, files);
  std::sort(files.begin(), files.end());
  for (const auto& f : files) read_store_file(f, location, out);
}

std::optional<std::filesystem::path> first_existing_bundle() {
  for (std::string_view candidate : trust_bundle_files()) {
    std::error_code ec;
    const std::filesystem::path path(candidate);
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

}  // namespace

std::vector<StoreCertificate> read_system_stores() {
  std::vector<StoreCertificate> out;
  const char* root = std::getenv("BRIMVALE_STORE_ROOT");
  std::error_code ec;
  const bool from_root = root != nullptr && root[0] != '\0' && std::filesystem::is_directory(root, ec);

  for (const char* name : kStoreNames) {
    for (const char* location : kLocations) {
      const std::string text = std::string("store:") + location + "\\" + name;
      if (from_root) {
        read_store_folder(std::filesystem::path(root) / location / name, text, out);
        continue;
      }
      if (std::string_view(location) != "LocalMachine") continue;
      if (std::string_view(name) == "Root") {
        if (auto bundle = first_existing_bundle()) read_store_file(*bundle, text, out);
      } else if (std::string_view(name) == "CA") {
        read_store_folder(kLocalCaFolder, text, out);
      }
    }
  }
  return out;
}

}  // namespace brimvale
