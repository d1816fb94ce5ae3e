// The recorder's door: every command, a local client's or the cloud's, goes through `send` to the
// answerer its row names (`commands/routes.h`). The local WebSocket session sends its clients'
// commands as the local caller's; the cloud gateway sends the cloud's through `cloud_gateway.h`.
#pragma once

#include <memory>
#include <optional>

#include "protocol/api/command.h"
#include "recorder/inbox/handle.h"
#include "recorder/inbox/message.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud {
class CloudHandle;
}  // namespace ovist_recorder::cloud
namespace ovist_recorder::installed {
class State;
}  // namespace ovist_recorder::installed
namespace ovist_recorder::audio_desk {
class AudioDesk;
}  // namespace ovist_recorder::audio_desk
namespace ovist_recorder::audio_programs {
class IconRegistry;
}  // namespace ovist_recorder::audio_programs
namespace ovist_recorder::corvane {
class CorvaneService;
}  // namespace ovist_recorder::corvane
namespace ovist_recorder::media {
class MediaBackend;
}  // namespace ovist_recorder::media

namespace ovist_recorder::door {

// Where a command came from.
enum class Caller { local, cloud };

// The handles of every answerer, made once by the daemon start. Any but the orchestrator's may
// be empty: its commands are then answered as not available in this build.
struct Answerers {
  orchestrator::OrchestratorHandle orchestrator;
  std::shared_ptr<cloud::CloudHandle> cloud{};
  // The capture listings, and the clip splits of cloud playbacks.
  std::shared_ptr<media::MediaBackend> backend{};
  std::shared_ptr<installed::State> installed{};
  std::shared_ptr<audio_desk::AudioDesk> audio_desk{};
  std::shared_ptr<audio_programs::IconRegistry> program_icons{};
  std::shared_ptr<corvane::CorvaneService> corvane{};
  // The installed-games and audio-program answers block on it; must outlive every answer.
  ovist_runtime::BlockingPool* blocking = nullptr;
};

// Hands `command` to its answerer and returns the slot its answer comes on, or nothing when the
// orchestrator has stopped and the command needed it. Orchestrator commands join its inbox in the
// order sent, waiting for room; the others start on a task of their own on the caller's executor,
// which holds the reply slot, so no slow listing, scan or sign-in holds the orchestrator's loop. A
// requester that is gone loses the answer silently; the answer still runs to its end.
ovist_runtime::Task<std::optional<orchestrator::PendingReply>> send(const Answerers& answerers, Caller caller,
                                                                    ovist_protocol::api::Command command);

// send, then the answer (unavailable "the recorder is shutting down" without one).
ovist_runtime::Task<orchestrator::DispatchReply> request(const Answerers& answerers, Caller caller,
                                                         ovist_protocol::api::Command command);

}  // namespace ovist_recorder::door
