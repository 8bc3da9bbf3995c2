/*
 * Writes the three reports for a scan into one folder, and also holds the CSV inventory renderer.
 * The CSV has one row per certificate, with CRLF line ends. Texts are in double quotes with quotes
 * doubled, and a leading apostrophe is added where a value would start a spreadsheet formula.
 * Lists are joined with '|'. write_reports renders and stages each file in turn and only then
 * commits them. An optional changes.json is staged and committed last, and the path of the first
 * failing step is reported.
 */
#include "brimvale/report/reports.h"

#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "brimvale/judge/expiry.h"
#include "brimvale/report/atomic_write.h"
#include "brimvale/report/records_json.h"
#include "brimvale/report/report_html.h"

namespace brimvale {

namespace {

// Eleven columns, in the same order as append_csv_row writes them.
constexpr std::string_view kCsvHeader =
    "common_name,days_left,not_after,not_before,key,signature,self_signed,is_ca,sans,locations,fingerprint_sha256\r\n";

// Appends s with every double quote doubled (the inside of a quoted field).
void append_quoted_text(std::string& out, std::string_view s) {
  // Each quote is copied along with the text before it, and then one more quote is added; a"b
  // becomes a""b.
  for (std::size_t at = s.find('"'); at != std::string_view::npos; at = s.find('"')) {
    out.append(s.substr(0, at + 1));
    out += '"';
    s.remove_prefix(at + 1);
  }
  out.append(s);
}

// A spreadsheet takes a cell that starts with one of these as a formula; an
// apostrophe in front makes it text.
void open_quoted(std::string& out, std::string_view value) {
  out += '"';
  // Only the first character is checked, and the apostrophe goes inside the opening quote: +1
  // becomes "'+1".
  if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) out += '\'';
}

void append_quoted(std::string& out, std::string_view s) {
  open_quoted(out, s);
  append_quoted_text(out, s);
  out += '"';
}

void append_quoted_list(std::string& out, const std::vector<std::string>& items) {
  // For a list only the first item decides. An empty first item means no apostrophe, even if a
  // later item starts with '='.
  open_quoted(out, items.empty() ? std::string_view() : std::string_view(items.front()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A '|' inside an item is not escaped, so it cannot be told apart from the separator.
    if (i > 0) out += '|';
    append_quoted_text(out, items[i]);
  }
  out += '"';
}

void append_csv_row(std::string& out, const CertRecord& c, std::int64_t scanned_at) {
  append_quoted(out, c.common_name);
  char days[24];
  // The day count is written unquoted, between its two commas, and is negative once the
  // certificate has expired; 400 days past gives -400.
  const int n = std::snprintf(days, sizeof days, ",%" PRId64 ",", days_left(c.not_after, scanned_at));
  out.append(days, static_cast<std::size_t>(n));
  // Dates and booleans are written unquoted, as plain dates and true or false.
  out += utc_date_text(c.not_after);
  out += ',';
  out += utc_date_text(c.not_before);
  out += ',';
  append_quoted(out, c.key_alg);
  out += ',';
  append_quoted(out, c.sig_alg);
  // self_signed comes before is_ca, matching the header.
  out += c.self_signed ? ",true" : ",false";
  out += c.is_ca ? ",true," : ",false,";
  append_quoted_list(out, c.sans);
  out += ',';
  append_quoted_list(out, c.locations);
  out += ',';
  // The fingerprint closes the row unquoted and without a formula check.
  out += c.fingerprint;
  out += "\r\n";
}

}  // namespace

std::string render_csv_inventory(const ScanResult& r) {
  std::string out;
  // Allows about 320 bytes per row; a low estimate only costs reallocation.
  out.reserve(kCsvHeader.size() + r.certs.size() * 320);
  out += kCsvHeader;
  for (const CertRecord& c : r.certs) append_csv_row(out, c, r.scanned_at);
  return out;
}

// On failure, *failed (when given) is set to the folder or file that failed, and the error is
// returned.
Result<ReportPaths> write_reports(const std::filesystem::path& folder, const ScanResult& r,
                                  std::filesystem::path* failed, const std::string* changes_json) {
  const auto fail = [&](const std::filesystem::path& what, const Error& e) {
    if (failed != nullptr) *failed = what;
    return e;
  };
  // If the folder cannot be created, nothing is staged and no file is touched.
  if (Status s = create_folder_tree(folder); !s) return fail(folder, s.error());

  ReportPaths paths{folder / "report.html", folder / "inventory.csv", folder / "scan.json"};
  // Each rendering is dropped once written; the temporary files of a failed
  // set are removed as the staged files go out of scope.
  Result<StagedFile> json = StagedFile::write(paths.json, render_json_dump(r));
  // Every rendering is staged before any commit. A write failure on any file therefore leaves all
  // three earlier reports unchanged.
  if (!json) return fail(paths.json, json.error());
  Result<StagedFile> csv = StagedFile::write(paths.csv, render_csv_inventory(r));
  if (!csv) return fail(paths.csv, csv.error());
  Result<StagedFile> html = StagedFile::write(paths.report, render_html_report(r));
  if (!html) return fail(paths.report, html.error());
  std::optional<StagedFile> changes;
  if (changes_json != nullptr) {
    const std::filesystem::path file = folder / "changes.json";
    Result<StagedFile> staged = StagedFile::write(file, *changes_json);
    if (!staged) return fail(file, staged.error());
    changes.emplace(std::move(*staged));
  }
  // Commits in the order JSON, CSV, HTML. A failure in the middle leaves the files already
  // committed in their new form.
  for (StagedFile* f : {&json.value(), &csv.value(), &html.value()}) {
    if (Status s = f->commit(); !s) return fail(f->path(), s.error());
  }
  // changes.json is committed only after all three reports have succeeded.
  if (changes) {
    if (Status s = changes->commit(); !s) return fail(changes->path(), s.error());
  }
  return paths;
}

}  // namespace brimvale
