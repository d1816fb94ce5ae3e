// The cloud commands answered on the cloud side: `linkCloud`, `unlinkCloud`, `getCloudLink`,
// `syncCatalog`, `uploadDiagnostics`, `removePlacement` of the cloud copy, `copyPlacement` and
// `movePlacement` between two PCs (the command routes send only those here), `servePlayback`,
// `playbackSignal`, `relayPlayback` and `stopPlayback`. The routes run each on a task of its own. Any task.
#pragma once

#include <memory>

#include "protocol/api/command.h"
#include "recorder/cloud/handle.h"
#include "recorder/cloud/link/pairing.h"
#include "recorder/media/backend.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud {

// Answers one of these commands; any other command is internal "{} is not a cloud
// command" with its diagnostic form. `media` splits the clips that playbacks serve.
ovist_runtime::Task<CommandResult> handle_command(std::shared_ptr<CloudHandle> cloud,
                                                  ovist_protocol::api::Command command,
                                                  std::shared_ptr<media::MediaBackend> media = nullptr);

}  // namespace ovist_recorder::cloud
