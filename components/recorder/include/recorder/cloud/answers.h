// The commands the cloud side answers, one overload a command: `linkCloud`, `unlinkCloud`,
// `getCloudLink`, `syncCatalog`, `uploadDiagnostics`, `removePlacement` of the cloud copy,
// `copyPlacement` and `movePlacement` between two PCs (the door sends only those here),
// `servePlayback`, `playbackSignal`, `relayPlayback` and `stopPlayback`. The door
// (`door/answers/cloud_side.cc`) runs each on a task of its own. Any task.
#pragma once

#include <memory>

#include "protocol/api/command.h"
#include "recorder/cloud/handle.h"
#include "recorder/cloud/link/pairing.h"
#include "recorder/media/backend.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud {

using Media = std::shared_ptr<media::MediaBackend>;

// `media` splits the clips that playbacks serve; the others leave it be.
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::LinkCloud c);
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::UnlinkCloud c);
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::GetCloudLink c);
// Wakes the catalog sync.
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::SyncCatalog c);
// Wakes the diagnostics upload; unavailable "this PC is not linked" while it is not.
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::UploadDiagnostics c);
// The cloud forgets its copy, then the placement goes; a removal of another copy is internal
// "{} is not a cloud command" with its diagnostic form.
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::RemovePlacement c);
// The cloud runs a copy or move between two PCs; the answer is the transfer it created.
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::CopyPlacement c);
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::MovePlacement c);
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::ServePlayback c);
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::PlaybackSignal c);
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::RelayPlayback c);
ovist_runtime::Task<CommandResult> answer(std::shared_ptr<CloudHandle> cloud, Media media,
                                          ovist_protocol::api::commands::StopPlayback c);

// Whether the cloud side has an answer for command `C`.
template <class C>
concept answers_command = requires(std::shared_ptr<CloudHandle> cloud, Media media, C c) {
  answer(std::move(cloud), std::move(media), std::move(c));
};

}  // namespace ovist_recorder::cloud
