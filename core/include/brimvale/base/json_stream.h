// A JSON object read member by member from a stream, so that a large file
// (a scan.json of many certificates) is never held whole in memory. Each
// member's value, or each item of a member whose value is an array that the
// caller asks to stream, is cut out of the stream and parsed on its own by
// json::parse (the same strict rules); only it is in memory at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "brimvale/base/json_read.h"
#include "brimvale/base/result.h"

namespace brimvale::json {

enum class Next { more, stop };

struct StreamLimits {
  std::size_t value_bytes = 1u << 20;  // one member's value, or one streamed item
  std::size_t max_depth = 32;
};

// What the reader hands over: a member's whole value (item == false), or for
// a streamed member first an empty array (item == false), then each item of
// its array (item == true). Returning Next::stop ends the read early, with
// success; an error ends it with that error.
using MemberFn = std::function<Result<Next>(const std::string& name, Value&& value, bool item)>;

// `streamed(name)`: whether the member of that name, when its value is an
// array, is handed over item by item. Errors name the problem and the byte
// offset in the stream. Trailing bytes after the object are an error.
Status read_object_streamed(std::istream& in, const std::function<bool(std::string_view)>& streamed,
                            const MemberFn& on_member, const StreamLimits& limits = {});

// The same, except that each item of a streamed member is handed over as its
// text, unparsed, with its byte offset in the stream: for a reader that keeps
// a few fields of each item and reads them with a json::Cursor.
using ItemTextFn = std::function<Result<Next>(const std::string& name, std::string_view text, std::uint64_t offset)>;
Status read_object_streamed(std::istream& in, const std::function<bool(std::string_view)>& streamed,
                            const MemberFn& on_member, const ItemTextFn& on_item_text, const StreamLimits& limits = {});

}  // namespace brimvale::json
