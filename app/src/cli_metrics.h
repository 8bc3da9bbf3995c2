// Prometheus text-format metrics of one scan, for the node_exporter textfile
// collector.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "brimvale/records.h"
#include "brimvale/result.h"

namespace brimvale {

// A label value escaped for the text format: backslash, double quote, line feed.
std::string prometheus_label_escape(std::string_view s);

std::string render_metrics(const ScanResult& r);

// Written under a temporary name in the same folder, then renamed over path,
// so the collector never sees a half-written file.
Status write_metrics_file(const std::filesystem::path& path, const ScanResult& r);

}  // namespace brimvale
