// PKCS#12 import over OpenSSL. Certificate bags are taken; key bags only when
// the caller asks for the public keys, and then each key is decrypted into
// libcrypto's own structures (which clear it when freed), its public key
// taken and the key freed at once.
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/openssl_init.h"
#include "brimvale/base/text.h"
#include "brimvale/read/pfx_import.h"
#include "read/private_keys.h"

namespace brimvale {
namespace {

// Nesting allowed for safeContents bags inside one another.
constexpr int kMaxBagDepth = 8;

using Certs = std::vector<std::vector<std::uint8_t>>;

// Where the public keys of the key bags go; null when they are not wanted.
struct Wanted {
  Certs* public_keys = nullptr;
  const char* pass = nullptr;
  int passlen = 0;
};

struct Pkcs12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct AuthsafesFree {
  void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagsFree {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};

// Draws the key derivations of one attempt from the container's budget.
class Budget {
 public:
  explicit Budget(PfxBudget& budget) : budget_(budget) {}

  // False when the iteration count is malformed or the work would exceed the budget.
  bool charge(const ASN1_INTEGER* iter) {
    std::int64_t n = 1;  // an absent count means one iteration
    if (iter != nullptr && ASN1_INTEGER_get_int64(&n, iter) != 1) return false;
    if (n < 1 || n > budget_.iterations_left) return false;
    budget_.iterations_left -= n;
    return true;
  }

 private:
  PfxBudget& budget_;
};

// The iteration count of a PBE algorithm, charged to the budget. Only PKCS#12
// PBE and PBES2 with PBKDF2 are accepted.
bool charge_algorithm(const X509_ALGOR* alg, Budget& budget) {
  if (alg == nullptr || alg->parameter == nullptr) return false;
  if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) {
    PBEPARAM* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter));
    if (pbe == nullptr) return false;
    const bool ok = budget.charge(pbe->iter);
    PBEPARAM_free(pbe);
    return ok;
  }
  PBE2PARAM* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
  if (pbe2 == nullptr) return false;
  bool ok = false;
  if (pbe2->keyfunc != nullptr && OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_pbkdf2 &&
      pbe2->keyfunc->parameter != nullptr) {
    PBKDF2PARAM* kdf =
        static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter));
    if (kdf != nullptr) {
      ok = budget.charge(kdf->iter);
      PBKDF2PARAM_free(kdf);
    }
  }
  PBE2PARAM_free(pbe2);
  return ok;
}

// The iteration count of an encrypted bag's PBE, charged to the budget.
bool charge_encryption(const PKCS7* p7, Budget& budget) {
  if (p7->d.encrypted == nullptr || p7->d.encrypted->enc_data == nullptr) return false;
  return charge_algorithm(p7->d.encrypted->enc_data->algorithm, budget);
}

// The subjectPublicKey bits of a key bag's key, added to wanted. A key that
// cannot be decrypted or read is passed over: the certificates still count.
void add_public_key(const PKCS12_SAFEBAG* bag, bool shrouded, Budget& budget, const Wanted& wanted) {
  EVP_PKEY* key = nullptr;
  if (shrouded) {
    const X509_ALGOR* alg = nullptr;
    X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
    if (!charge_algorithm(alg, budget)) return;
    PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, wanted.pass, wanted.passlen);
    if (p8 == nullptr) return;
    key = EVP_PKCS82PKEY(p8);
    PKCS8_PRIV_KEY_INFO_free(p8);  // clears the key octets
  } else if (const PKCS8_PRIV_KEY_INFO* inside = PKCS12_SAFEBAG_get0_p8inf(bag)) {
    key = EVP_PKCS82PKEY(inside);  // the bag keeps its own, freed with the container
  }
  if (key == nullptr) return;
  unsigned char* spki = nullptr;
  const int n = i2d_PUBKEY(key, &spki);
  EVP_PKEY_free(key);
  if (n <= 0) return;
  if (auto bits = keys::spki_bits(std::span<const std::uint8_t>(spki, static_cast<std::size_t>(n)))) {
    wanted.public_keys->push_back(std::move(*bits));
  }
  OPENSSL_free(spki);
}

// Steps into the next element at p, which must carry the given tag and
// class, and returns its contents; p moves past the element.
bool enter(const unsigned char*& p, const unsigned char* end, int tag, int cls, const unsigned char*& content,
           long& length) {
  const unsigned char* q = p;
  int got_tag = 0, got_class = 0;
  const int r = ASN1_get_object(&q, &length, &got_tag, &got_class, end - p);
  if ((r & 0x80) != 0 || (r & 0x01) != 0 || got_tag != tag || got_class != cls) return false;
  content = q;
  p = q + length;
  return true;
}

