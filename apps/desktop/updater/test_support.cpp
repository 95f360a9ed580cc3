/*
 * Builds what the update tests run against: a short-lived certificate authority, loopback HTTP and
 * HTTPS servers, signing keys, signed feeds and small file helpers. A LocalServer given a
 * TestAuthority serves with that authority's certificate, while a client trusts it through the PEM
 * file. Routes are added first, then start() binds the port, and only after that does url() give a
 * usable address. Setup steps checked by require throw when they fail.
 */
#include "updater/test_support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "corb/base64.h"
#include "corb/testing/warm_http_server.h"
#include "signing.h"

namespace corb::updater::testing {
namespace {

// Throws because much of the setup runs in constructors, which have no return value to report
// through.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test setup failed: ") + what);
}

// The caller owns the key and must free it.
EVP_PKEY* newKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  require(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "certificate extension");
  // The certificate stores its own copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
              long serial) {
  X509* cert = X509_new();
  require(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  // Must come before the extensions, because the "hash" key identifier is computed from this key.
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate names itself, so its subject has to be filled in by now.
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (!issuer) {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients match the host they connect to against these names, and url() uses 127.0.0.1.
    addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    // Copied from the issuer's subject key identifier, which the authority branch above adds.
    addExtension(cert, signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers all the fields set above. The call returns the
  // signature's size, or 0 on failure.
  require(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "certificate signature");
  return cert;
}

}  // namespace

TestAuthority::TestAuthority() {
  caKey_ = newKey();
  // The authority signs itself and must exist before the server certificate, which takes its
  // issuer name and signature from it.
  caCert_ = newCert(caKey_, "Corbellane test authority", nullptr, caKey_, 1);
  serverKey_ = newKey();
  serverCert_ = newCert(serverKey_, "127.0.0.1", caCert_, caKey_, 2);
  // A writable array, since mkstemp replaces the X characters in place.
  char path[] = "/tmp/corb-test-ca-XXXXXX";
  int fd = mkstemp(path);
  require(fd >= 0, "authority file");
  FILE* f = fdopen(fd, "w");
  require(f && PEM_write_X509(f, caCert_) == 1, "authority file");
  // Flushes the PEM text and also closes fd, which f took over.
  fclose(f);
  caFile_ = path;
}

TestAuthority::~TestAuthority() {
  std::remove(caFile_.c_str());
  X509_free(serverCert_);
  EVP_PKEY_free(serverKey_);
  X509_free(caCert_);
  EVP_PKEY_free(caKey_);
}

LocalServer::LocalServer(const TestAuthority* tls) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->serverCert(), tls->serverKey());
    scheme_ = "https";
  } else {
    server_ = std::make_unique<httplib::Server>();
    scheme_ = "http";
  }
  require(server_->is_valid(), "server");
}

void LocalServer::start() {
  // Binding before the thread starts means the port is known, and connections can queue, before
  // listening begins.
  port_ = server_->bind_to_any_port("127.0.0.1");
  require(port_ > 0, "server port");
  corb::testing::warmUpHttpServer();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalServer::~LocalServer() {
  // Makes the listening call return so that the join can finish. A server that was never started
  // has no thread to join.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LocalServer::url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

SigningKey::SigningKey() {
  auto pair = release::generateKeyPair();
  require(pair.ok(), "signing key");
  privatePem = pair.value.privateKeyPem;
  publicBase64 = pair.value.publicKeyBase64;
  publicRaw = base64Decode(publicBase64).value;
}

std::string signedFeed(const std::string& manifestJson, const SigningKey& key) {
  // Signs the JSON bytes, not their base64url form, because Parse verifies the decoded bytes. The
  // JSON is not checked, so tests can sign broken manifests.
  auto signature = release::sign(manifestJson, key.privatePem);
  require(signature.ok(), "feed signature");
  return release::encodeFeed(manifestJson, signature.value);
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: the byte 0xAB gives "ab".
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 15];
  }
  return out;
}

void writeFile(const std::string& path, const std::string& bytes, int mode) {
  {
    // The inner block closes the stream, and so writes out its buffer, before the mode is changed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    require(out.good(), "write file");
  }
  // Sets the exact bits, which the process's umask would otherwise reduce at creation.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

int permissions(const std::string& path) {
  struct stat st {};
  // Follows links, unlike exists(). No real mode is -1, so it can mark a failed lookup.
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

}  // namespace corb::updater::testing
