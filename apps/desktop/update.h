// The three update methods of App: whether updates are set up, checking the feed, and
// installing a newer version. App forwards to an UpdateService; makeUpdateService gives the
// real one, which reads its settings afresh on every call.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "corb/error.h"
#include "corb/json.h"
#include "updater/client.h"

namespace corb::desktop {

inline constexpr const char* kUpdatesNotSetUp = "updates are not set up for this installation";

struct UpdateSettings {
  std::string version;           // the installed version
  std::string defaultFeedURL;    // used when UPDATE_FEED_URL is unset or empty
  std::string defaultPublicKey;  // used when UPDATE_PUBLIC_KEY is unset or empty

  // Tests only; the program leaves them as they are.
  updater::TestSettings testing;
  std::string downloadFolder;  // empty: "corbellane-update" in the temporary folder
};

class UpdateService {
 public:
  virtual ~UpdateService() = default;

  virtual bool Configured() = 0;
  // The update information for the interface, as a JSON object.
  virtual Result<Json> Check() = 0;
  // Downloads, verifies and starts the installer; on success calls quit to end the program.
  virtual Error Install(const std::function<void()>& quit) = 0;
};

std::shared_ptr<UpdateService> makeUpdateService(const UpdateSettings& settings);

// The update client of the current settings: UPDATE_FEED_URL and UPDATE_PUBLIC_KEY when
// non-empty, else the build's defaults.
Result<updater::Client> updateClient(const UpdateSettings& settings);

}  // namespace corb::desktop
