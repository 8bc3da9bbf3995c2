/*
 * Names severities and looks up finding kinds by name through the kFindingKinds table, which a
 * compile-time check keeps in the order of FindingKind.
 */
#include "brimvale/base/finding_kinds.h"

namespace brimvale {

namespace {

// finding_kind_info indexes the table by the enum.
constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < kFindingKinds.size(); ++i) {
    if (static_cast<std::size_t>(kFindingKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(in_enum_order(), "kFindingKinds lists the kinds in the order of FindingKind");

}  // namespace

const char* severity_name(Severity s) {
  switch (s) {
    case Severity::high:
      return "high";
    case Severity::medium:
      return "medium";
    case Severity::info:
      return "info";
  }
  // This is reached only for a value outside the listed enumerators, which still gets a name.
  return "info";
}

std::optional<FindingKind> finding_kind_named(std::string_view name) {
  // The search is a linear scan with exact, case-sensitive comparison, so "Expired" or an empty
  // name gives nullopt.
  for (const FindingKindInfo& k : kFindingKinds) {
    if (k.name == name) return k.kind;
  }
  return std::nullopt;
}

}  // namespace brimvale
