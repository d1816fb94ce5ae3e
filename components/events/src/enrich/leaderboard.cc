// The Zenthra leaderboard lookup.
#include "events/enrich/leaderboard.h"

#include <fmt/format.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <cmath>

#include "protocol/json.h"

namespace ovist_events::enrich {
namespace {

namespace json = ovist_protocol::json;

struct Entry {
  std::uint32_t rank = 0;
  std::optional<std::string> name;
  std::optional<std::string> steam_name;
  std::optional<std::string> psn_name;
  std::optional<std::string> xbox_name;
  std::optional<std::string> league;
  std::optional<double> rank_score;
  std::optional<double> fame;
  static constexpr std::string_view kJsonName = "LeaderboardEntry";
  static constexpr auto fields() {
    using S = Entry;
    return json::fields(json::field("rank", &S::rank), json::field("name", &S::name),
                        json::field("steamName", &S::steam_name), json::field("psnName", &S::psn_name),
                        json::field("xboxName", &S::xbox_name), json::field("league", &S::league),
                        json::field("rankScore", &S::rank_score), json::field("fame", &S::fame));
  }
};

struct Reply {
  std::vector<Entry> data;
  static constexpr std::string_view kJsonName = "LeaderboardReply";
  static constexpr auto fields() { return json::fields(json::field("data", &Reply::data)); }
};

bool same_name(const std::optional<std::string>& name, std::string_view player) {
  if (!name || name->size() != player.size()) return false;
  for (std::size_t i = 0; i < player.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower((*name)[i]) != lower(player[i])) return false;
  }
  return true;
}

// application/x-www-form-urlencoded: unreserved bytes kept, space as '+', the rest %XX.
std::string form_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' ||
        c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<std::int64_t> whole(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v) || std::fabs(*v) > 9.0e18) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(*v));
}

}  // namespace

std::expected<std::string, net::HttpError> LeaderboardEnricher::request_url(std::string_view player) const {
  boost::urls::url url = settings_.base_url;
  std::string path(url.encoded_path());
  if (!url.has_authority() && !path.starts_with('/')) return std::unexpected(net::HttpError{"base URL cannot have a path"});
  // A trailing slash of the base is the end of its path, not an empty segment.
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (std::string_view segment : {std::string_view("v1"), std::string_view("leaderboard"), std::string_view(settings_.leaderboard),
                                   std::string_view(settings_.platform)})
    path += "/" + boost::urls::encode(segment, boost::urls::pchars);
  url.set_encoded_path(path);
  std::string query(url.encoded_query());
  if (!query.empty()) query += '&';
  query += "name=" + form_encode(player);
  url.set_encoded_query(query);
  url.remove_fragment();
  return std::string(url.buffer());
}

std::expected<std::optional<LeaderboardRank>, net::HttpError> LeaderboardEnricher::lookup(
    const std::optional<std::string>& player) const {
  if (!player) return std::optional<LeaderboardRank>{};
  auto url = request_url(*player);
  if (!url) return std::unexpected(std::move(url.error()));
  auto reply = client_.get(*url);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(net::HttpError{fmt::format("HTTP status {}", reply->status)});
  auto body = json::from_json<Reply>(reply->body);
  if (!body) return std::unexpected(net::HttpError{fmt::format("error decoding response body: {}", body.error().display())});
  for (const auto& e : body->data) {
    if (!same_name(e.name, *player) && !same_name(e.steam_name, *player) && !same_name(e.psn_name, *player) &&
        !same_name(e.xbox_name, *player))
      continue;
    auto score = whole(e.rank_score);
    if (!score) score = whole(e.fame);
    return std::optional<LeaderboardRank>{LeaderboardRank{settings_.leaderboard, e.rank, e.league, score}};
  }
  return std::optional<LeaderboardRank>{};
}

std::expected<std::vector<std::unique_ptr<Enricher>>, net::HttpError> client_new(const pack::Pack& pack) {
  std::vector<std::unique_ptr<Enricher>> out;
  if (!pack.enrichment.zenthra_leaderboard) return out;
  net::HttpOptions options;
  options.user_agent = std::string(kUserAgent);
  options.timeout = std::chrono::seconds(10);
  auto client = net::HttpClient::build(std::move(options));
  if (!client) return std::unexpected(std::move(client.error()));
  out.push_back(std::make_unique<LeaderboardEnricher>(*pack.enrichment.zenthra_leaderboard, std::move(*client)));
  return out;
}

}  // namespace ovist_events::enrich
