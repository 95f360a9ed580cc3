// The update feed and its manifest from a hostile update host. The first input byte picks what
// the rest is:
//   0  a whole feed document, checked against a fixed key (exercises the form checks);
//   1  a manifest, signed here with a test key so that it reaches the manifest reader;
//   2  a manifest read directly;
//   3  a version text;
//   4  an RFC 3339 time, which must read back the same after being written.
#include <cstdint>
#include <string>
#include <string_view>

#include "signing.h"
#include "updater/feed.h"
#include "updater/version.h"

namespace {

const corb::release::KeyPair& keys() {
  static const corb::release::KeyPair* k = [] {
    auto made = corb::release::generateKeyPair();
    if (!made.ok()) abort();
    return new corb::release::KeyPair(made.value);
  }();
  return *k;
}

const std::string& publicKey() {
  static const std::string* key = [] {
    auto raw = corb::updater::PublicKey(keys().publicKeyBase64);
    if (!raw.ok()) abort();
    return new std::string(raw.value);
  }();
  return *key;
}

void checkManifest(const corb::updater::Manifest& m) {
  // A manifest the reader accepted has a usable version and a time that writes back the same.
  if (!corb::updater::ParseVersion(m.version).ok()) abort();
  auto again = corb::updater::Timestamp::parse(m.released.text());
  if (m.released != corb::updater::Timestamp{} && (!again || !(*again == m.released))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto feed = corb::updater::Parse(rest, publicKey());
      if (feed.ok()) checkManifest(feed.value);
      break;
    }
    case 1: {
      auto signature = corb::release::sign(rest, keys().privateKeyPem);
      if (!signature.ok()) abort();
      auto feed =
          corb::updater::Parse(corb::release::encodeFeed(rest, signature.value), publicKey());
      if (feed.ok()) checkManifest(feed.value);
      break;
    }
    case 2:
      (void)corb::updater::readManifest(rest);
      break;
    case 3: {
      auto v = corb::updater::ParseVersion(rest);
      (void)v;
      break;
    }
    case 4: {
      auto t = corb::updater::Timestamp::parse(rest);
      if (t) {
        auto again = corb::updater::Timestamp::parse(t->text());
        if (!again || !(*again == *t)) abort();
      }
      break;
    }
  }
  return 0;
}
