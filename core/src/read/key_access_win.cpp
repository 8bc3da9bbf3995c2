// Read access of the broad built-in groups, from the file's access list. Only
// allow entries are looked at: a deny entry for the same group (rare on key
// files) is not weighed against them.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include "read/key_access.h"

namespace brimvale {
namespace {

constexpr ACCESS_MASK kRead = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

struct Group {
  WELL_KNOWN_SID_TYPE type;
  const char* name;
};
constexpr Group kGroups[] = {
    {WinWorldSid, "Everyone"},
    {WinBuiltinUsersSid, "Users"},
    {WinAuthenticatedUserSid, "Authenticated Users"},
};

}  // namespace

std::optional<std::string> readable_by_others(const std::filesystem::path::string_type& native,
                                              std::optional<std::uint32_t>) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (dacl == nullptr) {
    out = "Everyone (no access list)";
  } else {
    for (DWORD i = 0; i < dacl->AceCount && !out; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      if ((allowed->Mask & kRead) == 0) continue;
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      for (const Group& g : kGroups) {
        BYTE buffer[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof buffer;
        if (CreateWellKnownSid(g.type, nullptr, buffer, &size) && EqualSid(sid, buffer)) {
          out = std::string(g.name) + " (access list)";
          break;
        }
      }
    }
  }
  LocalFree(sd);
  return out;
}

}  // namespace brimvale
