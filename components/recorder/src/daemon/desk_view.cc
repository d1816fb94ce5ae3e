// The audio desk as the API server sees it: level subscriptions and the last test's file.
#include "desk_view.h"

namespace ovist_recorder::daemon {
namespace {

class DeskView final : public api::AudioDeskView {
 public:
  explicit DeskView(audio_desk::AudioDesk desk) : desk_(std::move(desk)) {}
  api::LevelSubscription subscribe_levels() override {
    auto subscription = desk_.subscribe_levels();
    return api::LevelSubscription{std::move(subscription.levels), std::move(subscription.registration)};
  }
  std::optional<std::filesystem::path> test_file(const api::AudioTestId& id) const override {
    return desk_.test_file(id);
  }

 private:
  audio_desk::AudioDesk desk_;
};

}  // namespace

std::shared_ptr<api::AudioDeskView> desk_view(audio_desk::AudioDesk desk) {
  return std::make_shared<DeskView>(std::move(desk));
}

}  // namespace ovist_recorder::daemon
