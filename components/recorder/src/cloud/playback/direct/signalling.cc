// The candidate task of a direct peer: this PC's gathered candidates go to the viewer through the
// cloud, as POSTs to the playback's signalling endpoint, one at a time in the driver's order.
#include <fmt/format.h>

#include "protocol/json.h"
#include "protocol/settings/playback_reports.h"
#include "recorder/cloud/playback/direct/peer.h"
#include "recorder/cloud/playback/requests.h"
#include "runtime/log.h"

namespace ovist_recorder::cloud::playback::direct::peer {

ovist_runtime::Task<void> send_candidates(client::CloudClient client, ovist_protocol::PlaybackId playback_id,
                                          ovist_runtime::mpsc::Receiver<std::string> candidates) {
  const std::string id = playback_id.to_string();
  const std::string path = fmt::format("/playbacks/{}/signal", id);
  for (;;) {
    auto text = co_await candidates.recv();
    if (!text) co_return;
    const ovist_protocol::settings::PlaybackSignal signal{std::move(*text)};
    auto body = ovist_protocol::json::to_json(signal);
    auto sent = co_await send_report(client, "POST", path, std::move(body));
    if (!sent)
      OVIST_LOG_WARN(kTarget, "sending a playback candidate failed", {"playback_id", id}, {"err", sent.error().display()});
  }
}

}  // namespace ovist_recorder::cloud::playback::direct::peer
