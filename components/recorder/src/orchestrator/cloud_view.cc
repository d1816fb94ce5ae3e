// The cloud link state as the commands see it.
#include "cloud_view.h"

#include "recorder/orchestrator/state.h"

namespace ovist_recorder::orchestrator::cloud_view {

namespace st = ovist_protocol::status;

bool linked(const Orchestrator&) { return false; }

st::CloudLink link_status(const Orchestrator&) { return st::CloudLink{st::CloudLink::Unlinked{}}; }

st::UploadStatus upload_status(const Orchestrator&) { return {}; }

void note_role(Orchestrator&, ovist_protocol::settings::DeviceRole) {}

}  // namespace ovist_recorder::orchestrator::cloud_view
