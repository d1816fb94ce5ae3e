// The Zenthra leaderboard lookup.
#include "events/enrich/leaderboard.h"

#include <fmt/format.h>

#include "events/enrich/leaderboard_reply.h"
#include "protocol/text/ascii.h"

namespace ovist_events::enrich {
namespace {

using ovist_protocol::text::equal_ignoring_ascii_case;

// One path segment: the URL path percent-encode set with '/', '%' and '\' added, so a configured
// value never splits or ends the path.
std::string encode_segment(std::string_view text) {
  std::string out;
  // The bytes are read as unsigned so that those of a non-ASCII character compare above 0x7F and
  // are encoded one by one. For example, "a/b c" becomes "a%2Fb%20c".
  for (unsigned char c : text) {
    const bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                        c == '`' || c == '{' || c == '}' || c == '/' || c == '%' || c == '\\';
    if (encode) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// application/x-www-form-urlencoded: unreserved bytes kept, space as '+', the rest %XX.
std::string form_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // A literal '+' has to be escaped, since a bare one reads back as a space: "red fox+1" becomes
    // "red+fox%2B1".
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

}  // namespace

// Builds the address from a copy of the base URL. With base path "/api/", leaderboard "s1" and
// platform "pc" the path becomes "/api/v1/leaderboard/s1/pc".
std::expected<std::string, net::HttpError> LeaderboardEnricher::request_url(std::string_view player) const {
  boost::urls::url url = settings_.base_url;
  std::string path(url.encoded_path());
  // Rejects a base such as "data:x", whose path is not made of segments that could be extended.
  if (!url.has_authority() && !path.starts_with('/')) return std::unexpected(net::HttpError{"base URL cannot have a path"});
  // A final '/' of the base is an empty last segment: it goes.
  if (path.ends_with('/')) path.pop_back();
  for (std::string_view segment : {std::string_view("v1"), std::string_view("leaderboard"), std::string_view(settings_.leaderboard),
                                   std::string_view(settings_.platform)}) {
    // Encoding leaves dots as they are, and a dot segment could be resolved as a step within the
    // path, so such a value is left out altogether.
    if (segment == "." || segment == "..") continue;
    path += '/';
    path += encode_segment(segment);
  }
  url.set_encoded_path(path);
  // A query in the base is kept and the name goes after it: "a=1" becomes "a=1&name=...".
  std::string query(url.encoded_query());
  if (!query.empty()) query += '&';
  query += "name=" + form_encode(player);
  url.set_encoded_query(query);
  url.remove_fragment();
  return std::string(url.buffer());
}

// An empty optional is a normal answer: no player was given, or no entry carries the name. An
// error means that the URL could not be built, the request failed or the reply could not be read.
std::expected<std::optional<LeaderboardRank>, net::HttpError> LeaderboardEnricher::lookup(
    const std::optional<std::string>& player) const {
  if (!player) return std::optional<LeaderboardRank>{};
  auto url = request_url(*player);
  if (!url) return std::unexpected(std::move(url.error()));
  auto reply = client_.get(*url);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Other statuses go on to read_response, so an unexpected body there is reported as a decoding
  // error. The URL is redacted before it enters the message.
  if (reply->status >= 400 && reply->status <= 599)
    return std::unexpected(net::HttpError{fmt::format("HTTP status {} for url ({})", reply->status, net::redact_url(*url))});
  auto body = read_response(reply->body);
  if (!body) return std::unexpected(net::HttpError{fmt::format("error decoding response body: {}", body.error())});
  for (const auto& e : body->data) {
    // The player may be listed under any of the four names, and the first entry with a match wins.
    // The whole name has to match; only the case of ASCII letters is ignored.
    if (!equal_ignoring_ascii_case(e.name, *player) && !equal_ignoring_ascii_case(e.steam_name, *player) && !equal_ignoring_ascii_case(e.psn_name, *player) &&
        !equal_ignoring_ascii_case(e.xbox_name, *player))
      continue;
    const auto score = e.rank_score ? e.rank_score : e.fame;
    return std::optional<LeaderboardRank>{LeaderboardRank{settings_.leaderboard, e.rank, e.league, score}};
  }
  return std::optional<LeaderboardRank>{};
}

std::expected<LeaderboardEnricher, net::HttpError> http_client(pack::ZenthraLeaderboard settings) {
  const auto& base = settings.base_url;
  // A base without an authority has no host to test, so it does not count as loopback and must be
  // https.
  const bool loopback = base.has_authority() && net::is_loopback_host(base.host());
  if (base.scheme_id() != boost::urls::scheme::https && !loopback)
    return std::unexpected(net::HttpError{
        fmt::format("{} must use https; plain http is only for a loopback host", net::redact_url(base.buffer()))});
  net::HttpOptions options;
  options.user_agent = std::string(kUserAgent);
  options.timeout = std::chrono::seconds(10);
  auto client = net::HttpClient::build(std::move(options));
  if (!client) return std::unexpected(std::move(client.error()));
  // `base` refers into `settings`, so it must not be used once the settings are moved here.
  return LeaderboardEnricher(std::move(settings), std::move(*client));
}

// A pack without leaderboard settings gives an empty list, not an error. Otherwise the enricher
// gets its own copy of the settings and does not depend on `pack` staying alive.
std::expected<std::vector<std::unique_ptr<Enricher>>, net::HttpError> client_new(const pack::Pack& pack) {
  std::vector<std::unique_ptr<Enricher>> out;
  if (!pack.enrichment.zenthra_leaderboard) return out;
  auto enricher = http_client(*pack.enrichment.zenthra_leaderboard);
  if (!enricher) return std::unexpected(std::move(enricher.error()));
  out.push_back(std::make_unique<LeaderboardEnricher>(std::move(*enricher)));
  return out;
}

}  // namespace ovist_events::enrich
