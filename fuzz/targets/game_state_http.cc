// The game-state endpoint's HTTP side: bytes a local client sends to the pack's port, read as
// each of the endpoint's connections reads them (Beast's parser with the endpoint's head limit,
// the refusals before the body, `Expect: 100-continue`, then the body limit), one request after
// another while the connection is kept, each whole post answered against a running endpoint's
// state with the integration's token. Only a post that carries that token is accepted.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "events/sources/cs2/gsi_endpoint.h"
#include "events/sources/cs2/gsi_payload.h"
#include "runtime/mpsc.h"
#include "support/pieces.h"
#include "support/sent_bytes.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace gsi = ovist_events::sources::cs2::gsi;
namespace engine = ovist_events::engine;

// Pipelined requests in one input worth reading.
constexpr int kRequests = 16;
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<engine::Observation>();
  gsi::GsiState state(std::string(kToken), {{"de_dust2", "Dust II"}},
                      engine::ObservationSender(tx, ovist_protocol::games::GameEventSource::official_api));
  halvane_fuzz::SentBytes sent(halvane_fuzz::text_of(data, size));
  auto& server = sent.stream();

  beast::flat_buffer buffer;
  for (int i = 0; i < kRequests; ++i) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(gsi::kHeaderLimit);
    parser.body_limit(boost::none);
    beast::error_code ec;
    http::read_header(server, buffer, parser, ec);
    if (ec) break;
    const auto& head = parser.get();
    std::optional<std::string_view> content_type;
    if (auto it = head.find(http::field::content_type); it != head.end()) content_type = view(it->value());
    std::optional<std::uint64_t> length;
    if (auto l = parser.content_length()) length = *l;
    if (gsi::refuse_before_body(view(head.method_string()), view(head.target()), content_type, length)) break;
    parser.body_limit(gsi::kBodyLimit);
    http::read(server, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      (void)gsi::body_too_long();
      break;
    }
    if (ec) break;
    auto request = parser.release();
    const auto reply = gsi::answer_post(state, request.body());
    if (reply.status == 200) {
      const auto payload = gsi::read_payload(request.body());
      if (!payload || !payload->auth || payload->auth->token != kToken) std::abort();
    }
    while (rx.try_recv()) {
    }
    if (!request.keep_alive()) break;
  }
  return 0;
}
