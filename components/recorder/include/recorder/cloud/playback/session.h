// The task of one playback: it sends the pieces over the direct channel when serving set one up
// (and through the relay when the viewer asks, or after the channel dropped), else through the
// relay at once; at its end it leaves the playback table, deletes the work folder and tells the
// cloud once when the playback failed. Serving starts it detached; its effects are requests,
// log events, the table, the folder and the count of running playbacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/id.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/clock.h"
#include "recorder/cloud/handle.h"
#include "recorder/cloud/playback/direct/handle.h"
#include "recorder/cloud/playback/local_piece.h"
#include "recorder/cloud/playback/registry.h"
#include "recorder/cloud/playback/relay.h"
#include "runtime/cancellation.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback {

struct PlaybackSession {
  // The link's client when the playback was served, kept if the link changes.
  client::CloudClient client;
  std::vector<LocalPiece> pieces;
  // The playback's own folder of pieces, when serving made one.
  std::optional<std::filesystem::path> work_folder;
  std::optional<direct::DirectHandle> direct;
  // The limit of each wait for the viewer.
  Clock::duration direct_wait{};
  // The table, the pacer, the clock, the blocking pool and the count of running playbacks.
  std::shared_ptr<CloudHandle> cloud;
  ovist_runtime::CancellationToken stop;
  ovist_runtime::mpsc::Receiver<PlaybackControl> control;
  ovist_protocol::PlaybackId playback_id;
  // Which table entry is the playback's own.
  std::uint64_t ticket = 0;
};

// The relay's view of the session.
RelayJob relay_job(const PlaybackSession& session);

// The task body.
ovist_runtime::Task<void> session(PlaybackSession session);

}  // namespace ovist_recorder::cloud::playback
