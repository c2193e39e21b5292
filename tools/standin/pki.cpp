/*
 * Makes or reuses a local CA and a server certificate signed by it. ensure_certificates first
 * checks whether the stored server certificate and key can still be used. Otherwise it generates
 * two P-256 keys, has make_cert build the self-signed CA and then the server certificate, and
 * writes the server key, server certificate and CA certificate. OpenSSL objects and files are held
 * in unique_ptr with their release functions, so every early return frees them.
 */
#include "standin/pki.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace nuvek::standin {
namespace {

namespace fs = std::filesystem;

struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeCert {
  void operator()(X509* c) const { X509_free(c); }
};
struct CloseFile {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Cert = std::unique_ptr<X509, FreeCert>;
using File = std::unique_ptr<FILE, CloseFile>;

// Seconds in a day, used both for validity periods and for the one-day margin in reusable.
constexpr long day = 24L * 3600;

bool add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  // Builds the extension from configuration text in the context of `ctx`. X509_add_ext stores its
  // own copy, so the built extension is freed in either case.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A CA certificate when `issuer` is null, else a server certificate that it signs.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, long valid_days, X509* issuer,
               EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509* c = cert.get();
  // The value is zero-based, so 2 makes an X.509 v3 certificate, which extensions need.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Starts validity an hour back so a client whose clock runs slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), valid_days * day);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  bool ca = issuer == nullptr;
  // A CA is self-issued, so its issuer name is its own subject.
  X509_set_issuer_name(c, ca ? name : X509_get_subject_name(issuer));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer in the context supplies the authority key identifier. For the CA itself, the
  // certificate is its own issuer.
  X509V3_set_ctx(&ctx, ca ? c : issuer, c, nullptr, nullptr, 0);
  bool ok = add_extension(c, &ctx, NID_subject_key_identifier, "hash");
  if (ca) {
    ok = ok && add_extension(c, &ctx, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(c, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // "keyid:always" copies the issuer's subject key identifier, which is why the CA also gets
    // one.
    ok = ok && add_extension(c, &ctx, NID_authority_key_identifier, "keyid:always") &&
         add_extension(c, &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(c, &ctx, NID_key_usage, "critical,digitalSignature") &&
         add_extension(c, &ctx, NID_ext_key_usage, "serverAuth") &&
         add_extension(c, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Any failed extension or signature returns null, and the half-built certificate is freed.
  if (!ok || X509_sign(c, ca ? key : issuer_key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

Status write_cert(const fs::path& path, X509* cert) {
  File f(std::fopen(path.c_str(), "wb"));
  // The flush is checked because the fclose run by the release function ignores its result.
  if (!f || PEM_write_X509(f.get(), cert) != 1 || std::fflush(f.get()) != 0) {
    return fail("cannot write " + path.string());
  }
  return {};
}

Status write_key(const fs::path& path, EVP_PKEY* key) {
  // Mode 0600 only applies when the file is created, hence the fchmod that follows.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write " + path.string() + ": " + std::strerror(errno));
  // An older file may have been made with wider permissions.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return fail("cannot restrict " + path.string() + ": " + std::strerror(errno));
  }
  // On success the FILE owns the descriptor and closing it closes the descriptor; on failure the
  // descriptor is closed by hand.
  File f(::fdopen(fd, "wb"));
  if (!f) {
    ::close(fd);
    return fail("cannot write " + path.string());
  }
  // The key is written without a passphrase, so the server can load it unattended.
  if (PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      std::fflush(f.get()) != 0) {
    return fail("cannot write " + path.string());
  }
  return {};
}

// The stored server certificate, when it and its key are readable, belong together and are
// valid for at least another day.
bool reusable(const Certificates& c) {
  std::error_code ec;
  // The CA file only has to exist; it is not read.
  if (!fs::exists(c.ca_file, ec)) return false;
  File cert_file(std::fopen(c.cert_file.c_str(), "rb"));
  File key_file(std::fopen(c.key_file.c_str(), "rb"));
  if (!cert_file || !key_file) return false;
  Cert cert(PEM_read_X509(cert_file.get(), nullptr, nullptr, nullptr));
  Key key(PEM_read_PrivateKey(key_file.get(), nullptr, nullptr, nullptr));
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) return false;
  // A certificate that expires within a day counts as expired, so a new one is made before it
  // lapses.
  time_t tomorrow = std::time(nullptr) + day;
  return X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) > 0;
}

}  // namespace

Result<Certificates> ensure_certificates(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
  // The file names are fixed, so a later start finds the same files.
  Certificates c{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  if (reusable(c)) return c;

  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return fail("cannot make keys");
  // Serial numbers must differ between generations, or a client may confuse the two.
  long serial = static_cast<long>(std::time(nullptr)) * 2;
  // The CA is valid for 3650 days and the server certificate for 825 days.
  Cert ca = make_cert(ca_key.get(), "nuvek stand-in service CA", serial, 3650, nullptr, nullptr);
  if (!ca) return fail("cannot make the CA certificate");
  Cert server = make_cert(server_key.get(), "127.0.0.1", serial + 1, 825, ca.get(), ca_key.get());
  if (!server) return fail("cannot make the server certificate");
  // The files are written in order: server key, server certificate, CA certificate. The first
  // failure stops the writing.
  if (auto s = write_key(c.key_file, server_key.get()); !s) return fail(s.error());
  if (auto s = write_cert(c.cert_file, server.get()); !s) return fail(s.error());
  if (auto s = write_cert(c.ca_file, ca.get()); !s) return fail(s.error());
  return c;
}

}  // namespace nuvek::standin
