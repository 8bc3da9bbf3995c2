// The secret-key entries of a JCEKS keystore hold a Java-serialized
// SealedObject (the JDK writes com.sun.crypto.provider.SealedObjectForKeyProtector,
// a subclass without fields of its own). The stream carries no length, so the
// only way past it is to follow the serialization grammar. Following all of
// it would mean a general object-graph reader; instead this reads exactly the
// shapes a sealed key takes and refuses the rest:
//   - the stream header AC ED 00 05, then one TC_OBJECT;
//   - its class descriptors (TC_CLASSDESC, the superclass chain ending in
//     TC_NULL) of plain Serializable classes: flags SC_SERIALIZABLE alone (no
//     writeObject data, not Externalizable, not an enum), no class annotation,
//     fields of primitive, array or object type (their type names may be
//     strings or back-references to strings);
//   - the field values, superclass first: primitives, then for each object
//     field TC_NULL, TC_STRING, TC_LONGSTRING, a back-reference, or a TC_ARRAY
//     of a primitive element type (its class descriptor new or a
//     back-reference).
// Every length is checked against the remaining input before it is used, and
// the handle table grows only with what the input holds.
#pragma once

#include <cstddef>

#include "parse/der.h"

namespace brimvale::parse {

enum class SealedSkip { ok, truncated, unsupported };

struct SealedSkipResult {
  SealedSkip status = SealedSkip::unsupported;
  std::size_t length = 0;   // octets of the stream when status is ok
  const char* reason = "";  // what could not be skipped when status is unsupported
};

// Finds the end of the serialized sealed key at the start of data; bytes
// after it are not looked at.
SealedSkipResult skip_sealed_object(der::Bytes data);

}  // namespace brimvale::parse
