/*
 * Drives skip_sealed_object with streams built by the jser helpers. Well-formed sealed-key shapes
 * are followed by trailing junk, every proper prefix of one such key is tried, and each refused
 * shape gets its own stream with padding. An accepted case must report ok with a length equal to
 * its stream alone. Each prefix must report truncated. Each refused case must report unsupported
 * with the exact reason string, so those strings are part of the tested contract.
 */
#include "parse/sealed_object.h"

#include <gtest/gtest.h>

#include <string>

#include "keystore_builder.h"

namespace brimvale::parse {
namespace {

using testing::Bytes;
using testing::cat;
using namespace testing::jser;

// Junk after the object: the skip must stop exactly where the object ends.
const Bytes kAfter = {0x00, 0x00, 0x00, 0x02, 0xff};

TEST(SealedObject, SkipsTheShapesOfASealedKeyExactly) {
  // A class with primitives of every size and an object field, below a
  // superclass with primitives only: values come superclass first, so an
  // order mix-up would read the string header inside the primitives.
  const Bytes base = class_desc({"Base", {field('J', "a"), field('Z', "b")}});
  const Bytes derived = class_desc({"Derived",
                                    {field('I', "c"), field('S', "d"), field('L', "s", string("Ljava/lang/String;"))},
                                    0x02,
                                    end_block(),
                                    base});
  const Bytes primitives_first = stream(object(derived, cat({Bytes(9, 0x74), Bytes(6, 0x74), string("x")})));

  const Bytes ints = class_desc({"[I", {}});
  const Bytes arrays = stream(object(
      class_desc({"Holder", {field('[', "i", string("[I")), field('[', "j", string("[J")), field('[', "k", ref(2))}}),
      cat({array(ints, 3, Bytes(12, 0x75)), array(class_desc({"[J", {}}), 1, Bytes(8, 0)), array(ref(4), 0, {})})));

  // Handles: 0 the class, 1 "[B", 2 "Ljava/lang/String;", 3 the object,
  // 4 the array class, 5 the array, 6 the long string.
  const Bytes sealed_fields =
      class_desc({"javax.crypto.SealedObject",
                  {field('[', "encodedParams", string("[B")), field('[', "encryptedContent", ref(1)),
                   field('L', "paramsAlg", string("Ljava/lang/String;")), field('L', "sealAlg", ref(2))}});
  const Bytes variant = stream(object(sealed_fields, cat({null(), array(class_desc({"[B", {}}), 2, {0x01, 0x02}),
                                                          long_string("PBEWithMD5AndTripleDES"), ref(6)})));

  const struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"the JDK's sealed key", jdk_sealed_key()},
      {"the JDK's sealed key, empty arrays", jdk_sealed_key({}, {})},
      {"null, long string and a back-reference as values", variant},
      {"superclass values first, primitives before objects", primitives_first},
      {"arrays of other primitive types, class by reference", arrays},
  };
  for (const auto& c : cases) {
    const SealedSkipResult r = skip_sealed_object(cat({c.stream, kAfter}));
    EXPECT_EQ(r.status, SealedSkip::ok) << c.name << ": " << r.reason;
    EXPECT_EQ(r.length, c.stream.size()) << c.name;
  }
}

TEST(SealedObject, EveryShorterStreamIsTruncated) {
  // Every prefix, from zero bytes to one short of the whole, must run out before any shape check
  // fails, so none may come back unsupported or ok. The non-empty arrays put length-counted bodies
  // in the stream, so cuts inside those are tried as well.
  const Bytes whole = jdk_sealed_key(Bytes(5, 0x5e), Bytes(3, 0x30));
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(skip_sealed_object(prefix).status, SealedSkip::truncated) << n << " bytes";
  }
}

TEST(SealedObject, RefusesWhatASealedKeyNeverHolds) {
  const auto holder = [](const Bytes& field_desc, const Bytes& value) {
    return stream(object(class_desc({"Holder", {field_desc}}), value));
  };
  const Bytes string_field = field('L', "s", string("Ljava/lang/String;"));
  const Bytes object_field = field('L', "o", string("Ljava/lang/Object;"));
  // In the Holder cases, handles are 0 the class, 1 the type-name string and 2 the object, so
  // ref(9) lies past the table. In the array case ref(1) is the [B string, which gives array() no
  // class index. In the class-name case ref(0) is A's own descriptor rather than a string.
  const struct {
    const char* name;
    Bytes stream;
    std::string reason;
  } cases[] = {
      {"another stream version", cat({{0xac, 0xed, 0x00, 0x04}, object(class_desc({"A", {}}), {})}),
       "no Java serialization stream"},
      {"a string at the top", stream(string("x")), "a top-level element that is not an object"},
      {"an object whose class is a back-reference", stream(object(ref(0), {})),
       "an object without a new class descriptor"},
      {"writeObject data", stream(object(class_desc({"A", {}, 0x03}), end_block())),
       "a class with custom serialization"},
      {"Externalizable", stream(object(class_desc({"A", {}, 0x0c}), end_block())), "a class with custom serialization"},
      {"an enum", stream(object(class_desc({"A", {}, 0x12}), {})), "a class with custom serialization"},
      {"a class annotation", stream(object(class_desc({"A", {}, 0x02, cat({{0x77, 0x01, 0x00}, end_block()})}), {})),
       "a class annotation"},
      {"a superclass by back-reference", stream(object(class_desc({"A", {}, 0x02, end_block(), ref(0)}), {})),
       "a superclass descriptor that is not new"},
      {"an unknown field type", stream(object(class_desc({"A", {field('X', "x")}}), {})), "an unknown field type"},
      {"a field type name that is a class", stream(object(class_desc({"A", {field('L', "x", ref(0))}}), null())),
       "a field type name that is not a string"},
      {"a nested object", holder(object_field, object(class_desc({"B", {}}), {})), "a nested object"},
      {"an enum value", holder(object_field, {0x7e}), "an element other than a string or a primitive array"},
      {"a back-reference past the table", holder(string_field, ref(9)), "a back-reference to nothing"},
      {"an array of objects",
       holder(field('[', "a", string("[Ljava/lang/String;")),
              array(class_desc({"[Ljava.lang.String;", {}}), 1, null())),
       "an array that is not of a primitive type"},
      {"an array whose class is a string", holder(field('[', "a", string("[B")), array(ref(1), 0, {})),
       "an array without an array class descriptor"},
      {"a negative array length", holder(field('[', "a", string("[B")), array(class_desc({"[B", {}}), 0xffffffff, {})),
       "a negative array length"},
  };
  for (const auto& c : cases) {
    // The 64 zero bytes keep the input from ending before the offending element is reached, so
    // each case must fail on its shape rather than report truncated.
    const SealedSkipResult r = skip_sealed_object(cat({c.stream, Bytes(64, 0)}));
    EXPECT_EQ(r.status, SealedSkip::unsupported) << c.name;
    EXPECT_EQ(std::string(r.reason), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace brimvale::parse
