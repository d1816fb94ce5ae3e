// The direct path of one playback, with the relay on request: wait for the "pieces" channel to
// open (A), send every piece over it (B), and after a drop wait for the viewer to ask for the
// relay (C). Each wait races its inputs from a random one; the two waits for the viewer have the
// session's `direct_wait` each. Logs under `ovist_recorder::cloud::playback::direct`.
#pragma once

#include <optional>

#include "recorder/cloud/playback/session.h"
#include "recorder/cloud/playback/transport.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback::direct {

// Runs the direct attempt, releases the peer (the handle is gone afterwards) and closes the
// control channel, then relays from the viewer's `from` when asked. Why the playback failed, if
// it did.
ovist_runtime::Task<std::optional<RelayFailure>> run_session(PlaybackSession& session);

}  // namespace ovist_recorder::cloud::playback::direct
