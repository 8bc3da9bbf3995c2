// The scan's per-file step: one file in, the certificates it holds (or the
// finding that says why not) out. Checks the size limit, reads into a buffer
// kept per worker thread, picks the reader by extension (and, when all formats
// are asked for, by the first bytes), hands passwords to the PFX import
// (wiping every copy it made) and raises the container findings.
// The byte-level readers it calls live in parse/.
#include "brimvale/read/container.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "brimvale/base/text.h"
#include "brimvale/read/pfx_import.h"
#include "brimvale/read/summary.h"
#include "brimvale/walk/file_io.h"
#include "parse/der.h"
#include "parse/embedded.h"
#include "parse/keystore.h"
#include "parse/marker_search.h"
#include "parse/pem.h"
#include "parse/pkcs7.h"
#include "parse/sniff.h"
#include "read/container_internal.h"
#include "read/embedded.h"
#include "read/key_access.h"
#include "read/private_keys.h"

namespace brimvale {
namespace container {
namespace {

// A read buffer larger than this is not kept for the next file.
constexpr std::size_t kKeptBufferBytes = 4u << 20;

constexpr std::string_view kOversized = "skipped \u2014 larger than 10 MB";
constexpr std::string_view kLockedPfx =
    "locked PFX/PKCS#12 \u2014 none of the provided passwords opened it (pass --pfx-password)";
// What a .jks file gets when content recognition is off: the keystore reader
// runs only with all_formats.
constexpr std::string_view kKeystore =
    "Java keystore found \u2014 JKS parsing lands in a future update; convert with keytool -importkeystore for now";
constexpr std::string_view kBadKeystore = "Java keystore could not be read \u2014 ";
constexpr std::string_view kBadPkcs7 = "PKCS#7 bundle could not be read \u2014 ";
constexpr std::string_view kBadKey = "private key could not be read \u2014 truncated or malformed";

// Whether the certificates read on this thread get their key_id: set for the
// length of one read_container call that checks keys.
thread_local bool t_key_ids = false;

Finding& add_finding(FileOutcome& out, FindingKind kind, const std::string& location, std::string detail,
                     std::string cause = {}) {
  Finding& f = out.findings.emplace_back(finding_of(kind, location, std::move(detail)));
  f.cause = std::move(cause);
  return f;
}

// Whether der was a certificate (then added to out).
bool add_if_certificate(std::span<const std::uint8_t> der, const std::string& location, FileOutcome& out) {
  auto record = summarize_certificate(der, t_key_ids);
  if (!record) return false;
  out.certs.emplace_back(std::move(record).value(), location);
  return true;
}

// "2 of 5 keystore entries are not readable certificates": the entries of a
// keystore or bundle that read but hold no certificate summarize_certificate
// reads (or, in a keystore, one of a type other than X.509).
void add_unreadable_entries(FileOutcome& out, const std::string& location, std::string_view container,
                            std::size_t unreadable, std::size_t entries) {
  if (unreadable == 0) return;
  add_finding(out, FindingKind::unreadable, location,
              std::to_string(unreadable) + " of " + std::to_string(entries) + " " + std::string(container) +
                  " entries are not readable certificates")
      .reason = FindingReason::did_not_parse;
}

// A finding's detail that stands for `more` findings like it in the same file.
std::string with_repeats(std::string detail, std::size_t more) {
  if (more == 0) return detail;
  return detail + " (and " + std::to_string(more) + " more like it)";
}

// Overwrites a password copy before its memory goes back to the allocator.
template <typename Char>
void wipe(std::basic_string<Char>& s) {
  volatile Char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// "-----BEGIN {label}-----" with a PKCS#7 label at the start of the text,
// after ASCII white space.
bool pem_pkcs7_at_start(std::span<const std::uint8_t> content) {
  std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  const std::size_t start = text.find_first_not_of(" \t\n\f\r");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  constexpr std::string_view kBegin = "-----BEGIN ";
  if (!text.starts_with(kBegin)) return false;
  text.remove_prefix(kBegin.size());
  for (std::string_view label : parse::kPemPkcs7Labels) {
    if (text.starts_with(label) && text.substr(label.size()).starts_with("-----")) return true;
  }
  return false;
}

}  // namespace

std::string extension_of(const std::filesystem::path& p) { return extension_of_name(p.filename().native()); }

std::string extension_of_name(const std::filesystem::path::string_type& name) {
  using string_type = std::filesystem::path::string_type;
  const auto dot = name.rfind(static_cast<string_type::value_type>('.'));
  if (dot == string_type::npos || dot == 0) return {};  // no dot, or only a leading one (".pem", "..")
  if (name.size() == 2 && name[0] == '.' && name[1] == '.') return {};
  return unicode_lower(path_display_text(std::filesystem::path(name.substr(dot + 1))));
}

ExtensionGroup group_of(std::string_view e) {
  if (e == "pfx" || e == "p12") return ExtensionGroup::pfx;
  if (e == "jks") return ExtensionGroup::keystore;
  if (e == "pem" || e == "crt" || e == "cer" || e == "der" || e == "cert" || e == "ca-bundle") {
    return ExtensionGroup::text_der;
  }
  return ExtensionGroup::other;
}

std::vector<std::string> pfx_password_list(const std::vector<std::string>& given) {
  std::vector<std::string> list;
  list.reserve(given.size() + 1);  // no reallocation leaves stray password copies behind
  list.emplace_back();
  for (const std::string& p : given) {
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
  }
  return list;
}

bool may_hold_pem(std::span<const std::uint8_t> content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  return parse::find_marker(text, 0, parse::kPemBeginCore) != std::string_view::npos;
}

bool looks_like_text(std::span<const std::uint8_t> content) {
  return std::memchr(content.data(), 0, std::min<std::size_t>(content.size(), kTextProbeBytes)) == nullptr;
}

void read_text_or_der(std::span<const std::uint8_t> content, ExtensionGroup group, const std::string& location,
                      FileOutcome& out, bool pem) {
  const std::vector<std::vector<std::uint8_t>> blocks =
      pem ? parse::scan_pem_certificates(content) : std::vector<std::vector<std::uint8_t>>{};
  if (!blocks.empty()) {
    // Text that held PEM never falls back to DER, even if no block parsed.
    out.certs.reserve(out.certs.size() + blocks.size());
    for (const auto& der : blocks) add_if_certificate(der, location, out);
    return;
  }
  if (group != ExtensionGroup::text_der) return;
  // PEM text without a certificate block (a private key, a request, a
  // parameter file under a certificate name, such as privkey.pem) holds no
  // certificate to complain about.
  if (pem && !parse::has_pem_certificate_marker(content)) return;
  auto record = summarize_certificate(content, t_key_ids);
  if (!record) {
    add_finding(out, FindingKind::unreadable, location,
                "has a certificate extension but did not parse: " + record.error().message, record.error().cause)
        .reason = FindingReason::did_not_parse;
    return;
  }
  out.certs.emplace_back(std::move(record).value(), location);
  // Certificates stored back to back: each further element that is one counts;
  // the first remainder that is not (a line break, padding, garbage) ends the
  // file without a finding.
  der::Cursor rest(content);
  if (!rest.skip_element()) return;  // the certificate just read: never fails
  der::Element next;
  while (rest.read_element(next)) {
    auto more = summarize_certificate(next.encoded, t_key_ids);
    if (!more) break;
    out.certs.emplace_back(std::move(more).value(), location);
  }
}

ContentKind content_kind(std::span<const std::uint8_t> content, bool pem) {
  if (ContentKind kind = content_kind_by_start(content); kind != ContentKind::none) return kind;
  if (pem && !parse::scan_pem_pkcs7(content).empty()) return ContentKind::pkcs7_pem;
  return ContentKind::none;
}

ContentKind content_kind_by_start(std::span<const std::uint8_t> start) {
  if (parse::keystore_format(start)) return ContentKind::keystore;
  if (parse::looks_like_pfx(start)) return ContentKind::pfx;
  if (parse::looks_like_pkcs7(start)) return ContentKind::pkcs7_der;
  if (pem_pkcs7_at_start(start)) return ContentKind::pkcs7_pem;
  return ContentKind::none;
}

std::string keystore_error_text(const parse::KeystoreError& e) {
  using Kind = parse::KeystoreError::Kind;
  const std::string store = e.format == parse::KeystoreFormat::jks ? "JKS keystore" : "JCEKS keystore";
  const std::string entry = "entry " + std::to_string(e.entry) + " of " + std::to_string(e.count);
  switch (e.kind) {
    case Kind::unknown_magic:
      return "not a Java keystore (unknown magic number)";
    case Kind::unknown_version:
      return "unsupported " + store + " version " + std::to_string(e.version);
    case Kind::header_truncated:
      return "truncated " + store + ": the header ends early";
    case Kind::too_few_bytes:
      return "truncated " + store + ": the file is too short for its " + std::to_string(e.count) + " entries";
    case Kind::entry_truncated:
      return "truncated " + store + ": " + entry + " ends early";
    case Kind::digest_missing:
      return "truncated " + store + ": the integrity digest is missing";
    case Kind::negative_count:
      return "malformed " + store + ": the entry count is negative";
    case Kind::negative_length:
      return "malformed " + store + ": " + entry + " has a negative length";
    case Kind::unknown_entry_type:
      return "malformed " + store + ": " + entry + " has the unknown type " + std::to_string(e.entry_type);
    case Kind::secret_key_refused:
      return "malformed " + store + ": the secret-key " + entry + " cannot be skipped (" + e.reason + ")";
  }
  return {};
}

std::string pkcs7_error_text(const parse::Pkcs7Error& e) {
  using Kind = parse::Pkcs7Error::Kind;
  switch (e.kind) {
    case Kind::bad_content_info:
      return "malformed PKCS#7: the ContentInfo is truncated or malformed";
    case Kind::not_signed_data:
      return "PKCS#7 content type " + der::oid_to_text(e.content_type) + " is not signedData";
    case Kind::bad_signed_data:
      return "malformed PKCS#7: the SignedData is truncated or malformed";
    case Kind::not_certificate_choice:
      return "malformed PKCS#7: the certificate set holds an element that is no certificate choice";
  }
  return {};
}

void read_keystore(std::span<const std::uint8_t> content, const std::string& location, FileOutcome& out) {
  std::uint32_t other_types = 0;
  const auto certs = parse::read_keystore_certificates(content, &other_types);
  if (!certs) {
    add_finding(out, FindingKind::unsupported_container, location,
                std::string(kBadKeystore) + keystore_error_text(certs.error()))
        .reason = FindingReason::did_not_parse;
    return;
  }
  std::size_t unreadable = other_types;
  for (const der::Bytes& c : *certs) unreadable += add_if_certificate(c, location, out) ? 0 : 1;
  add_unreadable_entries(out, location, "keystore", unreadable, certs->size() + other_types);
}

void read_pkcs7(std::span<const std::uint8_t> content, bool pem, const std::string& location, FileOutcome& out) {
  // One finding for every bundle of the file that does not parse: the first
  // one's words and how many more there were.
  std::optional<std::string> first_error;
  std::size_t more_errors = 0;
  std::size_t entries = 0;
  std::size_t unreadable = 0;
  const auto read_one = [&](std::span<const std::uint8_t> der) {
    const auto certs = parse::read_pkcs7_certificates(der);
    if (!certs) {
      if (first_error) {
        ++more_errors;
      } else {
        first_error = std::string(kBadPkcs7) + pkcs7_error_text(certs.error());
      }
      return;
    }
    entries += certs->size();
    for (const der::Bytes& c : *certs) unreadable += add_if_certificate(c, location, out) ? 0 : 1;
  };
  if (!pem) {
    read_one(content);
  } else {
    for (const auto& block : parse::scan_pem_pkcs7(content)) read_one(block);
    for (const auto& block : parse::scan_pem_certificates(content)) add_if_certificate(block, location, out);
  }
  if (first_error) {
    add_finding(out, FindingKind::unsupported_container, location, with_repeats(std::move(*first_error), more_errors))
        .reason = FindingReason::did_not_parse;
  }
  add_unreadable_entries(out, location, "bundle", unreadable, entries);
}

void read_pfx(std::span<const std::uint8_t> content, const std::vector<std::string>& pfx_passwords,
              const std::string& location, FileOutcome& out, PfxBudget budget) {
  std::vector<std::string> passwords = pfx_password_list(pfx_passwords);
  bool opened = false;
  for (const std::string& password : passwords) {
    std::u16string wide = utf8_to_utf16<char16_t>(password);
    std::vector<std::vector<std::uint8_t>> public_keys;
    // One budget for every password.
    auto certs = pfx_import(content, wide, budget, t_key_ids ? &public_keys : nullptr);
    wipe(wide);
    if (!certs) continue;
    for (const auto& der : *certs) add_if_certificate(der, location, out);
    for (const auto& bits : public_keys) out.keys.push_back(KeySeen{KeySeen::State::checked, public_key_id(bits)});
    opened = true;
    break;
  }
  for (std::string& p : passwords) wipe(p);
  // A locked one may hide a certificate close to its end: more than a note.
  if (!opened) {
    Finding& f = add_finding(out, FindingKind::unsupported_container, location, std::string(kLockedPfx));
    f.severity = Severity::medium;
    f.reason = FindingReason::locked;
  }
}

bool bundle_extension(std::string_view e) { return e == "p7b" || e == "p7c"; }

bool starts_like_container(const std::filesystem::path::string_type& native) {
  constexpr std::size_t kStartBytes = 64;
  std::vector<std::uint8_t> start;
  const Result<std::size_t> read = read_file_into(std::filesystem::path(native), kStartBytes - 1, start);
  if (!read) return false;
  return content_kind_by_start(std::span<const std::uint8_t>(start.data(), *read)) != ContentKind::none;
}

}  // namespace container

FileOutcome read_container(const std::filesystem::path& path, const std::vector<std::string>& pfx_passwords,
                           bool all_formats) {
  return read_container(path.native(), pfx_passwords, ReadOptions{.all_formats = all_formats});
}

FileOutcome read_container(const std::filesystem::path& path, const std::vector<std::string>& pfx_passwords,
                           const ReadOptions& options) {
  return read_container(path.native(), pfx_passwords, options);
}

FileOutcome read_container(const std::filesystem::path::string_type& native,
                           const std::vector<std::string>& pfx_passwords, bool all_formats) {
  return read_container(native, pfx_passwords, ReadOptions{.all_formats = all_formats});
}

FileOutcome read_container(const std::filesystem::path::string_type& native,
                           const std::vector<std::string>& pfx_passwords, const ReadOptions& options) {
  const bool all_formats = options.all_formats;
  using container::ContentKind;
  using container::ExtensionGroup;
  FileOutcome out;
  const std::string location = native_path_display_text(native);
#ifdef _WIN32
  const std::string extension = container::extension_of(std::filesystem::path(native));
#else
  const std::size_t slash = native.rfind('/');
  const std::string extension =
      container::extension_of_name(slash == std::string::npos ? native : native.substr(slash + 1));
#endif
  const ExtensionGroup group = container::group_of(extension);

  // A file over the limit is said to be skipped when it would have been read
  // for certificates: by its name, or, with all formats, by its first bytes.
  const auto oversized = [&] {
    if (group != ExtensionGroup::other || container::bundle_extension(extension) ||
        (all_formats && container::starts_like_container(native))) {
      container::add_finding(out, FindingKind::unreadable, location, std::string(container::kOversized)).reason =
          FindingReason::unsupported;
    }
    return std::move(out);
  };

  // Each worker thread keeps its read buffer from file to file; one that grew
  // large for a big file is given back afterwards.
  thread_local std::vector<std::uint8_t> buffer;
  struct Trim {
    ~Trim() {
      if (buffer.size() > container::kKeptBufferBytes) std::vector<std::uint8_t>().swap(buffer);
    }
  } trim;
  // Over the limit by its size, or grown past it after the size was taken:
  // either way not read (or not past the limit).
  const Result<FileRead> read = brimvale::read_regular_file(native, MAX_FILE_BYTES, buffer);
  if (!read) {
    container::add_finding(out, FindingKind::unreadable, location, "cannot read: " + read.error().message).reason =
        FindingReason::cannot_read;
    return out;
  }
  if (read->over_limit) return oversized();
  const std::span<const std::uint8_t> content(buffer.data(), read->bytes);

  struct KeyIds {
    explicit KeyIds(bool on) { container::t_key_ids = on; }
    ~KeyIds() { container::t_key_ids = false; }
  } key_ids(options.check_keys);
  // A buffer that held a key is wiped before it serves the next file.
  struct WipeKeys {
    std::span<std::uint8_t> bytes;
    ~WipeKeys() { keys::wipe(bytes); }
  } wipe_keys;
  // The markers that decide which of the further searches can find anything:
  // a PEM begin marker, and in text read with all formats the core of the
  // Base64 ones.
  const bool pem = group != ExtensionGroup::pfx && container::may_hold_pem(content);
  bool embedded = false;
  if (all_formats && group != ExtensionGroup::pfx && container::looks_like_text(content)) {
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    embedded = pem || parse::find_marker(text, 0, parse::kBase64MarkerCore) != std::string_view::npos;
  }
  bool der_key = false;
  if (options.check_keys && group != ExtensionGroup::pfx) {
    der_key = keys::looks_like_pkcs8(content);
    if (der_key || (pem && keys::has_private_key_label(content))) {
      keys::FoundKeys found = keys::read_private_keys(content);
      if (found.malformed) {
        container::add_finding(out, FindingKind::unreadable, location, std::string(container::kBadKey));
      }
      if (!found.keys.empty() || found.malformed) {
        wipe_keys.bytes = std::span<std::uint8_t>(buffer.data(), read->bytes);
        const bool unencrypted = std::any_of(found.keys.begin(), found.keys.end(),
                                             [](const KeySeen& k) { return k.state != KeySeen::State::encrypted; });
        if (unencrypted) out.readable_by_others = readable_by_others(native, read->mode);
        out.keys = std::move(found.keys);
      }
    }
  }
  // A DER private key is no certificate to read, whatever its name.
  if (der_key) return out;

  // .p12 and .pfx files are opened by name whatever the option says.
  const ContentKind kind = group == ExtensionGroup::pfx ? ContentKind::none : container::content_kind(content, pem);
  if (!all_formats) {
    out.not_opened = kind != ContentKind::none || group == ExtensionGroup::keystore;
  } else if (kind != ContentKind::none || group == ExtensionGroup::keystore) {
    switch (kind) {
      case ContentKind::pfx:
        container::read_pfx(content, pfx_passwords, location, out);
        break;
      case ContentKind::pkcs7_der:
      case ContentKind::pkcs7_pem:
        container::read_pkcs7(content, kind == ContentKind::pkcs7_pem, location, out);
        break;
      case ContentKind::keystore:
      case ContentKind::none:  // a .jks file that holds none of these: said so by the keystore reader
        container::read_keystore(content, location, out);
        break;
    }
    return out;
  }

  switch (group) {
    case ExtensionGroup::pfx:
      container::read_pfx(content, pfx_passwords, location, out);
      break;
    case ExtensionGroup::keystore:
      container::add_finding(out, FindingKind::unsupported_container, location, std::string(container::kKeystore))
          .reason = FindingReason::unsupported;
      break;
    case ExtensionGroup::text_der:
    case ExtensionGroup::other:
      container::read_text_or_der(content, group, location, out, pem);
      if (embedded) container::read_embedded(content, location, out, options.check_keys);
      break;
  }
  return out;
}

}  // namespace brimvale
