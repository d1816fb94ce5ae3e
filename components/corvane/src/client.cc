// The three requests of the Corvane client: addresses, headers and what each status means.
#include "corvane/client.h"

#include <fmt/format.h>

#include <array>

#include "corvane/form.h"
#include "corvane/rounds.h"
#include "protocol/api/http_status.h"
#include "protocol/api/url_scheme.h"
#include "protocol/json/fault_shape.h"
#include "protocol/quantities.h"

namespace ovist_corvane {
namespace {

namespace api = ovist_protocol::api;
using ovist_runtime::Task;

// The profile reply; an empty array gives no name.
struct RawProfile {
  std::optional<std::string> corvane_name;
  static constexpr std::string_view kJsonName = "RawProfile";
  static constexpr auto fields() { return json::fields(json::field("corvaneName", &RawProfile::corvane_name).defaulted()); }
  bool operator==(const RawProfile&) const = default;
};

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::optional<CorvaneClientError> refused_address(std::string_view member, std::string_view url) {
  switch (api::url_scheme(url)) {
    case api::UrlScheme::https:
    case api::UrlScheme::loopback_http:
      return std::nullopt;
    case api::UrlScheme::plain_http:
      return CorvaneClientError::unreachable(
          fmt::format("{} must use https; plain http is only for a loopback host", member));
    case api::UrlScheme::other:
      break;
  }
  return CorvaneClientError::unreachable(fmt::format("{} is not an http(s) URL", member));
}

std::string api_address(std::string_view api_url, std::string_view path) {
  while (api_url.ends_with('/')) api_url.remove_suffix(1);
  return fmt::format("{}/{}", api_url, path);
}

std::string answered(std::string_view what, std::uint16_t status) {
  return fmt::format("{} answered {}", what, api::status_text(status));
}

// The names of a record's members, as its JSON form writes them.
template <class T>
constexpr auto member_names() {
  return T::fields().apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; });
}

template <class T>
ClientResult<T> read_reply(const std::string& body) {
  auto value = json::from_json<T>(body);
  // The token reply holds the token: the fault names the member and the kind, never a value, and
  // no member but the record's own, as a damaged reply may hold the token where a name goes.
  static constexpr auto kMembers = member_names<T>();
  if (!value)
    return std::unexpected(CorvaneClientError::unexpected(
        fmt::format("cannot read the reply: {}", json::fault_shape(body, value.error(), kMembers))));
  return std::move(*value);
}

}  // namespace

bool valid_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

ClientResult<std::shared_ptr<const CorvaneClient>> CorvaneClient::create(api::CorvaneClientConfig config,
                                                                         std::shared_ptr<Transport> transport,
                                                                         std::string default_agent) {
  if (auto refused = refused_address("tokenUrl", config.token_url)) return std::unexpected(std::move(*refused));
  if (auto refused = refused_address("apiUrl", config.api_url)) return std::unexpected(std::move(*refused));
  std::string agent = config.user_agent ? *config.user_agent : std::move(default_agent);
  if (!valid_header_value(agent))
    return std::unexpected(CorvaneClientError::unreachable("the user agent is not a valid header value"));
  return std::make_shared<const CorvaneClient>(std::move(config), std::move(transport), std::move(agent));
}

Task<ClientResult<CorvaneToken>> CorvaneClient::sign_in_with_steam(std::string ticket) const {
  const std::string app_id = std::to_string(config_.steam.app_id);
  const FormPair pairs[] = {
      {"grant_type", "client_credentials"}, {"external_provider_name", "steam"},
      {"external_provider_token", ticket},  {"audience", config_.audience},
      {"app_id", app_id},                   {"tenancy", config_.tenancy},
      {"client_id", config_.client_id},     {"client_secret", config_.client_secret},
  };
  TransportRequest request;
  request.method = "POST";
  request.url = with_query_pair(config_.token_url, {"skip_link", "false"});
  request.headers = {{"User-Agent", user_agent_}, {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_encode(pairs);
  request.timeout = kExchangeTimeout;
  auto reply = co_await transport_->exchange(std::move(request));
  if (!reply) co_return std::unexpected(CorvaneClientError::unreachable(std::move(reply.error())));
  if (reply->status >= 400 && reply->status <= 499) co_return std::unexpected(CorvaneClientError::sign_in_refused(reply->status));
  if (!success(reply->status)) co_return std::unexpected(CorvaneClientError::unexpected(answered("token endpoint", reply->status)));
  auto token = read_reply<TokenResponse>(reply->body);
  if (!token) co_return std::unexpected(std::move(token.error()));
  co_return token_from_response(std::move(*token), ovist_protocol::now_ms().value);
}

Task<ClientResult<TransportReply>> CorvaneClient::get_with_token(std::string_view path, const CorvaneToken& token) const {
  if (!valid_header_value(token.access))
    co_return std::unexpected(CorvaneClientError::unreachable("the access token is not a valid header value"));
  TransportRequest request;
  request.method = "GET";
  request.url = api_address(config_.api_url, path);
  request.headers = {{"User-Agent", user_agent_}, {"Authorization", fmt::format("Bearer {}", token.access)}};
  request.timeout = kExchangeTimeout;
  auto reply = co_await transport_->exchange(std::move(request));
  if (!reply) co_return std::unexpected(CorvaneClientError::unreachable(std::move(reply.error())));
  if (reply->status == 401 || reply->status == 403) co_return std::unexpected(CorvaneClientError::token_refused(reply->status));
  if (!success(reply->status)) co_return std::unexpected(CorvaneClientError::unexpected(answered(path, reply->status)));
  co_return std::move(*reply);
}

Task<ClientResult<std::optional<std::string>>> CorvaneClient::profile(CorvaneToken token) const {
  auto reply = co_await get_with_token(kProfilePath, token);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto profile = read_reply<RawProfile>(reply->body);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  co_return std::move(profile->corvane_name);
}

Task<ClientResult<std::vector<ovist_protocol::games::CorvaneRound>>> CorvaneClient::round_stats(CorvaneToken token) const {
  auto reply = co_await get_with_token(kRoundStatsPath, token);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto rounds = read_reply<RawRounds>(reply->body);
  if (!rounds) co_return std::unexpected(std::move(rounds.error()));
  co_return rounds_of(std::move(*rounds));
}

}  // namespace ovist_corvane
