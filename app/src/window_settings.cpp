/*
 * Turns the page's save_settings argument and the saved window.json into WindowSettings and back.
 * read_settings is the one filter both directions pass through: it keeps only known keys of the
 * right type within the bounds below, so settings_from_json and loaded_settings_json drop the same
 * things. write_common writes the fields the file and the load_settings answer share; they differ
 * only in folders, which the answer pairs with whether each path still exists. save_settings_file
 * writes the text under a temporary name beside the file, then renames it over the file, removing
 * the temporary when a step fails.
 */
#include "window_settings.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "brimvale/base/json_writer.h"
#include "brimvale/base/text.h"
#include "request.h"

namespace brimvale {
namespace {

// Bounds on what is kept: a page cannot grow the file without end.
constexpr std::size_t kMaxFolders = 256;
constexpr std::size_t kMaxOptions = 32;
constexpr std::size_t kMaxText = 64 * 1024;
constexpr std::uint64_t kMaxKeep = 100000;  // as --keep takes it

// An option key as the page's boxes name them: lower-case words joined by '_'.
bool option_key(std::string_view key) {
  // Between 1 and 40 characters, each 'a' to 'z' or '_': "all_formats" passes, "Bad-Key" fails at
  // 'B'.
  if (key.empty() || key.size() > 40) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

WindowSettings read_settings(const json::Value& v) {
  WindowSettings s;
  // Entries that are not strings, are empty or are longer than 64 KiB are skipped, and once 256
  // are kept the rest are ignored; the order is kept, so [here, gone, 5, ""] keeps here and gone.
  if (const json::Value* folders = v.find("folders"); folders != nullptr && folders->kind == json::Kind::array) {
    for (const json::Value& f : folders->items) {
      if (f.kind == json::Kind::string && !f.string.empty() && f.string.size() <= kMaxText &&
          s.folders.size() < kMaxFolders) {
        s.folders.push_back(f.string);
      }
    }
  }
  // Host names over the bound are dropped entirely, leaving the empty default rather than a
  // cut-off text.
  if (const json::Value* h = v.find("hostnames"); h != nullptr && h->kind == json::Kind::string) {
    if (h->string.size() <= kMaxText) s.hostnames = h->string;
  }
  if (const json::Value* st = v.find("stores"); st != nullptr && st->kind == json::Kind::boolean)
    s.stores = st->boolean;
  // A whole number of scans; anything else keeps every scan.
  if (const json::Value* k = v.find("keep"); k != nullptr && k->kind == json::Kind::uinteger && k->uinteger <= kMaxKeep)
    s.keep = static_cast<std::size_t>(k->uinteger);
  // Members of the wrong type or with a bad key are skipped; once 32 keys are held, no further key
  // is added or updated.
  if (const json::Value* o = v.find("options"); o != nullptr && o->kind == json::Kind::object) {
    for (const json::Member& m : o->members) {
      if (m.value.kind == json::Kind::boolean && option_key(m.name) && s.options.size() < kMaxOptions) {
        s.options[m.name] = m.value.boolean;
      }
    }
  }
  return s;
}

// Writes the keys after "folders" in alphabetical order, and options sorted by key because they
// come from a std::map. "keep" is left out at 0, so reading the output back gives 0 again.
void write_common(JsonWriter& w, const WindowSettings& s) {
  w.key("hostnames");
  w.string(s.hostnames);
  if (s.keep > 0) {
    w.key("keep");
    w.unsigned_integer(s.keep);
  }
  w.key("options");
  w.begin_object();
  for (const auto& [key, on] : s.options) {
    w.key(key);
    w.boolean(on);
  }
  w.end_object();
  w.key("stores");
  w.boolean(s.stores);
}

}  // namespace

Result<WindowSettings> settings_from_json(const json::Value& args) {
  // A non-object args, such as "[]", is treated like a missing key, so every failure gives the
  // same message.
  const json::Value* settings = args.kind == json::Kind::object ? args.find("settings") : nullptr;
  if (settings == nullptr || settings->kind != json::Kind::object) {
    return Error{"invalid args for command `save_settings`: missing the settings object", {}};
  }
  return read_settings(*settings);
}

std::string settings_json(const WindowSettings& s) {
  // Pretty-printed and ended with a newline, as the file on disk; the load_settings answer is
  // compact instead.
  JsonWriter w(/*pretty=*/true);
  w.begin_object();
  w.key("folders");
  w.begin_array();
  for (const std::string& f : s.folders) w.string(f);
  w.end_array();
  write_common(w, s);
  w.end_object();
  std::string out = w.take();
  out += '\n';
  return out;
}

std::string loaded_settings_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // No file, or one that cannot be opened, reads as "null"; so do text that does not parse and any
  // JSON that is not an object, such as "[1,2]".
  if (!in) return "null";
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  if (!parsed.ok() || parsed->kind != json::Kind::object) return "null";
  const WindowSettings s = read_settings(parsed.value());
  JsonWriter w(/*pretty=*/false);
  w.begin_object();
  w.key("folders");
  w.begin_array();
  for (const std::string& f : s.folders) {
    std::error_code ec;
    // With the error_code overload, a path whose check fails counts as not existing and is
    // reported with "missing": true rather than throwing.
    const bool exists = std::filesystem::exists(path_from_utf8(f), ec);
    w.begin_object();
    w.key("missing");
    w.boolean(!exists);
    w.key("path");
    w.string(f);
    w.end_object();
  }
  w.end_array();
  write_common(w, s);
  w.end_object();
  return w.take();
}

Status save_settings_file(const std::filesystem::path& file, const WindowSettings& s) {
  // The reason in parentheses is added only when ec holds an error; the write failure passes an
  // empty one.
  const auto failed = [&](const std::string& what, const std::error_code& ec) {
    return Error{"could not save the window's settings to " + path_display_text(file) + ": " + what +
                     (ec ? " (" + ec.message() + ")" : ""),
                 {}};
  };
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return failed("cannot create its folder", ec);
  // Beside the file, named for this moment: two windows saving at once each
  // write their own.
  std::filesystem::path temp = file;
  temp += ".new-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  {
    // The inner scope closes the stream before the rename, so the whole text is on disk when the
    // file is replaced.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    const std::string text = settings_json(s);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // The stream state after flush covers both the write and the flush; on failure the partial
    // temporary is removed and the old file stays.
    if (!out) {
      out.close();
      std::filesystem::remove(temp, ec);
      return failed("cannot write", {});
    }
  }
  // rename replaces an existing file at the target; if it fails, the temporary is removed and the
  // earlier file is left as it was.
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return failed("cannot replace the file", ec);
  }
  return ok_status();
}

// A failure of user_data_dir is passed on unchanged.
Result<std::filesystem::path> settings_file() {
  Result<std::filesystem::path> dir = user_data_dir();
  if (!dir.ok()) return dir.error();
  return dir.value() / "window.json";
}

}  // namespace brimvale
