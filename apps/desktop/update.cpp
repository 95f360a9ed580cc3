#include "update.h"

namespace corb::desktop {
namespace {

// Stands in until the installation has a feed and a signing key to check it with.
class UpdatesNotSetUp final : public UpdateService {
 public:
  bool Configured() override { return false; }
  Result<Json> Check() override { return fail(kUpdatesNotSetUp); }
  Error Install(const std::function<void()>&) override { return fail(kUpdatesNotSetUp); }
};

}  // namespace

std::shared_ptr<UpdateService> makeUpdateService(const UpdateSettings&) {
  return std::make_shared<UpdatesNotSetUp>();
}

}  // namespace corb::desktop
