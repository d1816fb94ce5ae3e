// The scripted demonstration source of simulated mode: a fixed match played as observations,
// timed against the simulated capture's media position so events line up with the footage at
// any simulation speed. Id "scripted-demo", reported as `vision`.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "events/engine/media_clock.h"
#include "events/engine/observation.h"
#include "events/sources/event_source.h"
#include "protocol/quantities.h"
#include "runtime/watch.h"

namespace ovist_events::scripted {

using ovist_protocol::MediaTime;

struct ScriptEntry {
  MediaTime at;  // offset from the start of one pass, in microseconds
  engine::ObservationKind observation;
};

// Entries sorted by `at` (equal times keep their given order); repeats every `period`.
class Script {
 public:
  Script(std::vector<ScriptEntry> entries, MediaTime period);
  const std::vector<ScriptEntry>& entries() const { return entries_; }
  MediaTime period() const { return period_; }

 private:
  std::vector<ScriptEntry> entries_;
  MediaTime period_;
};

// The demonstration match: 120 s a pass, 21 entries.
Script demo_script();

// Pass n plays each entry once the position reaches n × period + at.
class ScriptedSource : public sources::EventSource {
 public:
  ScriptedSource(std::shared_ptr<const Script> script, ovist_runtime::watch::Receiver<MediaTime> clock,
                 MediaTime period)
      : script_(std::move(script)), clock_(std::move(clock)), period_(period) {}
  std::string_view id() const override { return "scripted-demo"; }
  sources::GameEventSource source() const override { return sources::GameEventSource::vision; }
  ovist_runtime::Task<sources::SourceResult> run(engine::ObservationSender out,
                                                 ovist_runtime::CancellationToken cancel) override;

 private:
  std::shared_ptr<const Script> script_;
  ovist_runtime::watch::Receiver<MediaTime> clock_;
  MediaTime period_;
};

// One source on the clock's published position, or none when the script is empty, the period is
// not positive or the clock publishes no position.
std::vector<std::unique_ptr<sources::EventSource>> sources_for(std::shared_ptr<const Script> script, MediaTime period,
                                                               const engine::MediaClock& clock);

}  // namespace ovist_events::scripted
