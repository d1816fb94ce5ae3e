// Writes into the driver's one-slot queue, and what a closed queue means.
#include "recorder/cloud/playback/direct/channel.h"

#include "protocol/json.h"

namespace ovist_recorder::cloud::playback::direct {

// Puts messages into the channel's queue and turns the result into a PieceOutcome. Each write the
// queue takes adds one to `queued`, the count DirectTransport::finish later compares with
// `written`. When the queue refuses, the last published status tells a viewer's stop from a failed
// connection.
ovist_runtime::Task<PieceOutcome> wait_room(ChannelHandle& channel, ChannelWrite write) {
  auto taken = co_await channel.writes.send(std::move(write));
  if (taken) {
    ++channel.queued;
    co_return PieceOutcome::sent();
  }
  if (channel.status.borrow()->state == ChannelState::stopped) co_return PieceOutcome::stopped();
  co_return PieceOutcome::failed(RelayFailure::send_failed);
}

ovist_runtime::Task<PieceOutcome> send_message(ChannelHandle& channel,
                                               const ovist_protocol::settings::PlaybackChannelMessage& message) {
  const std::string text = ovist_protocol::json::to_json(message);
  // False marks a text message; the chunks of a piece go as binary.
  ChannelWrite write{false, std::vector<std::uint8_t>(text.begin(), text.end())};
  co_return co_await wait_room(channel, std::move(write));
}

}  // namespace ovist_recorder::cloud::playback::direct
