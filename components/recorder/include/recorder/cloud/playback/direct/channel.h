// The "pieces" channel as the sending side sees it: the one-slot queue of messages into the
// peer's connection driver, the status the driver publishes after every pass, and the two
// operations through which everything enters the queue. A slow viewer holds the driver back, the
// queue fills and the sender waits. The session task and the direct sender; one task at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/settings/playback_channel.h"
#include "recorder/cloud/playback/transport.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "runtime/watch.h"

namespace ovist_recorder::cloud::playback::direct {

// Ordered: `stopped` (the viewer sent stop) and `closed` are final, `connecting` and `open` live.
enum class ChannelState : std::uint8_t { stopped = 0, closed = 1, connecting = 2, open = 3 };
inline bool is_live(ChannelState state) { return state >= ChannelState::connecting; }

struct ChannelStatus {
  // Bytes the stack holds for the channel and has not sent yet.
  std::uint64_t buffered = 0;
  // Messages the stack has taken.
  std::uint64_t written = 0;
  ChannelState state = ChannelState::connecting;
  bool operator==(const ChannelStatus&) const = default;
};

// One message for the playback channel: binary file bytes, or a text.
struct ChannelWrite {
  bool binary = true;
  std::vector<std::uint8_t> bytes;
};

// The sender's end of the channel.
struct ChannelHandle {
  ovist_runtime::mpsc::Sender<ChannelWrite> writes;  // capacity 1
  ovist_runtime::watch::Receiver<ChannelStatus> status;
  // Writes handed to the driver through this handle.
  std::uint64_t queued = 0;
};

// Waits for the queue's slot and hands `write` over: `sent`, with `queued` one more. Once the
// driver has ended, `stopped` when its last state is `stopped`, else `failed` with `sendFailed`;
// the write is dropped. No time limit: the driver's end is what frees a waiting sender.
ovist_runtime::Task<PieceOutcome> wait_room(ChannelHandle& channel, ChannelWrite write);

// `message` as compact JSON in a text write, through `wait_room`.
ovist_runtime::Task<PieceOutcome> send_message(ChannelHandle& channel,
                                               const ovist_protocol::settings::PlaybackChannelMessage& message);

}  // namespace ovist_recorder::cloud::playback::direct
