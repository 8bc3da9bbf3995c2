// The reader of the page's command arguments: any bytes must give a value or
// an error, never a crash, a hang or runaway memory.
#include <cstddef>
#include <cstdint>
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
  auto parsed = brimvale::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed.ok()) walk(*parsed);
  return 0;
}
