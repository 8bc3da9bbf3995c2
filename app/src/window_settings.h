// What the window remembers from one run to the next: the folders, the host
// names and the check boxes of the setup panel. Never a password: only the
// keys below are kept, whatever else the page sends.
//
// Kept as window.json in the per-user data folder (user_data_dir), replaced
// as a whole (written beside it, then renamed over it), so a crash or a full
// disk leaves the old file or the new one, never half of one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "brimvale/base/json_read.h"
#include "brimvale/base/result.h"

namespace brimvale {

struct WindowSettings {
  std::vector<std::string> folders;     // as the page shows them
  std::string hostnames;                // the text of the host names box
  bool stores = true;                   // the system stores check box
  std::map<std::string, bool> options;  // the boxes of "More options", by the key each sets
  std::size_t keep = 0;                 // "Keep the last N scans" of "More options"; 0: every scan
};

// The settings in a page's save_settings argument {"settings": {...}}: known
// keys of the right type are taken, anything else is left out. Fails only
// when there is no settings object.
Result<WindowSettings> settings_from_json(const json::Value& args);

// The settings file's text.
std::string settings_json(const WindowSettings& s);

// The answer to load_settings: the settings, each folder with whether it
// still exists: {"folders": [{"missing": bool, "path": text}], "hostnames",
// "keep" (only when not 0), "options", "stores"}; "null" when nothing was saved
// yet (or the file cannot be read as settings).
std::string loaded_settings_json(const std::filesystem::path& file);

// Writes the settings to file, atomically; creates its folder.
Status save_settings_file(const std::filesystem::path& file, const WindowSettings& s);

// <user_data_dir>/window.json
Result<std::filesystem::path> settings_file();

}  // namespace brimvale
