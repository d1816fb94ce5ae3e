// The direct channel's piece sender: each piece as a `piece` text, then its file's bytes in
// binary messages of at most 64 KiB, paced by the shared pacer and each read ahead of the send
// before it; `end` after the last, then the wait until the driver has written everything out.
// The byte count is reported every 10 s between chunks. Runs inside the playback's session
// task, which owns it and the records it uses.
#pragma once

#include <cstddef>
#include <memory>

#include "recorder/cloud/playback/direct/channel.h"
#include "recorder/cloud/playback/direct/progress.h"
#include "recorder/cloud/playback/transport.h"
#include "recorder/cloud/upload/pace/pacer.h"
#include "runtime/blocking.h"

namespace ovist_recorder::cloud::playback::direct {

// File bytes in one binary message at most.
inline constexpr std::size_t kChunk = 65'536;

class DirectTransport final : public PieceTransport {
 public:
  // The file reads run on `pool`.
  DirectTransport(ChannelHandle& channel, std::shared_ptr<upload::pace::Pacer> pacer, PlaybackProgress& progress,
                  ovist_runtime::BlockingPool& pool)
      : channel_(channel), pacer_(std::move(pacer)), progress_(progress), pool_(pool) {}

  // A file that cannot be opened or read, or that is shorter than the piece, is warned about
  // ("reading a playback piece failed") and fails `notOnPc`; the cloud stopping the playback on
  // a report is `stopped`.
  ovist_runtime::Task<PieceOutcome> send_piece(const LocalPiece& piece) override;
  // `delivered` once the driver has taken every queued message and holds no byte of it, with the
  // channel still open; else `stopped` after the viewer's stop, or `failed` `sendFailed`.
  ovist_runtime::Task<PieceOutcome> finish() override;

  // Every message went out (set by `finish`).
  bool delivered() const { return delivered_; }

 private:
  ChannelHandle& channel_;
  std::shared_ptr<upload::pace::Pacer> pacer_;
  PlaybackProgress& progress_;
  ovist_runtime::BlockingPool& pool_;
  bool delivered_ = false;
};

}  // namespace ovist_recorder::cloud::playback::direct
