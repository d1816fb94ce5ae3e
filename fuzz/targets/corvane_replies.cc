// What the Corvane service answers the recorder's client: the token endpoint's reply to a Steam
// sign-in (and the claims inside the token it gives), the profile, and the round statistics,
// each read by the client itself over a transport that answers with the input. The first byte
// picks the exchange, the second the status; the rest is the body. A token the fuzzer plants in
// the body never shows in an error's text, nor in a token's diagnostic form.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "corvane/client.h"
#include "corvane/token.h"
#include "corvane/transport.h"
#include "protocol/json.h"
#include "support/pieces.h"
#include "support/run_task.h"

namespace {

namespace corvane = ovist_corvane;

// The dictionary and the seeds hold it where a token goes.
constexpr std::string_view kPlanted = "eyJhbGciOiJub25lIn0.eyJleHAiOjE3MDAwMDAwMDAsInN1YiI6InBsYW50ZWQifQ.c2VjcmV0LXBsYW50ZWQ";

class Answering final : public corvane::Transport {
 public:
  Answering(std::uint16_t status, std::string body) : reply_{status, std::move(body)} {}
  ovist_runtime::Task<std::expected<corvane::TransportReply, std::string>> exchange(corvane::TransportRequest) override {
    co_return reply_;
  }

 private:
  corvane::TransportReply reply_;
};

constexpr std::uint16_t kStatuses[] = {200, 201, 204, 301, 400, 401, 403, 404, 429, 500, 503};

template <class T>
void check(const corvane::ClientResult<T>& result) {
  if (!result && result.error().message().find(kPlanted) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  auto transport = std::make_shared<Answering>(kStatuses[data[1] % std::size(kStatuses)],
                                               std::string(halvane_fuzz::text_of(data + 2, size - 2)));
  ovist_protocol::api::CorvaneClientConfig config;
  config.token_url = "https://auth.corvane.test/oauth/token";
  config.api_url = "https://api.corvane.test/";
  auto client = corvane::CorvaneClient::create(config, transport, "ovist/0.1.2");
  if (!client) std::abort();
  boost::asio::io_context ioc;
  const corvane::CorvaneToken token{"access-token", 1'700'000'000'000, std::string("subject")};
  switch (data[0] % 3) {
    case 0: {
      const auto signed_in = halvane_fuzz::run_task(ioc, (*client)->sign_in_with_steam("14000000ticket"));
      check(signed_in);
      if (signed_in) {
        std::string form;
        ovist_protocol::json::Codec<corvane::CorvaneToken>::debug(form, *signed_in);
        if (signed_in->access.find(kPlanted) != std::string::npos && form.find(kPlanted) != std::string::npos)
          std::abort();
      }
      break;
    }
    case 1:
      check(halvane_fuzz::run_task(ioc, (*client)->profile(token)));
      break;
    default:
      check(halvane_fuzz::run_task(ioc, (*client)->round_stats(token)));
      break;
  }
  return 0;
}
