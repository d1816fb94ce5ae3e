// The seam between serving and the direct peer of a playback. An opener takes the viewer's offer
// and gives a `DirectHandle`: the answer for the plan, the sending end of the "pieces" channel,
// the stop guard that ends the peer's tasks when the handle is released, and where the viewer's
// later candidates go. The session task owns the handle; openers are shared by every serve.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/id.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/playback/direct/channel.h"
#include "runtime/cancellation.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback::direct {

// Why the viewer's offer was not taken. The texts are kept in handle.cc.
class PeerError {
 public:
  enum class Kind { invalid_offer, no_address, socket_io, webrtc };

  static PeerError invalid_offer(std::string parser_error) { return {Kind::invalid_offer, std::move(parser_error)}; }
  static PeerError no_address() { return {Kind::no_address, {}}; }
  static PeerError socket_io(std::string io_error) { return {Kind::socket_io, std::move(io_error)}; }
  static PeerError webrtc(std::string stack_error) { return {Kind::webrtc, std::move(stack_error)}; }

  Kind kind() const { return kind_; }
  // "the viewer's offer is not valid SDP: {}", "this PC has no network address to offer",
  // "i/o on the playback socket: {}" or "WebRTC: {}".
  std::string display() const;
  bool operator==(const PeerError&) const = default;

 private:
  PeerError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Cancels the peer's stop signal when it goes. Move-only.
class StopGuard {
 public:
  explicit StopGuard(ovist_runtime::CancellationSource stop) : stop_(std::move(stop)) {}
  StopGuard(StopGuard&& o) noexcept : stop_(std::exchange(o.stop_, std::nullopt)) {}
  StopGuard& operator=(StopGuard&& o) noexcept {
    if (this != &o) {
      release();
      stop_ = std::exchange(o.stop_, std::nullopt);
    }
    return *this;
  }
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
  ~StopGuard() { release(); }

 private:
  void release() {
    if (stop_) stop_->cancel();
    stop_.reset();
  }
  std::optional<ovist_runtime::CancellationSource> stop_;
};

struct DirectHandle {
  // The SDP answer that goes back in the plan.
  std::string answer;
  ChannelHandle channel;
  StopGuard stop;
  // The viewer's candidate lines, on to the peer.
  ovist_runtime::mpsc::UnboundedSender<std::string> remote_candidates;
};

class DirectOpener {
 public:
  virtual ~DirectOpener() = default;
  // Sets up the direct peer for the viewer's `offer`, or says why not; nothing is left running
  // after a failure.
  virtual ovist_runtime::Task<std::expected<DirectHandle, PeerError>> open(std::string offer,
                                                                           std::vector<std::string> stun_urls,
                                                                           ovist_protocol::PlaybackId playback_id,
                                                                           client::CloudClient client) = 0;
};

// The opener of a build without the WebRTC stack: every offer is refused with WebRTC "direct
// playback is not available in this build yet", so the playback goes through the relay.
std::shared_ptr<DirectOpener> unavailable_opener();

}  // namespace ovist_recorder::cloud::playback::direct
