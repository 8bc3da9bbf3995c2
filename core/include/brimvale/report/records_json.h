// The JSON form of the scan records. Declaration order is the default;
// `sorted_keys` writes every object's members in ascending byte order of their
// names (the scan-done event's form).
#pragma once

#include <string>

#include "brimvale/base/json_writer.h"
#include "brimvale/base/records.h"

namespace brimvale {

void write_json(JsonWriter& w, const CertRecord& c, bool sorted_keys = false);
void write_json(JsonWriter& w, const Finding& f, bool sorted_keys = false);
void write_json(JsonWriter& w, const Counts& c, bool sorted_keys = false);
void write_json(JsonWriter& w, const ScanResult& r, bool sorted_keys = false);

// scan.json: pretty layout, declaration order, no final line feed.
std::string render_json_dump(const ScanResult& r);

}  // namespace brimvale
