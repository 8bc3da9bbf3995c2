// A large event payload cut into parts that the page can parse one at a time.
// A scan-done of tens of thousands of certificates is tens of megabytes of
// JSON; parsed in one go it would hold the page's only thread for a long
// moment. Cut at the elements of its large arrays, each part parses quickly
// and the page stays responsive between parts. Nothing here knows the window
// toolkit: every window host uses it the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

// The page parses parts of about this many bytes each.
inline constexpr std::size_t kEventPartBytes = std::size_t{1} << 20;

struct PayloadPart {
  std::vector<std::string> path;  // member names from the top, e.g. {"result", "certs"}
  std::string items;              // a JSON array text: elements of that array, in order
};

// `head` is the payload with its large arrays emptied; appending the items of
// every part, in order, to the (empty) array at its path gives the payload back.
struct SplitPayload {
  std::string head;
  std::vector<PayloadPart> parts;
};

// Empties every array longer than part_bytes that is the value of an object
// member, at any depth of objects within objects (arrays are not entered), and
// moves its elements into parts of at most part_bytes each (an element longer
// than that makes a part of its own). Text that is not a JSON object, or that
// ends early, comes back whole as `head`, with no parts. Member names written
// with escapes are never split under.
SplitPayload split_payload(std::string_view json, std::size_t part_bytes);

}  // namespace brimvale
