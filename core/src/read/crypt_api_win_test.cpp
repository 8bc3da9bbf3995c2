// The CryptoAPI side of PFX import and of the system stores, against a stand-in
// for crypt32 that records every call and counts every reference, so that the
// order of calls, their arguments and the release of every handle can be
// checked (wine's crypt32 cannot show these).
#ifdef _WIN32

#include "read/crypt_api_win.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/read/container.h"
#include "brimvale/read/pfx_import.h"
#include "brimvale/read/stores.h"
#include "brimvale/read/summary.h"
#include "brimvale/scan/scan.h"
#include "temp_tree.h"
#include "test_certs.h"

namespace brimvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct FakeCert {
  CERT_CONTEXT context{};
  std::size_t index = 0;
  int references = 0;
};

struct FakeStore {
  std::string label;  // "CurrentUser\My", "pfx"
  std::vector<Bytes> encodings;
  std::vector<std::unique_ptr<FakeCert>> certs;
  bool closed = false;
};

// The one stand-in in use; the functions of the table below reach it here.
struct FakeCrypt {
  std::map<std::string, std::vector<Bytes>> stores;  // openable system stores by label
  std::vector<std::string> opens;                    // every CertOpenStore call, described
  std::u16string right_password;
  std::vector<Bytes> pfx_content;
  std::vector<std::u16string> passwords_tried;
  std::vector<const BYTE*> blobs;
  std::vector<DWORD> blob_sizes;
  std::vector<std::unique_ptr<FakeStore>> handed_out;
  std::map<PCCERT_CONTEXT, FakeCert*> contexts;
  bool duplicate_fails = false;

  HCERTSTORE make_store(std::string label, std::vector<Bytes> encodings) {
    auto s = std::make_unique<FakeStore>();
    s->label = std::move(label);
    s->encodings = std::move(encodings);
    for (std::size_t i = 0; i < s->encodings.size(); ++i) {
      auto c = std::make_unique<FakeCert>();
      c->index = i;
      c->context.dwCertEncodingType = X509_ASN_ENCODING;
      c->context.pbCertEncoded = s->encodings[i].empty() ? nullptr : s->encodings[i].data();
      c->context.cbCertEncoded = static_cast<DWORD>(s->encodings[i].size());
      c->context.hCertStore = s.get();
      contexts[&c->context] = c.get();
      s->certs.push_back(std::move(c));
    }
    handed_out.push_back(std::move(s));
    return handed_out.back().get();
  }

  FakeCert* known(PCCERT_CONTEXT c) {
    auto it = contexts.find(c);
    return it == contexts.end() ? nullptr : it->second;
  }

  // Every store closed once, every reference given back.
  void expect_all_released() const {
    for (const auto& s : handed_out) {
      EXPECT_TRUE(s->closed) << s->label;
      for (const auto& c : s->certs) EXPECT_EQ(c->references, 0) << s->label << " #" << c->index;
    }
  }
};

FakeCrypt* g_fake = nullptr;

std::string narrow(const wchar_t* w) {
  std::string out;
  for (; *w != 0; ++w) out += static_cast<char>(*w);
  return out;
}

