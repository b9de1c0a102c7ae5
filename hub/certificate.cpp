/*
 * Builds a self-signed TLS certificate with a fresh key, and computes the SHA-256 fingerprint of a
 * certificate read from disk. The certificate is assembled and signed in memory before either file
 * is written, so a failure up to that point leaves existing files alone. Smart pointers own the
 * OpenSSL objects, so an exception midway frees them.
 */
#include "hub/certificate.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/bytes.hpp"
#include "base/random.hpp"
#include "hub/secrets.hpp"

namespace tainik {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Throws when ok is false, so whatever no smart pointer holds must be released before the call;
// writeFile and certificatePin close their FILE first for that reason.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate: ") + what);
}

bool isIpAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

void addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

// Writes through a temp file in the same folder, synced before the rename.
template <typename Write>
void writeFile(const std::filesystem::path& target, mode_t mode, Write&& write) {
  const std::filesystem::path temp = target.string() + ".tmp";
  // O_EXCL below refuses an existing file, so a temp file left by an interrupted run has to go
  // first. The mode also applies only to a file that open creates.
  std::filesystem::remove(temp);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  check(fd >= 0, "cannot create file");
  FILE* f = ::fdopen(fd, "w");
  // A successful fdopen hands fd to the stream, and fclose then closes it; only on failure is it
  // closed here.
  if (f == nullptr) ::close(fd);
  check(f != nullptr, "cannot create file");
  const bool ok = write(f) && std::fflush(f) == 0 && ::fsync(fd) == 0;
  std::fclose(f);
  check(ok, "cannot write file");
  std::filesystem::rename(temp, target);
}

}  // namespace

void makeSelfSignedCertificate(const std::filesystem::path& certFile,
                               const std::filesystem::path& keyFile,
                               const std::vector<std::string>& hosts) {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  CertPtr cert(X509_new());
  check(cert != nullptr, "out of memory");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");

  // A random positive serial, so that two hubs never issue the same name and number.
  Bytes serial = secureRandomBytes(16);
  // With the top bit clear (0xff becomes 0x7f) the DER integer needs no leading zero byte and
  // stays within 16 bytes.
  serial[0] &= 0x7f;
  BnPtr bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  check(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())), "serial");

  // An hour of slack for clients whose clocks run a little behind.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
  // 3650 days plus 3 for leap days, 315,619,200 seconds in all, counted from now and not from
  // notBefore.
  constexpr long kTenYears = 10L * 365 * 24 * 3600 + 3 * 24 * 3600;
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), kTenYears) != nullptr, "validity");
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* cn = reinterpret_cast<const unsigned char*>("tainik-hub");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) == 1, "name");
  check(X509_set_issuer_name(cert.get(), name) == 1, "name");

  std::string san;
  for (const std::string& host : hosts) {
    if (!san.empty()) san += ",";
    san += (isIpAddress(host) ? "IP:" : "DNS:") + host;
  }
  addExtension(cert.get(), NID_subject_alt_name, san);
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  // Signing comes last because the signature covers the fields set above.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  writeFile(keyFile, 0600, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  writeFile(certFile, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
}

std::string certificatePin(const std::filesystem::path& certFile) {
  FILE* f = std::fopen(certFile.c_str(), "r");
  check(f != nullptr, "cannot read certificate");
  CertPtr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  check(cert != nullptr, "not a PEM certificate");
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer, which OPENSSL_free must release. Hashing DER
  // instead of the file's text keeps line breaks and text around the PEM block out of the pin.
  const int size = i2d_X509(cert.get(), &der);
  check(size > 0, "encoding");
  std::string pin = sha256Hex(
      std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size)));
  OPENSSL_free(der);
  return pin;
}

}  // namespace tainik
