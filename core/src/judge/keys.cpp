#include "brimvale/judge/keys.h"

#include <algorithm>
#include <map>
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

bool has_checked_key(const KeyFile& f) {
  return std::any_of(f.keys.begin(), f.keys.end(), [](const KeySeen& k) { return k.state == KeySeen::State::checked; });
}

}  // namespace

bool key_file_pairs_with(std::string_view cert_file_name, std::string_view key_file_name) {
  if (key_file_name == "privkey.pem" && (cert_file_name == "cert.pem" || cert_file_name == "fullchain.pem")) {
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
  std::unordered_map<std::string_view, std::vector<std::string>> holders;
  for (const KeyFile& f : files) {
    std::unordered_set<std::string_view> in_file;
    for (const KeySeen& k : f.keys) {
      if (k.state == KeySeen::State::checked && in_file.insert(k.key_id).second) {
        holders[k.key_id].push_back(f.location);
      }
    }
  }
  std::unordered_set<std::string_view> cert_keys;
  std::unordered_map<std::string_view, const CertRecord*> by_fingerprint;
  for (CertRecord& c : certs) {
    cert_keys.insert(c.key_id);
    by_fingerprint.emplace(c.fingerprint, &c);
    const auto it = holders.find(c.key_id);
    c.key_locations = it == holders.end() ? std::vector<std::string>{} : it->second;
  }

  // Key files by folder, for the pairing by name.
  std::map<std::string_view, std::vector<const KeyFile*>> key_files_in;
  for (const KeyFile& f : files) {
    if (has_checked_key(f)) key_files_in[place_of(f.location).folder].push_back(&f);
  }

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
    if (!f.certs.empty()) {
      const Place here = place_of(f.location);
      const auto folder = key_files_in.find(here.folder);
      static const std::vector<const KeyFile*> kNone;
      for (const KeyFile* k : folder == key_files_in.end() ? kNone : folder->second) {
        if (k == &f || !key_file_pairs_with(here.name, place_of(k->location).name)) continue;
        const bool belongs = std::any_of(f.certs.begin(), f.certs.end(), [&](const auto& cert) {
          return std::any_of(k->keys.begin(), k->keys.end(), [&](const KeySeen& key) {
            return key.state == KeySeen::State::checked && key.key_id == cert.second;
          });
        });
        if (belongs) continue;
        const std::string& fingerprint = f.certs.front().first;
        if (!mismatched.emplace(fingerprint, k->location).second) continue;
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