HCERTSTORE WINAPI fake_open_store(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags,
                                  const void* para) {
  const auto provider_number = reinterpret_cast<ULONG_PTR>(provider);
  const std::string name = narrow(static_cast<const wchar_t*>(para));
  g_fake->opens.push_back(std::to_string(provider_number) + " " + std::to_string(encoding) + " " +
                          std::to_string(prov) + " " + std::to_string(flags) + " " + name);
  const char* where = flags == 0x00010000 ? "CurrentUser\\" : flags == 0x00020000 ? "LocalMachine\\" : "?\\";
  const std::string label = where + name;
  auto it = g_fake->stores.find(label);
  if (it == g_fake->stores.end()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return g_fake->make_store(label, it->second);
}

HCERTSTORE WINAPI fake_pfx_import(CRYPT_DATA_BLOB* blob, LPCWSTR password, DWORD flags) {
  EXPECT_EQ(flags, 0u);
  EXPECT_NE(blob, nullptr);
  EXPECT_NE(password, nullptr) << "the empty password is an empty string, never null";
  if (password == nullptr || blob == nullptr) return nullptr;
  g_fake->blobs.push_back(blob->pbData);
  g_fake->blob_sizes.push_back(blob->cbData);
  g_fake->passwords_tried.emplace_back(reinterpret_cast<const char16_t*>(password));
  if (g_fake->passwords_tried.back() != g_fake->right_password) return nullptr;
  return g_fake->make_store("pfx", g_fake->pfx_content);
}

PCCERT_CONTEXT WINAPI fake_enum(HCERTSTORE store, PCCERT_CONTEXT previous) {
  auto* s = static_cast<FakeStore*>(store);
  EXPECT_FALSE(s->closed);
  std::size_t next = 0;
  if (previous != nullptr) {
    FakeCert* p = g_fake->known(previous);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return nullptr;
    EXPECT_GT(p->references, 0) << "previous context already released";
    --p->references;  // the enumeration releases the previous context
    next = p->index + 1;
  }
  if (next >= s->certs.size()) return nullptr;
  ++s->certs[next]->references;
  return &s->certs[next]->context;
}

PCCERT_CONTEXT WINAPI fake_duplicate(PCCERT_CONTEXT c) {
  FakeCert* p = g_fake->known(c);
  EXPECT_NE(p, nullptr);
  if (p == nullptr || g_fake->duplicate_fails) return nullptr;
  ++p->references;
  return c;
}

BOOL WINAPI fake_free(PCCERT_CONTEXT c) {
  if (c == nullptr) return TRUE;
  FakeCert* p = g_fake->known(c);
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return FALSE;
  EXPECT_GT(p->references, 0) << "context released twice";
  --p->references;
  return TRUE;
}

BOOL WINAPI fake_close(HCERTSTORE store, DWORD flags) {
  auto* s = static_cast<FakeStore*>(store);
  EXPECT_EQ(flags, 0u);
  EXPECT_FALSE(s->closed) << s->label << " closed twice";
  s->closed = true;
  return TRUE;
}

constexpr CryptApi kFakeApi{&fake_open_store, &fake_pfx_import, &fake_enum, &fake_duplicate, &fake_free, &fake_close};

class CryptApiTest : public ::testing::Test {
 protected:
  void SetUp() override { g_fake = &fake_; }
  void TearDown() override {
    fake_.expect_all_released();
    g_fake = nullptr;
  }
  FakeCrypt fake_;
  ScopedCryptApi scoped_{kFakeApi};
};

using testing::cert_named;

std::string label_of(const StoreCertificate& c) { return c.location + " " + std::to_string(c.encoded.size()); }

TEST_F(CryptApiTest, StoresOpenedInOrderWithExactArguments) {
  // "10": CERT_STORE_PROV_SYSTEM_W; then encoding 0, no provider, the location flag alone, the name.
  fake_.stores = {{"CurrentUser\\My", {{1}, {2, 2}}}, {"LocalMachine\\Root", {{3, 3, 3}}}, {"CurrentUser\\CA", {{}}}};
  const std::vector<StoreCertificate> got = read_system_stores();
  EXPECT_EQ(fake_.opens, (std::vector<std::string>{"10 0 0 65536 My", "10 0 0 131072 My", "10 0 0 65536 Root",
                                                   "10 0 0 131072 Root", "10 0 0 65536 CA", "10 0 0 131072 CA"}));
  std::vector<std::string> labels;
  for (const auto& c : got) labels.push_back(label_of(c));
  // Stores that cannot be opened are skipped; an empty encoding is still returned.
  EXPECT_EQ(labels, (std::vector<std::string>{"store:CurrentUser\\My 1", "store:CurrentUser\\My 2",
                                              "store:LocalMachine\\Root 3", "store:CurrentUser\\CA 0"}));
  EXPECT_EQ(got[1].encoded, (Bytes{2, 2}));
}

TEST_F(CryptApiTest, EnumerationEndsWhenNoDuplicateComesBack) {
  fake_.stores = {{"CurrentUser\\Root", {{1}, {2}, {3}}}};
  fake_.duplicate_fails = true;
  const std::vector<StoreCertificate> got = read_system_stores();
  ASSERT_EQ(got.size(), 1u);  // rather than restarting from the first certificate forever
  EXPECT_EQ(got[0].encoded, Bytes{1});
}

TEST_F(CryptApiTest, StoreCertificatesMergeAfterFilesInStoreOrder) {
  const Bytes shared = cert_named("shared.example");
  const Bytes broken = {0x30, 0x03, 0x02, 0x01, 0x01};
  fake_.stores = {{"LocalMachine\\Root", {shared}}, {"CurrentUser\\Root", {broken, shared}}};
  testing::TempTree t;
  const auto file = t.write("files/shared.pem", testing::to_pem(shared));
  ScanRequest request;
  request.paths = {t / "files"};
  request.stores = true;
  const ScanResult r = run_scan(request, [](const ScanProgress&) {});
  EXPECT_EQ(r.sources, (std::vector<std::string>{path_display_text(t / "files"), "Windows certificate stores"}));
  ASSERT_EQ(r.certs.size(), 1u);  // the malformed store entry leaves no trace
  EXPECT_EQ(r.certs[0].locations,
            (std::vector<std::string>{path_display_text(file), "store:CurrentUser\\Root", "store:LocalMachine\\Root"}));
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.counts.files_looked_at, 1u);
}

