// A scan.json read back from disk, as the comparison with the previous scan
// reads it: any bytes must give a result or an error, never a crash, a hang
// or runaway memory; what reads is compared with a scan. The same bytes as a
// changes.json's head, too.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "brimvale/report/changes.h"
#include "brimvale/report/scan_json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  brimvale::Result<brimvale::EarlierScan> earlier = brimvale::read_scan_json(in);
  if (earlier.ok()) {
    brimvale::ScanResult now;
    now.scanned_at = earlier->scanned_at;
    (void)brimvale::compare_scans(*earlier, now);
  }
  std::istringstream head(text);
  (void)brimvale::read_changes_request(head);
  return 0;
}
