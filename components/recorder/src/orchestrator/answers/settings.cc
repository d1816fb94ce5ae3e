// Settings, role, receiving and upload-pause commands.
#include "orchestrator/answers/settings.h"

#include "protocol/settings/validation.h"
#include "recorder/sounds/cues.h"
#include "orchestrator/box_role/role.h"
#include "orchestrator/capture/settings_change.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::answers {
namespace {

namespace api = ovist_protocol::api;
namespace bodies = ovist_protocol::api::bodies;
namespace ps = ovist_protocol::settings;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::BufferState;

api::ResponseBody empty() { return api::ResponseBody{bodies::Empty{}}; }

// exchange stores the new flag and returns the old one in a single step, so the waiter is notified
// only on a real change. Pausing while already paused gets true back, equal to the argument, and
// wakes nobody; resuming then gets true back against false and notifies once.
void set_upload_pause(OrchestratorServices& services, bool paused) {
  if (services.upload_pause->paused.exchange(paused) != paused) services.upload_pause->wake.notify_one();
}

}  // namespace

Answer answer(Orchestrator& o, cmd::UpdateSettings c) {
  // Splits the combined settings into their two scopes, with the current ones given as the base.
  // Mind the order: Scopes is built with the account settings first, while settings_changed takes
  // the PC settings first.
  auto scopes = std::move(c.settings).into_scopes(ps::Scopes{o.account_settings, o.pc_settings});
  auto changed = co_await capture::settings_changed(o, std::move(scopes.pc), std::move(scopes.account));
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  // Read from the state after the change has gone through, not from the command, so the client
  // sees the settings the recorder now holds.
  co_return api::ResponseBody{bodies::Settings{o.settings}};
}

Answer answer(Orchestrator& o, cmd::UpdatePcSettings c) {
  // The account scope is not part of this command, but settings_changed takes both. The copy
  // passes the current one along unchanged and leaves the state's own value in place while the
  // change is under way.
  auto account = o.account_settings;
  auto changed = co_await capture::settings_changed(o, std::move(c.settings), std::move(account));
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  co_return api::ResponseBody{bodies::PcSettings{o.pc_settings}};
}

Answer answer(Orchestrator& o, cmd::UpdateAccountSettings c) {
  // Checked before settings_changed is called, so refused account settings leave the state and any
  // capture untouched. The validator's message becomes the text of the bad request.
  if (auto valid = ps::validate_account(c.settings); !valid)
    co_return std::unexpected(CommandError::bad_request(valid.error().message));
  auto pc = o.pc_settings;
  auto changed = co_await capture::settings_changed(o, std::move(pc), std::move(c.settings));
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  co_return api::ResponseBody{bodies::AccountSettings{o.account_settings}};
}

// Answers with a full status built after the role was set, so the client learns the result of the
// switch without a second request.
Answer answer(Orchestrator& o, cmd::SetRole c) {
  auto done = co_await box_role::set_role(o, c.role);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return api::ResponseBody{bodies::Status{build_status(o)}};
}

Answer answer(Orchestrator& o, cmd::PauseReceiving) {
  // Receiving is described with the capture buffer's states: paused here, open in ResumeReceiving.
  auto done = co_await box_role::set_receiving(o, BufferState::paused);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return empty();
}

Answer answer(Orchestrator& o, cmd::ResumeReceiving) {
  auto done = co_await box_role::set_receiving(o, BufferState::open);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return empty();
}

Answer answer(OrchestratorServices& services, cmd::PreviewSound c) {
  // Passes a borrowed pointer; the services keep ownership of the sounds. Nothing is awaited, and
  // the reply is empty unless play_preview returns an error.
  if (auto played = sounds::play_preview(services.sounds.get(), c.pack, c.volume); !played)
    co_return std::unexpected(std::move(played.error()));
  co_return empty();
}

// Repeating the command is harmless: the flag stays set and the reply is again an empty success.
// The same holds for ResumeUploads.
Answer answer(OrchestratorServices& services, cmd::PauseUploads) {
  set_upload_pause(services, true);
  co_return empty();
}

Answer answer(OrchestratorServices& services, cmd::ResumeUploads) {
  set_upload_pause(services, false);
  co_return empty();
}

}  // namespace ovist_recorder::orchestrator::answers
