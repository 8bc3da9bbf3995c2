#include "parse/sealed_object.h"

#include <cstdint>
#include <vector>

#include "parse/big_endian.h"

namespace brimvale::parse {
namespace {

constexpr std::uint8_t kNull = 0x70;
constexpr std::uint8_t kReference = 0x71;
constexpr std::uint8_t kClassDesc = 0x72;
constexpr std::uint8_t kObject = 0x73;
constexpr std::uint8_t kString = 0x74;
constexpr std::uint8_t kArray = 0x75;
constexpr std::uint8_t kEndBlockData = 0x78;
constexpr std::uint8_t kLongString = 0x7c;
constexpr std::uint32_t kBaseHandle = 0x7e0000;
constexpr std::uint8_t kSerializable = 0x02;

// Size of a primitive field or array element by its type code; 0 for others.
std::size_t primitive_size(std::uint8_t code) {
  switch (code) {
    case 'B':
    case 'Z':
      return 1;
    case 'C':
    case 'S':
      return 2;
    case 'I':
    case 'F':
      return 4;
    case 'J':
    case 'D':
      return 8;
    default:
      return 0;
  }
}

struct ClassInfo {
  std::uint64_t primitive_bytes = 0;
  std::size_t object_fields = 0;
  std::size_t array_element = 0;  // element size when this is a primitive array class
  std::int64_t super_class = -1;  // index in the class table
};

// What a handle stands for: a string, a class descriptor (its index), or
// anything else.
constexpr std::int64_t kStringHandle = -1;
constexpr std::int64_t kOtherHandle = -2;

class Skipper {
 public:
  explicit Skipper(der::Bytes data) : r_(data) {}

  SealedSkipResult run() {
    if (walk()) status_ = SealedSkip::ok;
    SealedSkipResult r;
    r.status = status_;
    r.length = status_ == SealedSkip::ok ? r_.offset() : 0;
    r.reason = reason_;
    return r;
  }

 private:
  [[nodiscard]] bool walk() {
    static constexpr std::uint8_t kHeader[] = {0xac, 0xed, 0x00, 0x05};
    for (std::uint8_t want : kHeader) {
      std::uint8_t b;
      if (!u8(b)) return false;
      if (b != want) return fail("no Java serialization stream");
    }
    std::uint8_t tag;
    if (!u8(tag)) return false;
    if (tag != kObject) return fail("a top-level element that is not an object");
    if (!u8(tag)) return false;
    if (tag != kClassDesc) return fail("an object without a new class descriptor");
    std::int64_t cls = -1;
    if (!class_chain(cls)) return false;
    handles_.push_back(kOtherHandle);  // the object itself

    // Field values come superclass first; a superclass always sits later in
    // the table than its subclass, so the chain has no loop.
    std::vector<std::int64_t> chain;
    for (std::int64_t c = cls; c >= 0; c = classes_[static_cast<std::size_t>(c)].super_class) chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const ClassInfo info = classes_[static_cast<std::size_t>(*it)];  // a copy: arrays add classes
      if (!skip(info.primitive_bytes)) return false;
      for (std::size_t k = 0; k < info.object_fields; ++k) {
        if (!field_value()) return false;
      }
    }
    return true;
  }

  bool fail(const char* reason) {
    status_ = SealedSkip::unsupported;
    reason_ = reason;
    return false;
  }
  bool truncated() {
    status_ = SealedSkip::truncated;
    return false;
  }

  // Reads that fail only when the input ends.
  [[nodiscard]] bool skip(std::uint64_t n) { return r_.skip(n) || truncated(); }
  [[nodiscard]] bool u8(std::uint8_t& out) { return r_.u8(out) || truncated(); }
  [[nodiscard]] bool u16(std::uint16_t& out) { return r_.u16(out) || truncated(); }
  [[nodiscard]] bool u32(std::uint32_t& out) { return r_.u32(out) || truncated(); }
  [[nodiscard]] bool u64(std::uint64_t& out) { return r_.u64(out) || truncated(); }
  [[nodiscard]] bool utf(der::Bytes& out) { return r_.utf(out) || truncated(); }

  [[nodiscard]] bool reference(std::int64_t& kind) {
    std::uint32_t handle;
    if (!u32(handle)) return false;
    if (handle < kBaseHandle || handle - kBaseHandle >= handles_.size()) return fail("a back-reference to nothing");
    kind = handles_[static_cast<std::size_t>(handle - kBaseHandle)];
    return true;
  }

