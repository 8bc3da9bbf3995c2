/*
 * Cuts a JSON object's large member arrays out into parts that can be parsed one at a time.
 * split_payload runs a Splitter, a cursor i_ over the view t_, whose object step copies each
 * member into out.head: it enters nested objects, and hands any array longer than part_bytes to
 * items, which leaves "[]" in the head and pushes groups of elements into out.parts in text order.
 * value and string only move the cursor. A failure at any depth makes split_payload return the
 * input whole with no parts, so a half-built head is never returned.
 */
#include "event_parts.h"

#include <utility>

namespace brimvale {
namespace {

// Objects nested this deep are copied as raw values rather than entered, so arrays inside them are
// never split, and recursion stays bounded.
constexpr std::size_t kMaxDepth = 16;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks JSON text that is known to be well formed (it comes from our own
// writer) far enough to find the bounds of values; a text that ends early
// makes every step fail.
class Splitter {
 public:
  Splitter(std::string_view text, std::size_t part_bytes) : t_(text), part_bytes_(part_bytes) {}

  // Only an object at the top is accepted, and only white space may follow its closing brace; any
  // other trailing text fails the whole split.
  bool run(SplitPayload& out) {
    space();
    if (at_end() || t_[i_] != '{') return false;
    std::vector<std::string> path;
    if (!object(out, path, 0)) return false;
    space();
    return at_end();
  }

 private:
  bool at_end() const { return i_ >= t_.size(); }

  void space() {
    while (!at_end() && is_space(t_[i_])) ++i_;
  }

  // At '"': moves past the closing quote.
  bool string() {
    // The character after a backslash is skipped, so an escaped quote does not end the string.
    // Running off the end returns false.
    for (++i_; i_ < t_.size(); ++i_) {
      if (t_[i_] == '\\') {
        ++i_;
      } else if (t_[i_] == '"') {
        ++i_;
        return true;
      }
    }
    return false;
  }

  // Moves past one value of any kind.
  bool value() {
    if (at_end()) return false;
    const char c = t_[i_];
    if (c == '"') return string();
    // Scalars (numbers, true, false, null) end at the first comma, closing bracket or white space;
    // their content is not checked.
    if (c != '{' && c != '[') {
      while (!at_end() && t_[i_] != ',' && t_[i_] != '}' && t_[i_] != ']' && !is_space(t_[i_])) ++i_;
      return true;
    }
    // Counts brackets of either kind and skips strings through string(), so brackets inside
    // strings do not count. For ["a]b"] the depth goes to 1 at '[', the string is skipped whole,
    // and the final ']' brings it back to 0.
    std::size_t depth = 0;
    while (!at_end()) {
      const char d = t_[i_];
      if (d == '"') {
        if (!string()) return false;
        continue;
      }
      ++i_;
      if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  // At '{': copies the object into out.head, splitting its large arrays.
  bool object(SplitPayload& out, std::vector<std::string>& path, std::size_t depth) {
    out.head += '{';
    ++i_;
    space();
    if (!at_end() && t_[i_] == '}') {
      out.head += '}';
      ++i_;
      return true;
    }
    for (;;) {
      space();
      const std::size_t key_begin = i_;
      if (at_end() || t_[i_] != '"' || !string()) return false;
      // key_begin is at the opening quote and i_ is just past the closing one. For "ab" at offset
      // 0, i_ is 4, so the key is substr(1, 2), which is ab.
      const std::string_view key = t_.substr(key_begin + 1, i_ - key_begin - 2);
      space();
      if (at_end() || t_[i_] != ':') return false;
      ++i_;
      space();
      // The name, the colon and the white space around it are copied exactly as written.
      out.head.append(t_.substr(key_begin, i_ - key_begin));
      // A name containing a backslash never goes into path, so its value is copied whole rather
      // than entered or split.
      const bool plain_key = key.find('\\') == std::string_view::npos;
      const std::size_t value_begin = i_;
      if (!at_end() && t_[i_] == '{' && plain_key && depth + 1 < kMaxDepth) {
        path.emplace_back(key);
        const bool ok = object(out, path, depth + 1);
        path.pop_back();
        if (!ok) return false;
      } else {
        if (!value()) return false;
        const std::string_view raw = t_.substr(value_begin, i_ - value_begin);
        // Empty when value() stops at once, as in {"a":}, where the scalar loop halts at '}'.
        if (raw.empty()) return false;
        // The size compared is the array's full text, white space included.
        if (raw.front() == '[' && raw.size() > part_bytes_ && plain_key) {
          path.emplace_back(key);
          const bool ok = items(raw, path, out);
          path.pop_back();
          if (!ok) return false;
          out.head += "[]";
        } else {
          out.head.append(raw);
        }
      }
      space();
      if (at_end()) return false;
      if (t_[i_] == ',') {
        out.head += ',';
        ++i_;
      } else if (t_[i_] == '}') {
        out.head += '}';
        ++i_;
        return true;
      } else {
        return false;
      }
    }
  }

  // Cuts the elements of the array text `raw` into parts.
  bool items(std::string_view raw, const std::vector<std::string>& path, SplitPayload& out) {
    Splitter inner(raw, part_bytes_);
    inner.i_ = 1;
    std::string current;
    auto flush = [&]() {
      if (current.empty()) return;
      current += ']';
      out.parts.push_back(PayloadPart{path, std::move(current)});
      current.clear();
    };
    inner.space();
    // An array with only white space inside gives no parts but still leaves "[]" in the head.
    if (!inner.at_end() && raw[inner.i_] == ']') return true;
    for (;;) {
      inner.space();
      const std::size_t begin = inner.i_;
      if (!inner.value()) return false;
      const std::string_view item = raw.substr(begin, inner.i_ - begin);
      // The 2 is the separator (or opening bracket) and the ']' that flush adds, so a part stays
      // within part_bytes unless one element alone is longer. With part_bytes 18, "[[1,2,3]" (8)
      // plus "[4,5,6]" (7) plus 2 makes 17, so the element joins the part.
      if (!current.empty() && current.size() + item.size() + 2 > part_bytes_) flush();
      current += current.empty() ? '[' : ',';
      current.append(item);
      inner.space();
      if (inner.at_end()) return false;
      if (raw[inner.i_] == ']') break;
      if (raw[inner.i_] != ',') return false;
      ++inner.i_;
    }
    flush();
    return true;
  }

  // A view only: the text passed to split_payload must outlive the Splitter.
  std::string_view t_;
  std::size_t part_bytes_;
  std::size_t i_ = 0;
};

}  // namespace

SplitPayload split_payload(std::string_view json, std::size_t part_bytes) {
  SplitPayload out;
  out.head.reserve(json.size() < 4096 ? json.size() : 4096);
  // A failed walk discards out, including any parts already cut.
  if (!Splitter(json, part_bytes).run(out)) return SplitPayload{std::string(json), {}};
  return out;
}

}  // namespace brimvale
