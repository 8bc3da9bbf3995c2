#include "brimvale/judge/keys.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
  const std::size_t cut = location.find_last_of("/\\");
  if (cut == std::string_view::npos) return {{}, location};
  return {location.substr(0, cut), location.substr(cut + 1)};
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

// Key ids are digests: any eight of their bytes are as good a hash as any.
struct KeyIdHash {
  std::size_t operator()(const KeyId& id) const {
    std::size_t h = 0;
    std::memcpy(&h, id.data(), sizeof h);
    return h;
  }
};

struct FolderStem {
  std::string_view folder;
  std::string_view stem;
  bool operator==(const FolderStem&) const = default;
};

struct FolderStemHash {
  std::size_t operator()(const FolderStem& k) const {
    const std::hash<std::string_view> h;
    return h(k.folder) * 31 + h(k.stem);
  }
};

bool has_checked_key(const KeyFile& f) {
  return std::any_of(f.keys.begin(), f.keys.end(), [](const KeySeen& k) { return k.state == KeySeen::State::checked; });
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

KeyCheck check_private_keys(std::vector<CertRecord>& certs, const std::vector<KeyFile>& files) {
  KeyCheck out;

  // The files holding each public key, in file order.
  std::unordered_map<KeyId, std::vector<const std::string*>, KeyIdHash> holders;
  std::vector<KeyId> in_file;
  for (const KeyFile& f : files) {
    in_file.clear();
    for (const KeySeen& k : f.keys) {
      if (k.state == KeySeen::State::checked) in_file.push_back(k.key_id);
    }
    std::sort(in_file.begin(), in_file.end());
    in_file.erase(std::unique(in_file.begin(), in_file.end()), in_file.end());
    for (const KeyId& id : in_file) holders[id].push_back(&f.location);
  }
  std::unordered_set<KeyId, KeyIdHash> cert_keys;
  cert_keys.reserve(certs.size());
  for (CertRecord& c : certs) {
    cert_keys.insert(c.key_id);
    std::vector<std::string>& held = c.key_locations.emplace();
    if (const auto it = holders.find(c.key_id); it != holders.end()) {
      held.reserve(it->second.size());
      for (const std::string* location : it->second) held.push_back(*location);
    }
  }

  // Key files by their folder and the stem of the certificate files they may
  // pair with, in file order: server.key under server, privkey.pem under
  // cert and fullchain.
  std::unordered_map<FolderStem, std::vector<const KeyFile*>, FolderStemHash> key_files_for;
  for (const KeyFile& f : files) {
    if (!has_checked_key(f)) continue;
    const Place here = place_of(f.location);
    if (here.name == kCertbotKey) {
      for (std::string_view stem : kCertbotCertStems) key_files_for[{here.folder, stem}].push_back(&f);
    } else if (const auto [stem, ext] = split_name(here.name); ext == "key") {
      key_files_for[{here.folder, stem}].push_back(&f);
    }
  }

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
          (cert_keys.contains(k.key_id) ? matched : unmatched) = true;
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
      const auto candidates = key_files_for.find({here.folder, split_name(here.name).first});
      static const std::vector<const KeyFile*> kNone;
      for (const KeyFile* k : candidates == key_files_for.end() ? kNone : candidates->second) {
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
