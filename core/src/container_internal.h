// The pieces of container reading that work on names and bytes already in
// memory, open to the tests and the fuzz target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/container.h"
#include "brimvale/pfx_import.h"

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
void read_text_or_der(std::span<const std::uint8_t> content, ExtensionGroup group, const std::string& location,
                      FileOutcome& out);

// Tries each password of the list until one opens the container; all the
// attempts draw on one key-derivation budget.
void read_pfx(std::span<const std::uint8_t> content, const std::vector<std::string>& pfx_passwords,
              const std::string& location, FileOutcome& out, PfxBudget budget = {});

}  // namespace brimvale::container
