// One gateway connection to Halvane Cloud, from the connect attempt to its end: the cloud sends
// commands as `ClientMessage` frames and gets their responses and every daemon event back; the
// connection starts the sync jobs at connect, each minute and on the cloud side's wake-ups. It
// never retries by itself; the gateway loop does. Runs in the gateway loop's task.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "recorder/cloud/connector/command_door.h"
#include "recorder/cloud/handle.h"
#include "recorder/inbox/handle.h"
#include "runtime/task.h"
#include "runtime/watch.h"

namespace ovist_recorder::cloud::connector {

// Connecting, the TLS handshake and the upgrade together, on the cloud clock.
inline constexpr auto kConnectLimit = std::chrono::seconds(30);
// Between two full sync jobs of a session; the first comes at connect.
inline constexpr auto kSyncPeriod = std::chrono::seconds(60);
// Responses waiting to be sent.
inline constexpr std::size_t kReplyCapacity = 256;

// "https://" becomes "wss://", "http://" "ws://" (lower case only); anything else gets "ws://" in
// front; then "/v1/gateway".
std::string gateway_url(std::string_view base_url);

// Success: the connection ended cleanly (shutdown, the link removed or changed, the daemon's
// events closed). Otherwise the text of what broke it. The connected flag is set while it
// serves; the caller clears it.
using SessionResult = std::expected<void, std::string>;

ovist_runtime::Task<SessionResult> connect_and_serve(std::shared_ptr<CloudHandle> cloud,
                                                     orchestrator::OrchestratorHandle orchestrator,
                                                     CommandDoor door, LinkState link,
                                                     ovist_runtime::watch::Receiver<std::optional<LinkState>>& link_watch,
                                                     ovist_runtime::watch::Receiver<bool>& shutdown);

// The gateway loop: a session while the PC is linked, again at once after a clean end, after 1 s,
// 2 s, 4 s ... 60 s after failures; a change of the link cuts a wait short. Ends with the
// shutdown signal. The cloud's commands go through `door`, as a local client's go through theirs.
ovist_runtime::Task<void> run(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
                              CommandDoor door, ovist_runtime::watch::Receiver<bool> shutdown);

}  // namespace ovist_recorder::cloud::connector
