// Settings changes: check, store what changed, swap, announce.
#include "recorder/orchestrator/settings_change.h"

#include "protocol/quantities.h"
#include "protocol/settings/settings.h"
#include "protocol/settings/validation.h"
#include "cloud_view.h"
#include "recorder/library/settings.h"
#include "recorder/orchestrator/command_errors.h"
#include "recorder/orchestrator/state.h"
#include "recorder/orchestrator/status.h"
#include "recorder/audio_desk/audio_desk.h"
#include "recorder/sounds/cues.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace ps = ovist_protocol::settings;
namespace st = ovist_protocol::status;
using ovist_protocol::api::CommandError;

// Takes a proposed pair of PC and account settings, checks them as one, writes the scopes that
// differ from those in force, then swaps the state record and announces the result. Both the check
// and the write can end the coroutine early, and both come before the swap, so a refusal leaves
// the settings in force and sends no event.
CommandError from_validation(const ps::ValidationError& e) {
  return e.kind == ps::ValidationError::Kind::unavailable ? CommandError::unavailable(e.message)
                                                          : CommandError::bad_request(e.message);
}

}  // namespace

ovist_runtime::Task<std::expected<void, CommandError>> settings_changed(Orchestrator& o, ps::PcSettings pc,
                                                                       ps::AccountSettings account) {
  ps::upgrade_field(pc.capture, &o.pc_settings.capture);
  auto combined = ps::Settings::from_scopes(pc, account);
  if (auto valid = ps::validate(combined); !valid) co_return std::unexpected(from_validation(valid.error()));

  // Both comparisons are taken before the swap, because afterwards the record equals the new
  // values and the scope events below could not be chosen.
  const bool account_changed = !(account == o.account_settings);
  const bool pc_changed = !(pc == o.pc_settings);
  if (account_changed || pc_changed) {
    // An empty row stands for a scope that did not change. With only the PC scope changed,
    // account_row stays empty and mark_dirty is false even when the cloud is linked.
    std::optional<ps::AccountSettings> account_row;
    std::optional<ps::PcSettings> pc_row;
    // Copied, not moved: both scopes are still needed for the swap once the write has succeeded.
    if (account_changed) account_row = account;
    if (pc_changed) pc_row = pc;
    const bool mark_dirty = account_changed && cloud_view::linked(o);
    const auto at = ovist_protocol::now_ms();
    auto stored = co_await ::ovist_recorder::library::settings::store_scopes(o.library, std::move(account_row),
                                                                             std::move(pc_row), at, mark_dirty);
    if (!stored) co_return std::unexpected(errors::from_library(stored.error()));
  }

  o.account_settings = std::move(account);
  o.pc_settings = std::move(pc);
  o.settings = std::move(combined);
  // The status carries its own copy of the library folder, so this has to precede publish_status
  // or clients would be sent the old path.
  o.disk.path = o.pc_settings.disk.library_dir;
  if (o.sound_cues) o.sound_cues->settings->set(o.settings.sounds);
  if (o.audio_desk) o.audio_desk->set_tracks(audio_desk::enabled_tracks(o.settings.audio));

  publish_status(o);
  // Sent even when neither scope changed, unlike the two scope events below.
  publish_event(o, st::DaemonEvent{st::DaemonEvent::SettingsChanged{o.settings}});
  if (account_changed) publish_event(o, st::DaemonEvent{st::DaemonEvent::AccountSettingsChanged{o.account_settings}});
  if (pc_changed) publish_event(o, st::DaemonEvent{st::DaemonEvent::PcSettingsChanged{o.pc_settings}});
  co_return std::expected<void, CommandError>{};
}

}  // namespace ovist_recorder::orchestrator::capture
