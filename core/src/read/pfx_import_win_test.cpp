// The system's PKCS#12 import on containers made by tools/make_pfx_fixtures.sh.
// Which certificates come out differs between Windows (all of them) and wine
// (the key's chain only), so the checks are: the leaf is there and nothing
// foreign is.
#ifdef _WIN32

#include <windows.h>
// windows.h first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brimvale/read/container.h"
#include "brimvale/read/pfx_import.h"

namespace brimvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fixture(const std::string& name) {
  std::ifstream f(std::filesystem::path(BRIMVALE_TESTDATA) / "pfx" / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One attempt with a budget of its own.
std::optional<std::vector<Bytes>> import_once(const Bytes& data, const std::u16string& password) {
  PfxBudget budget;
  return pfx_import(data, password, budget);
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(PfxImportWin, OpensWithTheRightPasswordOnly) {
  const Bytes leaf = fixture("leaf.der");
  const std::vector<Bytes> known{leaf, fixture("ca.der"), fixture("unrelated.der")};
  ASSERT_FALSE(leaf.empty()) << "fixtures missing";
  struct Case {
    const char* file;
    std::u16string right;
    std::u16string wrong;
  } cases[] = {
      {"aes.pfx", u"aes-pw", u"AES-PW"},
      {"legacy.pfx", u"legacy-pw", u"legacy-pw "},
      {"empty.p12", u"", u"x"},
      {"unicode.pfx", u"Gr\u00fc\u00dfe \u6f22", u"Grusse \u6f22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // wine does not open a container whose password is not ASCII with that
    // password (it passes it on in another encoding than the one OpenSSL used
    // to make it); Windows must.
    if (under_wine() && std::string(c.file) == "unicode.pfx") continue;
    const Bytes data = fixture(c.file);
    auto certs = import_once(data, c.right);
    ASSERT_TRUE(certs.has_value());
    EXPECT_NE(std::find(certs->begin(), certs->end(), leaf), certs->end());
    for (const Bytes& der : *certs) EXPECT_NE(std::find(known.begin(), known.end(), der), known.end());
    EXPECT_FALSE(import_once(data, c.wrong).has_value());
  }
}

TEST(PfxImportWin, NonContainersDoNotOpen) {
  const Bytes aes = fixture("aes.pfx");
  const Bytes truncated(aes.begin(), aes.begin() + static_cast<std::ptrdiff_t>(aes.size() / 2));
  const Bytes pem_text = {'-', '-', '-', '-', '-', 'B', 'E', 'G', 'I', 'N', ' '};
  for (const Bytes& data : {Bytes{}, Bytes{0x30, 0x00}, truncated, fixture("leaf.der"), pem_text}) {
    EXPECT_FALSE(import_once(data, u"").has_value());
    EXPECT_FALSE(import_once(data, u"aes-pw").has_value());
  }
}

TEST(PfxImportWin, ContainerReadingThroughTheSystem) {
  const auto path = std::filesystem::path(BRIMVALE_TESTDATA) / "pfx" / "aes.pfx";
  const FileOutcome opened = read_container(path, {"nope", "aes-pw"});
  EXPECT_TRUE(opened.findings.empty());
  std::vector<std::string> names;
  for (const auto& [record, location] : opened.certs) names.push_back(record.common_name);
  EXPECT_NE(std::find(names.begin(), names.end(), "leaf.fixture.example"), names.end());

  const FileOutcome locked = read_container(path, {"nope"});
  EXPECT_TRUE(locked.certs.empty());
  ASSERT_EQ(locked.findings.size(), 1u);
  EXPECT_EQ(locked.findings[0].kind, FindingKind::unsupported_container);
  EXPECT_EQ(locked.findings[0].severity, Severity::medium);
}

}  // namespace
}  // namespace brimvale

#endif  // _WIN32
