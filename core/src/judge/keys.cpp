#include "brimvale/judge/keys.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace brimvale {
namespace {

constexpr std::string_view kCertExtensions[] = {"pem", "crt", "cer", "cert", "der"};

// A location split at its last separator: the folder and the file name.
struct Place {
  std::string_view folder;
  std::string_view name;
};

Place place_of(std::string_view location) {
  for (std::size_t cut = location.size(); cut-- > 0;) {
    if (location[cut] == '/' || location[cut] == '\\') return {location.substr(0, cut), location.substr(cut + 1)};
  }
  return {{}, location};
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Stem and lower-cased extension; no extension for a name without a dot
// or one whose only dot leads.
std::pair<std::string_view, std::string> split_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), ascii_lower(name.substr(dot + 1))};
}

// The certbot key file, and the stems of the certificate files it pairs with.
constexpr std::string_view kCertbotKey = "privkey.pem";
constexpr std::string_view kCertbotCertStems[] = {"cert", "fullchain"};

// Whether a file name ends in ".key", in any case, after a stem.
bool has_key_extension(std::string_view name) {
  if (name.size() < 5 || name[name.size() - 4] != '.') return false;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = name[name.size() - 3 + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != "key"[i]) return false;
  }
  return true;
}

// An order of key ids that settles in a word or two what a byte-wise
// comparison settles only after a call: their bytes as four machine words.
int id_compare(const KeyId& a, const KeyId& b) {
  for (std::size_t i = 0; i < a.size(); i += 8) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool id_less(const KeyId& a, const KeyId& b) { return id_compare(a, b) < 0; }

// A file holding an unencrypted key, under the key's id.
struct Holder {
  KeyId id;
  std::size_t file;  // index in the scan's files
};

bool holder_less(const Holder& a, const Holder& b) {
  const int c = id_compare(a.id, b.id);
  return c < 0 || (c == 0 && a.file < b.file);
}

// A key file under the folder and the stem of the certificate files it may
// pair with; ordered by a hash of both first, so that folders sharing a long
// beginning are seldom compared.
struct Pairing {
  std::size_t hash;
  std::string_view folder;
  std::string_view stem;
  std::size_t file;  // index in the scan's files
};

std::size_t pairing_hash(std::string_view folder, std::string_view stem) {
  const std::hash<std::string_view> h;
  return h(folder) * 31 + h(stem);
}

bool same_place_less(const Pairing& a, const Pairing& b) {
  return std::tie(a.hash, a.folder, a.stem) < std::tie(b.hash, b.folder, b.stem);
}

}  // namespace

bool key_file_pairs_with(std::string_view cert_file_name, std::string_view key_file_name) {
  if (key_file_name == kCertbotKey && (cert_file_name == "cert.pem" || cert_file_name == "fullchain.pem")) {
    return true;
  }
  const auto [cert_stem, cert_ext] = split_name(cert_file_name);
  const auto [key_stem, key_ext] = split_name(key_file_name);
  if (key_ext != "key" || cert_stem != key_stem || cert_stem.empty()) return false;
  return std::find(std::begin(kCertExtensions), std::end(kCertExtensions), cert_ext) != std::end(kCertExtensions);
}