TEST_F(CryptApiTest, PfxPasswordsTriedInOrderUntilOneOpens) {
  const Bytes leaf = cert_named("leaf.example");
  const Bytes ca = cert_named("ca.example");
  fake_.right_password = u"right";
  fake_.pfx_content = {leaf, {0x00}, ca};
  testing::TempTree t;
  const auto file = t.write("id.PFX", Bytes{0x30, 0x80});
  const FileOutcome out = read_container(file, {"wrong", "", "wrong", "right", "never"});
  // The empty password first and once, repeats dropped, nothing after the one that opened it.
  EXPECT_EQ(fake_.passwords_tried, (std::vector<std::u16string>{u"", u"wrong", u"right"}));
  std::vector<std::string> names;
  for (const auto& [record, location] : out.certs) {
    names.push_back(record.common_name);
    EXPECT_EQ(location, path_display_text(file));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"leaf.example", "ca.example"}));  // the bad entry is dropped
  EXPECT_TRUE(out.findings.empty());
}

TEST_F(CryptApiTest, PfxThatNoPasswordOpensIsLocked) {
  fake_.right_password = u"elsewhere";
  testing::TempTree t;
  const auto file = t.write("id.p12", Bytes{0x30, 0x80});
  const FileOutcome out = read_container(file, {"gr\u00fc\u00dfe \U0001F511"});
  EXPECT_EQ(fake_.passwords_tried, (std::vector<std::u16string>{u"", u"gr\u00fc\u00dfe \U0001F511"}));
  EXPECT_TRUE(out.certs.empty());
  Finding locked{Severity::medium, FindingKind::unsupported_container, path_display_text(file),
                 "locked PFX/PKCS#12 \u2014 none of the provided passwords opened it (pass --pfx-password)",
                 std::nullopt};
  locked.reason = FindingReason::locked;
  EXPECT_EQ(out.findings, std::vector<Finding>{locked});
}

TEST_F(CryptApiTest, PfxImportHandsOverTheWholeContent) {
  fake_.right_password = u"";
  fake_.pfx_content = {{7, 7}, {}};
  const Bytes data(1000, 0x42);
  PfxBudget budget;
  auto got = pfx_import(data, u"", budget);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<Bytes>{{7, 7}, {}}));
  EXPECT_FALSE(pfx_import(data, u"x", budget).has_value());
  EXPECT_EQ(fake_.blobs, (std::vector<const BYTE*>{data.data(), data.data()}));
  EXPECT_EQ(fake_.blob_sizes, (std::vector<DWORD>{1000, 1000}));
}

}  // namespace
}  // namespace brimvale

#endif  // _WIN32
