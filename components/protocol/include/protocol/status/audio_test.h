// A short trial recording of one audio track or of the mix, and the desk that keeps the current one.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

struct AudioTestTargetKinds {
  struct Track {
    AudioTrackId track_id;
    static constexpr std::string_view kTag = "track";
    static constexpr auto fields() { return json::fields(json::field("trackId", &Track::track_id)); }
    bool operator==(const Track&) const = default;
  };
  using Mix = json::Unit<"mix">;
};

struct AudioTestTarget : AudioTestTargetKinds, json::Tagged<AudioTestTargetKinds::Track, AudioTestTargetKinds::Mix> {
  static constexpr std::string_view kJsonName = "AudioTestTarget";
  using Tagged::Tagged;
};

struct AudioTestStateKinds {
  struct Recording {
    UnixMillis started_at{};
    static constexpr std::string_view kTag = "recording";
    static constexpr auto fields() { return json::fields(json::field("startedAt", &Recording::started_at)); }
    bool operator==(const Recording&) const = default;
  };
  struct Ready {
    MediaTime duration{};
    static constexpr std::string_view kTag = "ready";
    static constexpr auto fields() { return json::fields(json::field("duration", &Ready::duration)); }
    bool operator==(const Ready&) const = default;
  };
  using Stopped = json::Unit<"stopped">;
  struct Failed {
    std::string message;
    static constexpr std::string_view kTag = "failed";
    static constexpr auto fields() { return json::fields(json::field("message", &Failed::message)); }
    bool operator==(const Failed&) const = default;
  };
};

struct AudioTestState : AudioTestStateKinds,
                        json::Tagged<AudioTestStateKinds::Recording, AudioTestStateKinds::Ready,
                                     AudioTestStateKinds::Stopped, AudioTestStateKinds::Failed> {
  static constexpr std::string_view kJsonName = "AudioTestState";
  using Tagged::Tagged;
};

struct AudioTest {
  AudioTestId id;
  AudioTestTarget target;
  MediaTime length{};
  AudioTestState state;

  static constexpr std::string_view kJsonName = "AudioTest";
  static constexpr auto fields() {
    using S = AudioTest;
    return json::fields(json::field("id", &S::id), json::field("target", &S::target),
                        json::field("length", &S::length), json::field("state", &S::state));
  }
  bool operator==(const AudioTest&) const = default;
};

// Planned lengths of a test's recording.
inline constexpr MediaTime kTrackTestLength{5'000'000};
inline constexpr MediaTime kMixTestLength{8'000'000};

// Failure texts of a test that ended without a file.
inline constexpr std::string_view kAudioTestCancelled = "the audio test was cancelled";
// Keeps at most one current test and moves it through its states. Each call returns the
// changes to publish, in order, as `audioTestUpdated`; the last one is the reply's test.
class AudioTestDesk {
 public:
  // Starts a test of `target`. A current test still recording is stopped first. `enabled`
  // lists the enabled tracks of the audio settings.
  std::expected<std::vector<AudioTest>, std::string> start(const AudioTestTarget& target,
                                                           const std::vector<AudioTrackId>& enabled,
                                                           UnixMillis now);
  // A client stopped the test `id`.
  std::expected<AudioTest, std::string> stop(const AudioTestId& id);
  // The recording of `id` ended with its file written, or with an error; none when `id` is not
  // the current recording test (a late result of a test already stopped or replaced).
  std::optional<AudioTest> finish(const AudioTestId& id, MediaTime duration);
  std::optional<AudioTest> fail(const AudioTestId& id, std::string message);

  const std::optional<AudioTest>& current() const { return current_; }

 private:
  bool recording(const AudioTestId& id) const;
  std::optional<AudioTest> current_;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<status::AudioTestTarget>;
extern template struct TaggedCodec<status::AudioTestState>;
extern template struct RecordCodec<status::AudioTest>;
}  // namespace ovist_protocol::json
