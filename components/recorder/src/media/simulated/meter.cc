// Synthetic levels: a slow swell with a short burst every 2.3 s, offset per track, moved by the
// track's gain. All arithmetic in 32-bit floats.
#include "recorder/media/simulated/meter.h"

#include <algorithm>
#include <cmath>

#include "runtime/time.h"

namespace ovist_recorder::media::simulated {

// Produces synthetic audio levels for a list of tracks. collect_sources pairs each track id with a
// GainCell, and on each tick run_meter computes a level per source from the elapsed time and the
// cell's current gain and publishes it under the id. MeterTask owns the spawned loop, which has no
// exit of its own and is ended by abort. set_gain writes to the cell, so a new gain needs no
// restart.
std::vector<MeterSource> collect_sources(const std::vector<MeterTrack>& tracks) {
  std::vector<MeterSource> out;
  out.reserve(tracks.size());
  for (const auto& t : tracks) out.push_back(MeterSource{t.id, std::make_shared<GainCell>(t.gain)});
  return out;
}

std::vector<MeterSource> collect_sources(const std::vector<ovist_protocol::settings::AudioTrackSettings>& tracks) {
  std::vector<MeterSource> out;
  out.reserve(tracks.size());
  for (const auto& t : tracks) out.push_back(MeterSource{t.id.value, std::make_shared<GainCell>(t.gain)});
  return out;
}

Level level_at(std::size_t index, float seconds, float gain) {
  const float i = static_cast<float>(index);
  // Zero or negative gain has no usable logarithm; -120 dB takes the sum below the -90 floor for
  // any track.
  const float gain_db = gain > 0.0F ? 20.0F * std::log10(gain) : -120.0F;
  const float u = seconds + 0.7F * i;
  // At index 0, 0 s and gain 1 the burst is on: rms is -24 + 10 = -14 dB and peak -5 dB.
  const float bump = std::fmod(u, 2.3F) < 0.2F ? 10.0F : 0.0F;
  float rms = -24.0F - 3.0F * i + 4.0F * std::sin(1.3F * u) + 2.0F * std::sin(5.1F * u) + bump + gain_db;
  rms = std::max(rms, -90.0F);
  const float peak = std::min(0.0F, std::max(-90.0F, rms + 9.0F));
  return Level{peak, rms};
}

ovist_runtime::Task<void> run_meter(std::vector<MeterSource> sources, levels::LevelsPublisher levels) {
  const auto started = std::chrono::steady_clock::now();
  ovist_runtime::time::Interval every(kMeterPeriod);
  for (;;) {
    co_await every.tick();
    const float seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const auto level = level_at(i, seconds, sources[i].gain->get());
      levels.publish(sources[i].id, level.peak_db, level.rms_db);
    }
  }
}

MeterTask::MeterTask(const ovist_runtime::Executor& ex, std::vector<MeterSource> sources,
                     levels::LevelsPublisher levels)
    : task_(ovist_runtime::spawn(ex, run_meter(std::move(sources), std::move(levels)))) {}

MeterTask& MeterTask::operator=(MeterTask&& o) noexcept {
  if (this != &o) {
    stop();
    task_ = std::move(o.task_);
    // Emptied so that stopping the moved-from object does not abort through a handle it gave away.
    o.task_.reset();
  }
  return *this;
}

void MeterTask::stop() {
  if (task_) task_->abort();
  task_.reset();
}

SimulatedMeter::~SimulatedMeter() {
  // The loop is told to stop before its tracks are cleared from the shared state.
  task_.stop();
  std::lock_guard lk(state_->m);
  state_->meter_tracks.reset();
}

void SimulatedMeter::set_gain(std::string_view track_id, double gain) {
  for (auto& source : sources_) {
    // Only the first source with this id is changed; an unknown id changes nothing and is not
    // logged.
    if (source.id != track_id) continue;
    source.gain->set(static_cast<float>(gain));
    std::lock_guard lk(state_->m);
    state_->gain_log.emplace_back(std::string(track_id), gain);
    return;
  }
}

}  // namespace ovist_recorder::media::simulated
