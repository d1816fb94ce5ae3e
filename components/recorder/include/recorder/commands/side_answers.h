// The answers of the parts beside the orchestrator: each runs on a task of its own, which holds
// the requester's reply slot, so no slow listing, scan or sign-in holds the orchestrator's loop.
// Started by the command routes. A requester that is gone loses the answer silently.
#pragma once

#include <memory>

#include "protocol/api/command.h"
#include "recorder/media/backend.h"
#include "recorder/orchestrator/message.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::installed {
class State;
}  // namespace ovist_recorder::installed
namespace ovist_recorder::audio_desk {
class AudioDesk;
}  // namespace ovist_recorder::audio_desk
namespace ovist_recorder::audio_programs {
class IconRegistry;
}  // namespace ovist_recorder::audio_programs

namespace ovist_recorder::commands {

// getCaptureDevices or listMonitors: the backend's listing (`captureDevices`, `monitors`), or
// unavailable with the listing error's text.
ovist_runtime::Task<void> answer_capture_listing(std::shared_ptr<media::MediaBackend> backend,
                                                 ovist_protocol::api::Command command, orchestrator::ReplySlot reply);

// listInstalledGames, addGame and removeAddedGame, off the installed-games state.
ovist_runtime::Task<void> answer_installed_games(std::shared_ptr<installed::State> state,
                                                 ovist_runtime::BlockingPool* pool, ovist_protocol::api::Command command,
                                                 orchestrator::ReplySlot reply);

// startAudioTest and stopAudioTest through the desk (`audioTest`), or its refusal; unavailable
// "the recorder is shutting down" once the desk is gone.
ovist_runtime::Task<void> answer_audio_test(std::shared_ptr<audio_desk::AudioDesk> desk,
                                            ovist_protocol::api::Command command, orchestrator::ReplySlot reply);

// listAudioPrograms (`audioPrograms`), its icons kept in `registry`.
ovist_runtime::Task<void> answer_audio_programs(ovist_runtime::BlockingPool* pool,
                                                std::shared_ptr<audio_programs::IconRegistry> registry,
                                                orchestrator::ReplySlot reply);

}  // namespace ovist_recorder::commands
