// Brings a stored PC scope up to date at start-up.
#pragma once

#include "protocol/settings/pc_settings.h"

namespace ovist_protocol::settings {

// The hotkey merge with no previous document, then the capture upgrade; true when either changed
// the document, which then has to be stored again.
bool upgrade_pc_scope(PcSettings& pc);

}  // namespace ovist_protocol::settings
