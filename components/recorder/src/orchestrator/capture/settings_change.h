// The one way new settings reach the running recorder: both documents are checked, the scopes
// that changed are stored (with the account's cloud mark) in one transaction, the held settings
// are swapped, and the change is announced. Orchestrator task only.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/pc_settings.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::capture {

// On failure the held settings are unchanged and nothing is published. On success publishes
// `settingsChanged`, then `accountSettingsChanged` and `pcSettingsChanged` for the scopes that
// changed.
ovist_runtime::Task<std::expected<void, ovist_protocol::api::CommandError>> settings_changed(
    Orchestrator& o, ovist_protocol::settings::PcSettings pc, ovist_protocol::settings::AccountSettings account);

}  // namespace ovist_recorder::orchestrator::capture
