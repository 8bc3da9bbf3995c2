// Certificates embedded in configuration text, read with all_formats: a
// fixture tree of the files that hold them in the field, and hostile ones.
#include "read/embedded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "brimvale/base/text.h"
#include "brimvale/read/container.h"
#include "temp_tree.h"
#include "test_certs.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using testing::to_pem;

std::string pem_of(const std::string& cn) {
  testing::CertSpec s;
  s.subject = {{"2.5.4.3", cn}};
  return to_pem(testing::make_cert(s));
}

std::string b64(std::string_view text) {
  return testing::to_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Lines of 76 symbols after `indent`.
std::string folded(std::string_view symbols, std::string_view indent) {
  std::string out;
  for (std::size_t p = 0; p < symbols.size(); p += 76) {
    out += indent;
    out += symbols.substr(p, 76);
    out += '\n';
  }
  return out;
}

// Each line of text after `indent`.
std::string indented(std::string_view text, std::string_view indent) {
  std::string out;
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t end = std::min(text.find('\n', p), text.size() - 1) + 1;
    out += indent;
    out += text.substr(p, end - p);
    p = end;
  }
  return out;
}

std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

const std::string kKey =
    "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu\n"
    "-----END RSA PRIVATE KEY-----\n";
const std::string kNotParsed = "has an embedded certificate that did not parse: not a valid X.509 certificate";

std::vector<std::string> sorted_names(const FileOutcome& out) {
  std::vector<std::string> names;
  for (const auto& [record, where] : out.certs) names.push_back(record.common_name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> details(const FileOutcome& out) {
  std::vector<std::string> got;
  for (const Finding& f : out.findings) {
    EXPECT_EQ(f.kind, FindingKind::unreadable);
    EXPECT_EQ(f.severity, Severity::info);
    got.push_back(f.detail);
  }
  return got;
}

TEST(ContainerEmbedded, ConfigurationFilesAndHostileText) {
  const std::string ca = pem_of("ca.cluster.example"), admin = pem_of("admin.cluster.example"),
                    kubelet = pem_of("kubelet.cluster.example"), leaf = pem_of("shop.example"),
                    web = pem_of("web.example"), literal = pem_of("literal.example"), tf = pem_of("tf.example");
  std::vector<std::uint8_t> cut = testing::make_cert({});
  cut.resize(cut.size() - 100);
  const std::string truncated = to_pem(cut);

  const std::string kubeconfig =
      "apiVersion: v1\nkind: Config\nclusters:\n- cluster:\n"
      "    certificate-authority-data: " +
      b64(ca) +
      "\n"
      "    server: https://10.0.0.1:6443\n  name: prod\n"
      "users:\n- name: admin\n  user:\n"
      "    client-certificate-data: " +
      b64(admin) +
      "\n"
      "    client-key-data: " +
      b64(kKey) +
      "\n"
      "- name: kubelet\n  user:\n"
      "    client-certificate-data: " +
      b64(kubelet) +
      "\n"
      "    client-key-data: " +
      b64(kKey) + "\n";
  const std::string secret =
      "apiVersion: v1\nkind: Secret\nmetadata:\n  name: shop-tls\ntype: kubernetes.io/tls\n"
      "data:\n  tls.crt: " +
      b64(leaf + ca) + "\n  tls.key: " + b64(kKey) +
      "\n"
      "  ca.crt: " +
      b64(ca) + "\n";
  const std::string values = "ingress:\n  tls:\n    certificate: |\n" + folded(b64(web), "      ") +
                             "    caBundle: |\n" + indented(literal, "      ") + "replicas: 2\n";
  const std::string state =
      "{\"version\": 4, \"resources\": [{\"type\": \"tls_self_signed_cert\", \"instances\": "
      "[{\"attributes\": {\"cert_pem\": \"" +
      json_escaped(tf) + "\", \"id\": \"1\"}}]}]}\n";
  const std::string prose =
      "# Certificates in this repository\n\nKubernetes stores them Base64-encoded, so a value starts with\n"
      "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t... and a JSON string with -----BEGIN CERTIFICATE-----\\n.\n"
      "Paste the whole block, from -----BEGIN CERTIFICATE----- to -----END CERTIFICATE-----, into the form.\n";

  // Hostile text: megabytes of values that start like a certificate, one
  // that runs on, a string that never ends, nesting thousands deep.
  std::mt19937 rng(3);
  const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string garbage, one_value = "blob: ", deep, endless = "{\"cert\": \"-----BEGIN CERTIFICATE-----\\n";
  while (garbage.size() < (8u << 20)) {
    garbage += "  key: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t";
    for (int i = 0; i < 200; ++i) garbage += symbols[rng() % 64];
    garbage += "\n";
  }
  while (one_value.size() < (8u << 20)) one_value += "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t";
  while (endless.size() < (8u << 20)) endless += "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\\n";
  std::string indent;
  for (int depth = 0; depth < 2000; ++depth, indent += "  ") deep += indent + "level" + std::to_string(depth) + ":\n";
  deep += indent + "tls.crt: " + b64(pem_of("deep.example")) + "\n";
  // Not text: a NUL byte among the first 8 KiB. After them, the file is text.
  const std::string in_binary = std::string(
                                    "\x7f"
                                    "ELF\0\0",
                                    6) +
                                "tls.crt: " + b64(pem_of("binary.example")) + "\n";
  const std::string late_nul = std::string(9000, 'x') + std::string(1, '\0') + "\ntls.crt: " + b64(web) + "\n";

  struct Case {
    std::string name;
    std::string content;
    std::vector<std::string> on_names;
    std::vector<std::string> on_findings;
    std::vector<std::string> off_names;  // what an ordinary scan finds
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"admin.conf", kubeconfig, {"admin.cluster.example", "ca.cluster.example", "kubelet.cluster.example"}, {}, {}},
      {"shop-tls.yaml", secret, {"ca.cluster.example", "ca.cluster.example", "shop.example"}, {}, {}},
      {"values.yaml", values, {"literal.example", "web.example"}, {}, {"literal.example"}},
      {"terraform.tfstate", state, {"tf.example"}, {}, {}},
      {"README.md", prose, {}, {}, {}},
      {"cut.yaml", "data:\n  tls.crt: " + b64(truncated) + "\n", {}, {kNotParsed}, {}},
      {"cut.json", "[\"" + json_escaped(truncated) + "\", \"" + json_escaped(truncated) + "\"]", {}, {kNotParsed}, {}},
      {"cut-and-whole.yaml", "tls.crt: " + b64(truncated + leaf) + "\n", {"shop.example"}, {kNotParsed}, {}},
      {"garbage.yaml", garbage, {}, {}, {}},
      {"one-value.txt", one_value, {}, {}, {}},
      {"endless.json", endless, {}, {}, {}},
      {"deep.yaml", deep, {"deep.example"}, {}, {}},
      {"program.bin", in_binary, {}, {}, {}},
      {"log.txt", late_nul, {"web.example"}, {}, {}},
  };
  // clang-format on
  TempTree t;
  for (const Case& c : cases) {
    const fs::path p = t.write("tree/" + c.name, c.content);
    const FileOutcome on = read_container(p, {}, true);
    EXPECT_EQ(sorted_names(on), c.on_names) << c.name;
    EXPECT_EQ(details(on), c.on_findings) << c.name;
    for (const auto& [record, where] : on.certs) EXPECT_EQ(where, path_display_text(p)) << c.name;
    const FileOutcome off = read_container(p, {}, false);
    EXPECT_EQ(sorted_names(off), c.off_names) << c.name;
  }
}

}  // namespace
}  // namespace brimvale
