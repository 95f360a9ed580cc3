#include "update.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "updater/launch.h"

namespace corb::desktop {
namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

class Updates final : public UpdateService {
 public:
  explicit Updates(UpdateSettings settings) : settings_(std::move(settings)) {}

  bool Configured() override { return updateClient(settings_).ok(); }

  Result<Json> Check() override {
    auto client = updateClient(settings_);
    if (!client.ok()) return client.err;
    auto checked = client.value.Check(updater::Context::withTimeout(updater::kFeedTimeout));
    // A check that produced an Info replaces the record, even when it also reports an error
    // (an update the installed version is too old to take).
    if (checked.value) {
      std::lock_guard lock(lastCheckMu_);
      lastUpdateCheck_ = checked.value;
    }
    if (checked.err) return checked.err;
    return updater::toJson(*checked.value);
  }

  Error Install(const std::function<void()>& quit) override {
    auto client = updateClient(settings_);
    if (!client.ok()) return client.err;
    std::optional<updater::Info> last;
    {
      std::lock_guard lock(lastCheckMu_);
      last = lastUpdateCheck_;
    }
    if (!last || !last->Available) return fail("check for updates first");
    std::string folder = settings_.downloadFolder.empty() ? updater::defaultDownloadFolder()
                                                          : settings_.downloadFolder;
    auto installer = client.value.Download({}, &*last, folder);
    if (!installer.ok()) return installer.err;
    if (Error err = updater::startDetached(installer.value, reaper_)) return err;
    quit();
    return {};
  }

 private:
  const UpdateSettings settings_;
  // The last check that produced an Info, with its manifest; guarded by its own lock, which is
  // never held across a network operation.
  std::mutex lastCheckMu_;
  std::optional<updater::Info> lastUpdateCheck_;
  // Collects a started installer that ends while the program still runs.
  updater::ChildReaper reaper_;
};

}  // namespace

Result<updater::Client> updateClient(const UpdateSettings& settings) {
  std::string feedURL = envOr("UPDATE_FEED_URL", settings.defaultFeedURL);
  if (feedURL.empty()) return fail(ErrorCode::Unavailable, kUpdatesNotSetUp);
  auto key = updater::PublicKey(envOr("UPDATE_PUBLIC_KEY", settings.defaultPublicKey));
  if (!key.ok()) return key.err;
  updater::Client client{.FeedURL = feedURL, .Pub = key.value, .Current = settings.version};
  client.testing = settings.testing;
  return client;
}

std::shared_ptr<UpdateService> makeUpdateService(const UpdateSettings& settings) {
  return std::make_shared<Updates>(settings);
}

}  // namespace corb::desktop
