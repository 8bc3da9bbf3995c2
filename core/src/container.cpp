// The scan's per-file step: one file in, the certificates it holds (or the
// finding that says why not) out. Checks the size limit, reads into a buffer
// kept per worker thread, picks the reader by extension, hands passwords to
// the PFX import (wiping every copy it made) and raises the container findings.
// The byte-level readers it calls live in parse/.
#include "brimvale/container.h"

#include <algorithm>

#include "brimvale/file_io.h"
#include "brimvale/pfx_import.h"
#include "brimvale/summary.h"
#include "brimvale/text.h"
#include "container_internal.h"
#include "parse/der.h"
#include "parse/pem.h"

namespace brimvale {
namespace container {
namespace {

// A read buffer larger than this is not kept for the next file.
constexpr std::size_t kKeptBufferBytes = 4u << 20;

constexpr std::string_view kOversized = "skipped \u2014 larger than 10 MB";
constexpr std::string_view kLockedPfx =
    "locked PFX/PKCS#12 \u2014 none of the provided passwords opened it (pass --pfx-password)";
constexpr std::string_view kKeystore =
    "Java keystore found \u2014 JKS parsing lands in a future update; convert with keytool -importkeystore for now";

void add_finding(FileOutcome& out, Severity severity, std::string_view kind, const std::string& location,
                 std::string detail, std::string cause = {}) {
  out.findings.push_back(
      Finding{severity, std::string(kind), location, std::move(detail), std::nullopt, std::move(cause)});
}

void add_if_certificate(std::span<const std::uint8_t> der, const std::string& location, FileOutcome& out) {
  auto record = summarize_certificate(der);
  if (record) out.certs.emplace_back(std::move(record).value(), location);
}

// Overwrites a password copy before its memory goes back to the allocator.
template <typename Char>
void wipe(std::basic_string<Char>& s) {
  volatile Char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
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

void read_text_or_der(std::span<const std::uint8_t> content, ExtensionGroup group, const std::string& location,
                      FileOutcome& out) {
  const std::vector<std::vector<std::uint8_t>> blocks = parse::scan_pem_certificates(content);
  if (!blocks.empty()) {
    // Text that held PEM never falls back to DER, even if no block parsed.
    out.certs.reserve(out.certs.size() + blocks.size());
    for (const auto& der : blocks) add_if_certificate(der, location, out);
    return;
  }
  if (group != ExtensionGroup::text_der) return;
  auto record = summarize_certificate(content);
  if (!record) {
    add_finding(out, Severity::info, "unreadable", location,
                "has a certificate extension but did not parse: " + record.error().message, record.error().cause);
    return;
  }
  out.certs.emplace_back(std::move(record).value(), location);
  // Certificates stored back to back: each further element that is one counts;
  // the first remainder that is not (a line break, padding, garbage) ends the
  // file without a finding.
  der::Cursor rest(content);
  rest.skip_element();  // the certificate just read
  der::Element next;
  while (rest.read_element(next)) {
    auto more = summarize_certificate(next.encoded);
    if (!more) break;
    out.certs.emplace_back(std::move(more).value(), location);
  }
}

void read_pfx(std::span<const std::uint8_t> content, const std::vector<std::string>& pfx_passwords,
              const std::string& location, FileOutcome& out, PfxBudget budget) {
  std::vector<std::string> passwords = pfx_password_list(pfx_passwords);
  bool opened = false;
  for (const std::string& password : passwords) {
    std::u16string wide = utf8_to_utf16<char16_t>(password);
    auto certs = pfx_import(content, wide, budget);  // one budget for every password
    wipe(wide);
    if (!certs) continue;
    for (const auto& der : *certs) add_if_certificate(der, location, out);
    opened = true;
    break;
  }
  for (std::string& p : passwords) wipe(p);
  if (!opened) add_finding(out, Severity::medium, "unsupported-container", location, std::string(kLockedPfx));
}

}  // namespace container

FileOutcome read_container(const std::filesystem::path& path, const std::vector<std::string>& pfx_passwords) {
  return read_container(path.native(), pfx_passwords);
}

FileOutcome read_container(const std::filesystem::path::string_type& native,
                           const std::vector<std::string>& pfx_passwords) {
  using container::ExtensionGroup;
  FileOutcome out;
  const std::string location = native_path_display_text(native);
#ifdef _WIN32
  const ExtensionGroup group = container::group_of(container::extension_of(std::filesystem::path(native)));
#else
  const std::size_t slash = native.rfind('/');
  const ExtensionGroup group =
      container::group_of(container::extension_of_name(slash == std::string::npos ? native : native.substr(slash + 1)));
#endif

  const auto oversized = [&] {
    if (group != ExtensionGroup::other) {
      container::add_finding(out, Severity::info, "unreadable", location, std::string(container::kOversized));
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
    container::add_finding(out, Severity::info, "unreadable", location, "cannot read: " + read.error().message);
    return out;
  }
  if (read->over_limit) return oversized();
  const std::span<const std::uint8_t> content(buffer.data(), read->bytes);

  switch (group) {
    case ExtensionGroup::pfx:
      container::read_pfx(content, pfx_passwords, location, out);
      break;
    case ExtensionGroup::keystore:
      container::add_finding(out, Severity::info, "unsupported-container", location, std::string(container::kKeystore));
      break;
    case ExtensionGroup::text_der:
    case ExtensionGroup::other:
      container::read_text_or_der(content, group, location, out);
      break;
  }
  return out;
}

}  // namespace brimvale