  // TC_STRING or TC_LONGSTRING (tag already read): a new handle.
  [[nodiscard]] bool string_body(std::uint8_t tag) {
    std::uint64_t n;
    if (tag == kLongString) {
      if (!u64(n)) return false;
    } else {
      std::uint16_t short_length;
      if (!u16(short_length)) return false;
      n = short_length;
    }
    if (!skip(n)) return false;
    handles_.push_back(kStringHandle);
    return true;
  }

  // The class name of an object or array field: a string or a back-reference to one.
  [[nodiscard]] bool type_string() {
    std::uint8_t tag;
    if (!u8(tag)) return false;
    if (tag == kString || tag == kLongString) return string_body(tag);
    std::int64_t kind;
    if (tag != kReference) return fail("a field type name that is not a string");
    if (!reference(kind)) return false;
    return kind == kStringHandle || fail("a field type name that is not a string");
  }

  // A new class descriptor and its superclass chain (the first TC_CLASSDESC
  // already read); cls gets the first one's index.
  [[nodiscard]] bool class_chain(std::int64_t& cls) {
    std::int64_t previous = -1;
    for (;;) {
      der::Bytes name;
      std::uint8_t flags;
      std::uint16_t fields;
      if (!utf(name) || !skip(8)) return false;  // name, serialVersionUID
      const auto index = static_cast<std::int64_t>(classes_.size());
      handles_.push_back(index);
      if (!u8(flags)) return false;
      if (flags != kSerializable) return fail("a class with custom serialization");
      ClassInfo info;
      if (!u16(fields)) return false;
      for (std::uint16_t f = 0; f < fields; ++f) {
        std::uint8_t code;
        der::Bytes field_name;
        if (!u8(code) || !utf(field_name)) return false;
        if (code == '[' || code == 'L') {
          ++info.object_fields;
          if (!type_string()) return false;
        } else if (const std::size_t size = primitive_size(code)) {
          info.primitive_bytes += size;
        } else {
          return fail("an unknown field type");
        }
      }
      if (name.size() == 2 && name[0] == '[') info.array_element = primitive_size(name[1]);
      classes_.push_back(info);
      if (previous >= 0) {
        classes_[static_cast<std::size_t>(previous)].super_class = index;
      } else {
        cls = index;
      }
      previous = index;

      std::uint8_t tag;
      if (!u8(tag)) return false;
      if (tag != kEndBlockData) return fail("a class annotation");
      if (!u8(tag)) return false;
      if (tag == kNull) return true;
      if (tag != kClassDesc) return fail("a superclass descriptor that is not new");
    }
  }

  [[nodiscard]] bool field_value() {
    std::uint8_t tag;
    if (!u8(tag)) return false;
    std::int64_t kind;
    switch (tag) {
      case kNull:
        return true;
      case kReference:
        return reference(kind);
      case kString:
      case kLongString:
        return string_body(tag);
      case kArray:
        return array();
      case kObject:
        return fail("a nested object");
      default:
        return fail("an element other than a string or a primitive array");
    }
  }

  // TC_ARRAY (already read) of a primitive element type.
  [[nodiscard]] bool array() {
    std::uint8_t tag;
    std::int64_t cls = -1;
    if (!u8(tag)) return false;
    if (tag == kClassDesc) {
      if (!class_chain(cls)) return false;
    } else if (tag == kReference) {
      if (!reference(cls)) return false;
    }
    if (cls < 0) return fail("an array without an array class descriptor");
    const std::size_t element = classes_[static_cast<std::size_t>(cls)].array_element;
    if (element == 0) return fail("an array that is not of a primitive type");
    handles_.push_back(kOtherHandle);
    std::uint32_t count;
    if (!u32(count)) return false;
    if (count > 0x7fffffff) return fail("a negative array length");
    return skip(std::uint64_t{count} * element);
  }

  BigEndianReader r_;
  SealedSkip status_ = SealedSkip::truncated;
  const char* reason_ = "";
  std::vector<std::int64_t> handles_;  // per handle: a class index, kStringHandle or kOtherHandle
  std::vector<ClassInfo> classes_;
};

}  // namespace

SealedSkipResult skip_sealed_object(der::Bytes data) { return Skipper(data).run(); }

}  // namespace brimvale::parse
