// The sound-cue task and the sound preview.
#include "recorder/sounds/cues.h"

#include <cmath>

#include "protocol/json.h"
#include "protocol/quantities.h"
#include "runtime/log.h"

namespace ovist_recorder::sounds {
namespace {

namespace st = ovist_protocol::status;
namespace se = ovist_protocol::settings;
namespace jobs = ovist_protocol::jobs;
using se::CueStatus;

constexpr std::string_view kTarget = "ovist_recorder::sounds";

// Flattens the recorder status into the form CueChooser compares. A state or pause reason not
// matched here leaves the field at its default.
CueStatus cue_status(const st::RecorderStatus& status) {
  CueStatus out;
  const auto& state = status.state;
  if (state.get<st::RecorderState::Buffering>()) {
    out.state = CueStatus::State::buffering;
  } else if (const auto* rec = state.get<st::RecorderState::Recording>()) {
    out.state = CueStatus::State::recording;
    out.session = rec->session_id;
  } else if (const auto* paused = state.get<st::RecorderState::Paused>()) {
    out.state = CueStatus::State::paused;
    if (paused->reason.get<st::PauseReason::User>()) {
      out.pause_reason = CueStatus::PauseReason::user;
    } else if (const auto* p = paused->reason.get<st::PauseReason::Problem>()) {
      out.pause_reason = CueStatus::PauseReason::problem;
      // The problem travels as its full JSON, so two problems of the same kind with different
      // details remain distinguishable.
      out.problem_state = ovist_protocol::json::to_json(p->problem);
    }
  } else if (const auto* blocked = state.get<st::RecorderState::Blocked>()) {
    out.state = CueStatus::State::blocked;
    out.problem_state = ovist_protocol::json::to_json(blocked->problem);
  } else if (state.get<st::RecorderState::StorageBox>()) {
    out.state = CueStatus::State::storage_box;
  }
  for (const auto& p : status.problems)
    out.problems.push_back(CueStatus::Problem{std::string(p.tag()), ovist_protocol::json::to_json(p)});
  return out;
}

ovist_runtime::Task<void> run(std::shared_ptr<CuePlayer> player, events::EventSubscription subscription,
               std::shared_ptr<SharedSoundSettings> settings, CueNow now);

}  // namespace

// Feeds one event to the chooser and returns the cues it asks for, often none. The chooser keeps
// state between calls, so events must arrive in order and through the same chooser.
std::vector<SoundCue> cue_for_event(se::CueChooser& chooser, const st::DaemonEvent& event) {
  using K = st::DaemonEventKinds;
  auto one = [](std::optional<SoundCue> c) { return c ? std::vector<SoundCue>{*c} : std::vector<SoundCue>{}; };
  if (const auto* s = event.get<K::Status>()) return chooser.on_status(cue_status(s->status));
  if (const auto* g = event.get<K::GameEvent>()) return one(chooser.on_game_event(g->event.kind, g->event.source));
  // Makes no sound itself; the chooser is told the clip's id and origin so that it knows the clip
  // when an update follows.
  if (const auto* c = event.get<K::ClipCreated>()) {
    chooser.on_clip_created(c->clip.id, c->clip.origin);
    return {};
  }
  if (const auto* u = event.get<K::ClipUpdated>())
    return one(chooser.on_clip_updated(u->clip.id, u->clip.state.is<ovist_protocol::library::ClipReady>(),
                                       u->clip.state.is<ovist_protocol::library::ClipFailed>()));
  if (const auto* d = event.get<K::ClipsDeleted>()) {
    chooser.on_clips_deleted(d->clip_ids);
    return {};
  }
  // Every job update reaches the chooser, with flags for whether it is an export and whether it is
  // done; the choice of a cue is left to it.
  if (const auto* j = event.get<K::JobUpdated>()) {
    const bool is_export = j->job.spec.get<jobs::JobSpecKinds::Export>() || j->job.spec.get<jobs::JobSpecKinds::ExportSequence>();
    return one(chooser.on_job_updated(j->job.id, is_export, j->job.state.get<jobs::JobStateKinds::Done>() != nullptr));
  }
  return {};
}

namespace {

// Runs until the subscription ends with something other than Lagged. Chooser and gate live as long
// as the task, which lets them judge an event by earlier ones.
ovist_runtime::Task<void> run(std::shared_ptr<CuePlayer> player, events::EventSubscription subscription,
               std::shared_ptr<SharedSoundSettings> settings, CueNow now) {
  se::CueChooser chooser;
  se::CueGate gate;
  for (;;) {
    auto event = co_await subscription.next();
    if (!event) {
      // Fallen behind: go on from the oldest event kept.
      if (std::holds_alternative<events::Lagged>(event.error())) continue;
      co_return;
    }
    // Comes before any look at the settings, so the chooser follows events even while the sound
    // pack is none.
    const auto cues = cue_for_event(chooser, *event);
    if (cues.empty()) continue;
    // Read again for each event that has cues, so a changed setting applies from the next one.
    // Cues of one event share these settings and one timestamp.
    const auto current = settings->get();
    const auto at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    for (const auto cue : cues) {
      // The gate is asked before the pack is checked, so it also sees cues that the none pack then
      // silences.
      if (!gate.admit(cue, current, at_ms)) continue;
      if (current.pack == SoundPack::none) continue;
      // A cue the player refuses is logged and dropped; it isn't tried again.
      if (!player->play(current.pack, cue, current.volume))
        OVIST_LOG_DEBUG(kTarget, "sound cue dropped", {"cue", se::cue_name(cue)});
    }
  }
}

}  // namespace

// The task and the returned SoundCues hold the same settings object, which is how a later change
// reaches the running task.
std::shared_ptr<SoundCues> start(const ovist_runtime::Executor& ex, std::shared_ptr<CuePlayer> player,
                                 events::EventSubscription subscription, se::SoundSettings settings, CueNow now) {
  // An empty clock function would throw when called, so the real clock takes its place.
  if (!now) now = [] { return CueClock::now(); };
  auto shared = std::make_shared<SharedSoundSettings>(std::move(settings));
  // player is copied into the task here because the returned object takes the original by move
  // just after.
  auto task = ovist_runtime::spawn(ex, run(player, std::move(subscription), shared, std::move(now)));
  return std::make_shared<SoundCues>(SoundCues{std::move(player), std::move(shared), std::move(task)});
}

std::expected<void, ovist_protocol::api::CommandError> play_preview(CuePlayer* player, SoundPack pack, float volume) {
  // NaN needs its own test, as both comparisons are false for it. The limits 0 and 1 themselves
  // are accepted.
  if (std::isnan(volume) || volume < 0.0f || volume > 1.0f)
    return std::unexpected(ovist_protocol::api::CommandError::bad_request("volume must be within 0.0..=1.0"));
  // Checked after the volume, so a bad volume is an error even when nothing would play. No pack or
  // no player counts as success, and the result of preview is ignored.
  if (pack == SoundPack::none || !player) return {};
  (void)player->preview(pack, volume);
  return {};
}

}  // namespace ovist_recorder::sounds
