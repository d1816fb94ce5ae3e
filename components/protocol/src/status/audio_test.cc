/*
 * Keeps one audio test at a time and moves it from recording to stopped, ready or failed. start
 * replaces the current test, while stop, finish and fail act only on the test that is still
 * recording under the given id. Each returns the changed test or tests for the caller to pass on.
 */
#include "protocol/status/audio_test.h"

#include <algorithm>

#include <fmt/format.h>

namespace ovist_protocol::status {

// A result that arrives for a replaced or already ended test fails this check, so it cannot
// overwrite the current one.
bool AudioTestDesk::recording(const AudioTestId& id) const {
  return current_ && current_->id == id && current_->state.is<AudioTestState::Recording>();
}

std::expected<std::vector<AudioTest>, std::string> AudioTestDesk::start(const AudioTestTarget& target,
                                                                        const std::vector<AudioTrackId>& enabled,
                                                                        UnixMillis now) {
  MediaTime length = kMixTestLength;
  if (auto* track = target.get<AudioTestTarget::Track>()) {
    // The target is checked before anything changes, so a refused start leaves a running test
    // recording.
    if (std::ranges::find(enabled, track->track_id) == enabled.end())
      return std::unexpected(fmt::format("audio track {} is not enabled", track->track_id.value));
    length = kTrackTestLength;
  } else if (enabled.empty()) {
    return std::unexpected(std::string("no audio track is enabled"));
  }
  std::vector<AudioTest> changes;
  // A running test is stopped and reported before the new one takes its place, so the result holds
  // two entries, old then new; otherwise it holds one.
  if (current_ && current_->state.is<AudioTestState::Recording>()) {
    current_->state = AudioTestState{AudioTestState::Stopped{}};
    changes.push_back(*current_);
  }
  current_ = AudioTest{AudioTestId::generate(), target, length, AudioTestState{AudioTestState::Recording{now}}};
  changes.push_back(*current_);
  return changes;
}

std::expected<AudioTest, std::string> AudioTestDesk::stop(const AudioTestId& id) {
  if (!recording(id)) return std::unexpected(fmt::format("audio test {} is not recording", id.to_string()));
  current_->state = AudioTestState{AudioTestState::Stopped{}};
  return *current_;
}

std::optional<AudioTest> AudioTestDesk::finish(const AudioTestId& id, MediaTime duration) {
  if (!recording(id)) return std::nullopt;
  current_->state = AudioTestState{AudioTestState::Ready{duration}};
  return *current_;
}

std::optional<AudioTest> AudioTestDesk::fail(const AudioTestId& id, std::string message) {
  if (!recording(id)) return std::nullopt;
  current_->state = AudioTestState{AudioTestState::Failed{std::move(message)}};
  return *current_;
}

}  // namespace ovist_protocol::status
