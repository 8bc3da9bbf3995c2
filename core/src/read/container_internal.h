// The pieces of container reading that work on names and bytes already in
// memory, open to the tests and the fuzz target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/read/container.h"
#include "brimvale/read/pfx_import.h"
#include "parse/keystore.h"
#include "parse/pkcs7.h"

namespace brimvale::container {

enum class ExtensionGroup { pfx, keystore, text_der, other };

// The lower-cased text after the last "." of the file name; "" when there is
// none (no dot, ".pem"-style names whose only dot leads, "..").
std::string extension_of(const std::filesystem::path& p);
std::string extension_of_name(const std::filesystem::path::string_type& file_name);

ExtensionGroup group_of(std::string_view lowered_extension);

// The passwords a PFX is tried with: the empty one first, then the given ones
// in order without byte-equal repeats.
std::vector<std::string> pfx_password_list(const std::vector<std::string>& given);

// PEM scan over the content, then the DER fallback when no block decoded and
// the extension is of the text/DER group: the content must start with a
// certificate, and every certificate that directly follows it is read too.
// Adds pairs and findings to out.
// pem: whether the content holds a PEM begin marker (may_hold_pem); without
// one the PEM scan is skipped.
void read_text_or_der(std::span<const std::uint8_t> content, ExtensionGroup group, const std::string& location,
                      FileOutcome& out, bool pem);

// Whether the content holds "-----BEGIN " anywhere. Without it no PEM block of
// any label (certificate, PKCS#7, private key) can be in it, and one search
// for it spares each of theirs on the many files that hold none.
bool may_hold_pem(std::span<const std::uint8_t> content);

// Whether the content is text, for the certificates embedded in text: no NUL
// byte among its first 8 KiB (the rule git and grep go by).
inline constexpr std::size_t kTextProbeBytes = 8192;
bool looks_like_text(std::span<const std::uint8_t> content);

// The containers recognised by content, whatever the file's name: Java
// keystores by their magic number, PKCS#12 and DER PKCS#7 by their outer
// structure, PEM PKCS#7 by a begin marker with one of its labels at the start
// of the text (after white space), or by a block with one of them that
// decodes anywhere in it (after a certificate, below a comment).
enum class ContentKind { none, keystore, pfx, pkcs7_der, pkcs7_pem };
ContentKind content_kind(std::span<const std::uint8_t> content, bool pem = true);
// The same from the first bytes alone (the first 64 are enough): all but the
// PEM blocks that do not start the text.
ContentKind content_kind_by_start(std::span<const std::uint8_t> start);

// .p7b and .p7c: bundle names that, like the certificate extensions, get the
// size limit's finding when the file is too large to be read.
bool bundle_extension(std::string_view lowered_extension);

// Whether the file's first bytes are those of a keystore, PKCS#12 or PKCS#7
// bundle (content_kind_by_start); false when they cannot be read.
bool starts_like_container(const std::filesystem::path::string_type& native);

// A Java keystore's certificates, read without a password; a keystore that
// is truncated or malformed raises "unsupported-container" saying so, in the
// words of keystore_error_text.
std::string keystore_error_text(const parse::KeystoreError& e);
void read_keystore(std::span<const std::uint8_t> content, const std::string& location, FileOutcome& out);

// The certificates of every PKCS#7 / CMS SignedData: the DER content itself,
// or each PEM block with a PKCS#7 label (then the CERTIFICATE blocks of the
// text too). A bundle that does not parse raises "unsupported-container", in
// the words of pkcs7_error_text.
std::string pkcs7_error_text(const parse::Pkcs7Error& e);
void read_pkcs7(std::span<const std::uint8_t> content, bool pem, const std::string& location, FileOutcome& out);

// Tries each password of the list until one opens the container; all the
// attempts draw on one key-derivation budget.
void read_pfx(std::span<const std::uint8_t> content, const std::vector<std::string>& pfx_passwords,
              const std::string& location, FileOutcome& out, PfxBudget budget = {});

}  // namespace brimvale::container
