// The Corvane service client: the sign-in that trades a Steam ticket for an access token, the
// profile with the account's name, and the round statistics. Each operation is one exchange
// over the transport, 20 s from request to the end of the reply, never retried and never
// logged; the callers decide what a failure means. Built once per client configuration by the
// account link and shared; any task, several operations at once.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/client_error.h"
#include "corvane/token.h"
#include "corvane/transport.h"
#include "protocol/api/corvane_integration.h"
#include "protocol/games/corvane_round.h"
#include "runtime/task.h"

namespace ovist_corvane {

inline constexpr std::chrono::milliseconds kExchangeTimeout{20'000};
inline constexpr std::string_view kProfilePath = "v1/shared/profile";
inline constexpr std::string_view kRoundStatsPath = "v1/discovery/roundstats";

template <class T>
using ClientResult = std::expected<T, CorvaneClientError>;

class CorvaneClient {
 public:
  // A client for `config`, announcing the configuration's user agent or else `default_agent`.
  // Refused as `Unreachable` when `tokenUrl` or `apiUrl` is not https (plain http only to a
  // loopback host; the text names the member, never its value) or the user agent is not a
  // valid header value. Makes no exchange.
  static ClientResult<std::shared_ptr<const CorvaneClient>> create(ovist_protocol::api::CorvaneClientConfig config,
                                                                   std::shared_ptr<Transport> transport,
                                                                   std::string default_agent);

  // The token for a Steam ticket (the helper's text, sent only in the form body), its expiry
  // read at the reply's arrival with `protocol::now_ms`.
  ovist_runtime::Task<ClientResult<CorvaneToken>> sign_in_with_steam(std::string ticket) const;
  // The account's `corvaneName`, none when the profile has none.
  ovist_runtime::Task<ClientResult<std::optional<std::string>>> profile(CorvaneToken token) const;
  // The readable rounds in order of their start.
  ovist_runtime::Task<ClientResult<std::vector<ovist_protocol::games::CorvaneRound>>> round_stats(CorvaneToken token) const;

  const ovist_protocol::api::CorvaneClientConfig& config() const { return config_; }
  const std::string& user_agent() const { return user_agent_; }

  // Use create().
  CorvaneClient(ovist_protocol::api::CorvaneClientConfig config, std::shared_ptr<Transport> transport,
                std::string user_agent)
      : config_(std::move(config)), transport_(std::move(transport)), user_agent_(std::move(user_agent)) {}

 private:
  // A GET of `path` under the API's base with the token as the bearer.
  ovist_runtime::Task<ClientResult<TransportReply>> get_with_token(std::string_view path, const CorvaneToken& token) const;

  ovist_protocol::api::CorvaneClientConfig config_;
  std::shared_ptr<Transport> transport_;
  std::string user_agent_;
};

// Printable ASCII, space, tab and bytes above 0x7F: what a header may carry.
bool valid_header_value(std::string_view value);

}  // namespace ovist_corvane
