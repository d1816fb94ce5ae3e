// The texts of the direct peer's setup errors, and the opener that takes no offer.
#include "recorder/cloud/playback/direct/handle.h"

#include <fmt/format.h>

namespace ovist_recorder::cloud::playback::direct {
namespace {

class UnavailableOpener final : public DirectOpener {
 public:
  ovist_runtime::Task<std::expected<DirectHandle, PeerError>> open(std::string, std::vector<std::string>,
                                                                   ovist_protocol::PlaybackId,
                                                                   client::CloudClient) override {
    co_return std::unexpected(PeerError::webrtc("direct playback is not available in this build yet"));
  }
};

}  // namespace

std::string PeerError::display() const {
  switch (kind_) {
    case Kind::invalid_offer: return fmt::format("the viewer's offer is not valid SDP: {}", detail_);
    case Kind::no_address: return "this PC has no network address to offer";
    case Kind::socket_io: return fmt::format("i/o on the playback socket: {}", detail_);
    case Kind::webrtc: return fmt::format("WebRTC: {}", detail_);
  }
  return fmt::format("WebRTC: {}", detail_);
}

std::shared_ptr<DirectOpener> unavailable_opener() {
  static const auto opener = std::make_shared<UnavailableOpener>();
  return opener;
}

}  // namespace ovist_recorder::cloud::playback::direct
