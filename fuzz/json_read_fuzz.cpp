// The reader of the page's command arguments: any bytes must give a value or
// an error, never a crash, a hang or runaway memory. A cursor passing over
// the same bytes accepts exactly what the reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brimvale/base/json_read.h"

namespace {

void walk(const brimvale::json::Value& v) {
  (void)brimvale::json::describe_unexpected(v);
  for (const auto& item : v.items) walk(item);
  for (const auto& m : v.members) walk(m.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = brimvale::json::parse(text);
  if (parsed.ok()) walk(*parsed);
  brimvale::json::Cursor cursor;
  cursor.reset(text);
  const bool passed = cursor.skip() && cursor.end();
  if (passed != parsed.ok()) std::abort();
  return 0;
}
