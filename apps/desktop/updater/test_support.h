// Test fixtures for the update code: a certificate authority made at run time, HTTP and HTTPS
// servers on 127.0.0.1, temporary folders and signed feeds.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "corb/testing/temp_dir.h"

namespace corb::updater::testing {

using corb::testing::readFile;
using corb::testing::TempDir;

// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost
// signed by it. The authority's certificate is written to a PEM file for the client to trust.
class TestAuthority {
 public:
  TestAuthority();
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::string& caFile() const { return caFile_; }
  X509* serverCert() const { return serverCert_; }
  EVP_PKEY* serverKey() const { return serverKey_; }

 private:
  EVP_PKEY* caKey_ = nullptr;
  X509* caCert_ = nullptr;
  EVP_PKEY* serverKey_ = nullptr;
  X509* serverCert_ = nullptr;
  std::string caFile_;
};

// An httplib server (plain, or TLS with the given authority's certificate) on a free loopback
// port, listening on a thread of its own until destroyed.
class LocalServer {
 public:
  explicit LocalServer(const TestAuthority* tls = nullptr);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& routes() { return *server_; }
  void start();
  std::string url(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

// One Ed25519 key pair for signing test feeds.
struct SigningKey {
  SigningKey();
  std::string privatePem;
  std::string publicBase64;
  std::string publicRaw;  // 32 bytes
};

// A feed of `manifestJson` signed with `key`.
std::string signedFeed(const std::string& manifestJson, const SigningKey& key);

std::string sha256Hex(const std::string& bytes);
void writeFile(const std::string& path, const std::string& bytes, int mode = 0644);
bool exists(const std::string& path);
int permissions(const std::string& path);  // the 0777 bits

}  // namespace corb::updater::testing