KeyCheck check_private_keys(std::vector<CertRecord>& certs, const std::deque<KeyFile>& files) {
  KeyCheck out;

  // Sorted lists rather than maps of lists: a scan may meet keys by the
  // hundred thousand, and these cost two allocations whatever their number.
  // Both are filled in one pass over the files, so that each file's parts
  // are fetched from memory once before the findings.
  // - Each unencrypted key with the files holding it, in file order (a file
  //   holding one key twice counts once).
  // - Key files by their folder and the stem of the certificate files they
  //   may pair with, in file order: server.key under server, privkey.pem
  //   under cert and fullchain.
  std::vector<Holder> holders;
  std::vector<Pairing> pairings;
  holders.reserve(files.size());  // pages are touched only as they fill
  pairings.reserve(files.size());
  std::size_t index = 0;
  for (const KeyFile& f : files) {
    bool checked = false;
    for (const KeySeen& k : f.keys) {
      if (k.state != KeySeen::State::checked) continue;
      holders.push_back({k.key_id, index});
      checked = true;
    }
    if (checked) {
      const Place here = place_of(f.location);
      if (here.name == kCertbotKey) {
        for (std::string_view stem : kCertbotCertStems) {
          pairings.push_back({pairing_hash(here.folder, stem), here.folder, stem, index});
        }
      } else if (has_key_extension(here.name)) {
        const std::string_view stem = here.name.substr(0, here.name.size() - 4);
        pairings.push_back({pairing_hash(here.folder, stem), here.folder, stem, index});
      }
    }
    ++index;
  }
  std::sort(holders.begin(), holders.end(), holder_less);
  holders.erase(
      std::unique(holders.begin(), holders.end(),
                  [](const Holder& a, const Holder& b) { return a.file == b.file && id_compare(a.id, b.id) == 0; }),
      holders.end());
  std::sort(pairings.begin(), pairings.end(), [](const Pairing& a, const Pairing& b) {
    return same_place_less(a, b) || (!same_place_less(b, a) && a.file < b.file);
  });

  // Every certificate's key locations.
  std::vector<KeyId> cert_keys;
  cert_keys.reserve(certs.size());
  for (CertRecord& c : certs) {
    cert_keys.push_back(c.key_id);
    std::vector<std::string>& held = c.key_locations.emplace();
    const auto [first, last] = std::equal_range(holders.begin(), holders.end(), Holder{c.key_id, 0},
                                                [](const Holder& a, const Holder& b) { return id_less(a.id, b.id); });
    held.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) held.push_back(files[it->file].location);
  }
  std::sort(cert_keys.begin(), cert_keys.end(), id_less);

  // Looked up only for a mismatch.
  std::unordered_map<std::string_view, const CertRecord*> by_fingerprint;
  std::set<std::pair<std::string_view, std::string_view>> mismatched;  // certificate, key file
  for (const KeyFile& f : files) {
    // About the file's keys.
    bool unencrypted = false, unmatched = false, matched = false;
    for (const KeySeen& k : f.keys) {
      switch (k.state) {
        case KeySeen::State::encrypted:
          ++out.files.encrypted_keys;
          break;
        case KeySeen::State::not_checked:
          ++out.files.not_checked_keys;
          unencrypted = true;
          break;
        case KeySeen::State::checked:
          unencrypted = true;
          (std::binary_search(cert_keys.begin(), cert_keys.end(), k.key_id, id_less) ? matched : unmatched) = true;
          break;
      }
    }
    if (!f.keys.empty()) {
      if (matched) {
        ++out.files.matched;
      } else if (unmatched) {
        ++out.files.unmatched;
      } else if (!unencrypted) {
        ++out.files.encrypted;
      }
    }
    if (unencrypted && f.readable_by_others) {
      ++out.files.readable_by_others;
      out.findings.push_back(finding_of(FindingKind::key_readable_by_others, f.location,
                                        "private key readable by " + *f.readable_by_others));
    }

    // About the file's certificates and the key file named after them.
    if (!f.cert_keys.empty()) {
      const Place here = place_of(f.location);
      const std::string_view stem = split_name(here.name).first;
      const auto [first, last] =
          std::equal_range(pairings.begin(), pairings.end(),
                           Pairing{pairing_hash(here.folder, stem), here.folder, stem, 0}, same_place_less);
      for (auto pairing = first; pairing != last; ++pairing) {
        const KeyFile* k = &files[pairing->file];
        if (k == &f || !key_file_pairs_with(here.name, place_of(k->location).name)) continue;
        const bool belongs = std::any_of(f.cert_keys.begin(), f.cert_keys.end(), [&](const KeyId& id) {
          return std::any_of(k->keys.begin(), k->keys.end(), [&](const KeySeen& key) {
            return key.state == KeySeen::State::checked && key.key_id == id;
          });
        });
        if (belongs) continue;
        const std::string& fingerprint = f.first_fingerprint;
        if (!mismatched.emplace(fingerprint, k->location).second) continue;
        if (by_fingerprint.empty()) {
          for (const CertRecord& c : certs) by_fingerprint.emplace(c.fingerprint, &c);
        }
        const auto c = by_fingerprint.find(fingerprint);
        out.findings.push_back(
            finding_of(FindingKind::key_mismatch, c == by_fingerprint.end() ? f.location : c->second->common_name,
                       "private key " + k->location + " does not belong to this certificate", fingerprint));
      }
    }

    if (unmatched) {
      out.findings.push_back(finding_of(FindingKind::key_without_certificate, f.location,
                                        "private key matches no certificate of the scan"));
    }
  }
  return out;
}

}  // namespace brimvale
