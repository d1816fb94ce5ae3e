// Synthetic audio levels: the meter task that publishes made-up levels every 50 ms for a list of
// tracks (the audio meter, an audio test, a running capture), and the simulated meter handle
// whose gain changes reach the levels at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recorder/media/backend.h"
#include "recorder/media/levels.h"
#include "recorder/media/simulated/state.h"
#include "runtime/task.h"

namespace ovist_recorder::media::simulated {

inline constexpr std::chrono::milliseconds kMeterPeriod{50};

// A track's gain, shared between its meter handle and the meter task.
class GainCell {
 public:
  explicit GainCell(float gain) : gain_(gain) {}
  float get() const {
    std::lock_guard lk(m_);
    return gain_;
  }
  void set(float gain) {
    std::lock_guard lk(m_);
    gain_ = gain;
  }

 private:
  mutable std::mutex m_;
  float gain_;
};

struct MeterSource {
  std::string id;
  std::shared_ptr<GainCell> gain;
};

std::vector<MeterSource> collect_sources(const std::vector<MeterTrack>& tracks);
std::vector<MeterSource> collect_sources(const std::vector<ovist_protocol::settings::AudioTrackSettings>& tracks);

struct Level {
  float peak_db = 0;
  float rms_db = 0;
};

// The level of the source at `index` (from 0) with `gain`, `seconds` after the meter started:
// around -24 - 3 * index dB RMS, 10 dB higher 0.2 s in every 2.3 s, never below -90; the peak
// 9 dB above, at most 0.
Level level_at(std::size_t index, float seconds, float gain);

// Publishes every source's level every 50 ms until the task is aborted.
ovist_runtime::Task<void> run_meter(std::vector<MeterSource> sources, levels::LevelsPublisher levels);

// A running meter task; aborting on drop. Move-only.
class MeterTask {
 public:
  MeterTask() = default;
  MeterTask(const ovist_runtime::Executor& ex, std::vector<MeterSource> sources, levels::LevelsPublisher levels);
  MeterTask(MeterTask&& o) noexcept : task_(std::exchange(o.task_, std::nullopt)) {}
  MeterTask& operator=(MeterTask&& o) noexcept;
  ~MeterTask() { stop(); }
  void stop();

 private:
  std::optional<ovist_runtime::JoinHandle<void>> task_;
};

// The meter `open_meter` gives: its gain changes go to the sources' cells and the state's gain
// log; dropping it stops the levels and clears the state's meter tracks.
class SimulatedMeter final : public MeterHandle {
 public:
  SimulatedMeter(std::vector<MeterSource> sources, MeterTask task, std::shared_ptr<SimulatedState> state)
      : sources_(std::move(sources)), task_(std::move(task)), state_(std::move(state)) {}
  ~SimulatedMeter() override;
  void set_gain(std::string_view track_id, double gain) override;

 private:
  std::vector<MeterSource> sources_;
  MeterTask task_;
  std::shared_ptr<SimulatedState> state_;
};

}  // namespace ovist_recorder::media::simulated
