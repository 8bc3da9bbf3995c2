// Cheap content sniffing for the containers that are recognised by content
// rather than by file name. Each test reads only the first few dozen bytes
// and checks no length against the size of the data, so a truncated
// container is still recognised (and then reported by its reader).
#pragma once

#include <optional>

#include "parse/der.h"

namespace brimvale::parse {

enum class KeystoreFormat { jks, jceks };

// The magic number at the start: FE ED FE ED for JKS, CE CE CE CE for JCEKS.
std::optional<KeystoreFormat> keystore_format(der::Bytes content);

// PFX ::= SEQUENCE { version INTEGER 3, authSafe ContentInfo { data ... } ...}:
// the outer SEQUENCE, the INTEGER 3, the ContentInfo's SEQUENCE and its
// content type data (1.2.840.113549.1.7.1); lengths definite or indefinite.
bool looks_like_pfx(der::Bytes content);

// ContentInfo ::= SEQUENCE { contentType signedData (1.2.840.113549.1.7.2),
// [0] ... }: the SEQUENCE, the content type and the [0] that follows;
// lengths definite (DER) or indefinite (BER).
bool looks_like_pkcs7(der::Bytes content);

}  // namespace brimvale::parse
