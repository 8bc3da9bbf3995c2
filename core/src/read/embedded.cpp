#include "read/embedded.h"

#include <optional>
#include <vector>

#include "brimvale/base/result.h"
#include "brimvale/read/summary.h"
#include "parse/embedded.h"

namespace brimvale::container {

void read_embedded(std::span<const std::uint8_t> content, const std::string& location, FileOutcome& out, bool key_ids) {
  const std::vector<std::vector<std::uint8_t>> blocks = parse::scan_embedded_certificates(content);
  std::optional<Error> broken;
  for (const auto& der : blocks) {
    auto record = summarize_certificate(der, key_ids);
    if (record) {
      out.certs.emplace_back(std::move(record).value(), location);
    } else if (!broken) {
      broken = record.error();
    }
  }
  if (!broken) return;
  Finding& f = out.findings.emplace_back(finding_of(
      FindingKind::unreadable, location, "has an embedded certificate that did not parse: " + broken->message));
  f.cause = broken->cause;
}

}  // namespace brimvale::container
