// Keeping settings in step with the account: this PC's settings mirrored to the cloud, and the
// account settings both ways (the cloud's copy wins unless this PC holds a change the cloud has
// not taken yet, marked by `cloud_account_settings_dirty`). Settings are read and changed through
// the orchestrator, exactly as a local client would. Any task; runs of the account sync call
// these.
#pragma once

#include <expected>
#include <memory>

#include "protocol/api/command_error.h"
#include "protocol/settings/account_settings.h"
#include "recorder/cloud/handle.h"
#include "recorder/inbox/handle.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::connector {

using SyncOutcome = std::expected<void, ovist_protocol::api::CommandError>;

inline constexpr std::string_view kAccountSettingsDirty = "cloud_account_settings_dirty";

// PUT "/devices/me/settings" with `getPcSettings`'s settings; the reply must be a
// `PcSettingsMirror`. unavailable "this PC is not linked", internal "unexpected settings
// response", or unavailable with the cloud's error text.
ovist_runtime::Task<SyncOutcome> mirror_pc_settings(std::shared_ptr<CloudHandle> cloud,
                                                    orchestrator::OrchestratorHandle orchestrator);

// The full pass's account step: with the mark set, the upload; otherwise GET "/account/settings"
// (a 404 also leads to the upload) and, when the cloud's copy differs and the mark is still
// clear, `updateAccountSettings` with it and the mark deleted. An update answered with another
// body than the account settings fails with internal "unexpected settings response".
ovist_runtime::Task<SyncOutcome> sync_account_settings(std::shared_ptr<CloudHandle> cloud,
                                                       orchestrator::OrchestratorHandle orchestrator);

// PUT "/account/settings" with this PC's account settings, then the mark deleted while the
// settings are still the ones sent (a later change keeps it for its own upload).
ovist_runtime::Task<SyncOutcome> put_account_settings(std::shared_ptr<CloudHandle> cloud,
                                                      orchestrator::OrchestratorHandle orchestrator);

// `getAccountSettings`'s settings, or internal "unexpected settings response" for another body.
ovist_runtime::Task<std::expected<ovist_protocol::settings::AccountSettings, ovist_protocol::api::CommandError>>
current_account_settings(orchestrator::OrchestratorHandle orchestrator);

}  // namespace ovist_recorder::cloud::connector