// The certificate's bytes exactly as stored: SafeBag { bagId, [0] CertBag {
// certId, [0] OCTET STRING } }. OpenSSL keeps the octet string as it was read,
// so encoding the bag again and walking it yields the original DER.
bool cert_bag_der(const PKCS12_SAFEBAG* bag, std::vector<std::uint8_t>& der) {
  unsigned char* buf = nullptr;
  const int n = i2d_PKCS12_SAFEBAG(bag, &buf);
  if (n <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buf, [](unsigned char* b) { OPENSSL_free(b); });
  const unsigned char* p = buf;
  const unsigned char* end = buf + n;
  const unsigned char* c = nullptr;
  long len = 0;
  if (!enter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, c, len)) return false;
  p = c, end = c + len;
  if (!enter(p, end, V_ASN1_OBJECT, V_ASN1_UNIVERSAL, c, len)) return false;
  if (!enter(p, end, 0, V_ASN1_CONTEXT_SPECIFIC, c, len)) return false;
  p = c, end = c + len;
  if (!enter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, c, len)) return false;
  p = c, end = c + len;
  if (!enter(p, end, V_ASN1_OBJECT, V_ASN1_UNIVERSAL, c, len)) return false;
  if (!enter(p, end, 0, V_ASN1_CONTEXT_SPECIFIC, c, len)) return false;
  p = c, end = c + len;
  if (!enter(p, end, V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL, c, len)) return false;
  der.assign(c, c + len);
  return true;
}

bool collect_bags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth, Certs& out, Budget& budget, const Wanted& wanted) {
  if (depth > kMaxBagDepth) return false;
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_certBag:
        if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
          std::vector<std::uint8_t> der;
          if (!cert_bag_der(bag, der)) return false;
          out.push_back(std::move(der));
        }
        break;
      case NID_safeContentsBag:
        if (!collect_bags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1, out, budget, wanted)) return false;
        break;
      case NID_keyBag:
      case NID_pkcs8ShroudedKeyBag:
        if (wanted.public_keys != nullptr) {
          add_public_key(bag, PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag, budget, wanted);
        }
        break;
      default:  // CRLs, secrets: not ours to look at
        break;
    }
  }
  return true;
}

// Every certificate of the container, decrypting encrypted bags with pass.
bool collect(PKCS12* p12, const char* pass, int passlen, Budget& budget, Certs& out, Certs* public_keys) {
  const Wanted wanted{public_keys, pass, passlen};
  std::unique_ptr<STACK_OF(PKCS7), AuthsafesFree> asafes(PKCS12_unpack_authsafes(p12));
  if (!asafes) return false;
  for (int i = 0; i < sk_PKCS7_num(asafes.get()); ++i) {
    PKCS7* p7 = sk_PKCS7_value(asafes.get(), i);
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree> bags;
    switch (OBJ_obj2nid(p7->type)) {
      case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(p7));
        break;
      case NID_pkcs7_encrypted:
        if (!charge_encryption(p7, budget)) return false;
        bags.reset(PKCS12_unpack_p7encdata(p7, pass, passlen));
        break;
      default:  // enveloped (public-key privacy mode): nothing a password opens
        continue;
    }
    if (!bags || !collect_bags(bags.get(), 0, out, budget, wanted)) return false;
  }
  return true;
}

std::optional<Certs> import(std::span<const std::uint8_t> data, const std::string& pass, PfxBudget& container_budget,
                            Certs* public_keys) {
  if (data.size() > static_cast<std::size_t>(LONG_MAX) || pass.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  const unsigned char* p = data.data();
  std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(data.size())));
  if (!p12) return std::nullopt;

  // OpenSSL hands the password to the PKCS#12 key derivation as a BMPString
  // with its terminating zero; an empty password may instead have been taken
  // as no password at all (an empty BMPString). Both forms are tried for it,
  // as OpenSSL's own tool does. PBKDF2 sees no difference between the two.
  struct Form {
    const char* pass;
    int len;
  };
  std::vector<Form> forms;
  if (pass.empty()) forms.push_back({nullptr, 0});
  forms.push_back({pass.c_str(), static_cast<int>(pass.size())});

  Budget budget(container_budget);
  if (PKCS12_mac_present(p12.get())) {
    // The MAC decides: a wrong password fails it, and the form that passes
    // is the one the bags were encrypted with.
    const ASN1_INTEGER* iter = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12.get());
    const Form* verified = nullptr;
    for (const Form& f : forms) {
      if (!budget.charge(iter)) return std::nullopt;
      if (PKCS12_verify_mac(p12.get(), f.pass, f.len) == 1) {
        verified = &f;
        break;
      }
    }
    if (verified == nullptr) return std::nullopt;
    Certs certs;
    if (!collect(p12.get(), verified->pass, verified->len, budget, certs, public_keys)) return std::nullopt;
    return certs;
  }

  // No MAC: the password is proven only by decrypting every encrypted bag
  // (padding check, then the bags must parse as DER), so a wrong one fails.
  for (const Form& f : forms) {
    Certs certs;
    if (public_keys != nullptr) public_keys->clear();  // what a failed form found
    if (collect(p12.get(), f.pass, f.len, budget, certs, public_keys)) return certs;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::vector<std::uint8_t>>> pfx_import(std::span<const std::uint8_t> data,
                                                                 const std::u16string& password, PfxBudget& budget) {
  return pfx_import(data, password, budget, nullptr);
}

std::optional<std::vector<std::vector<std::uint8_t>>> pfx_import(std::span<const std::uint8_t> data,
                                                                 const std::u16string& password, PfxBudget& budget,
                                                                 std::vector<std::vector<std::uint8_t>>* public_keys) {
  ensure_openssl_providers();
  std::string pass = utf16_to_utf8(std::u16string_view(password));
  std::optional<Certs> certs = import(data, pass, budget, public_keys);
  if (!certs && public_keys != nullptr) public_keys->clear();
  OPENSSL_cleanse(pass.data(), pass.size());
  // Failed attempts leave errors on this thread's queue; none is of interest.
  ERR_clear_error();
  return certs;
}

}  // namespace brimvale
