// Post-match enrichment: the Zenthra leaderboard lookup of a pack's `zenthra_leaderboard`.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/net/http_client.h"
#include "events/pack/pack.h"
#include "protocol/games/leaderboard_rank.h"

namespace ovist_events::enrich {

inline constexpr std::string_view kUserAgent = "ovist/0.1.2";

using ovist_protocol::games::LeaderboardRank;

class Enricher {
 public:
  virtual ~Enricher() = default;
  virtual std::string_view id() const = 0;
  // The player's rank after a finished match; none without a name or a matching entry. Blocking.
  virtual std::expected<std::optional<LeaderboardRank>, net::HttpError> lookup(
      const std::optional<std::string>& player) const = 0;
};

class LeaderboardEnricher : public Enricher {
 public:
  LeaderboardEnricher(pack::ZenthraLeaderboard settings, net::HttpClient client)
      : settings_(std::move(settings)), client_(std::move(client)) {}
  std::string_view id() const override { return "zenthra-leaderboard"; }
  std::expected<std::optional<LeaderboardRank>, net::HttpError> lookup(
      const std::optional<std::string>& player) const override;
  // base_url / v1 / leaderboard / {leaderboard} / {platform} ? name=…, each part encoded; fails
  // with "base URL cannot have a path".
  std::expected<std::string, net::HttpError> request_url(std::string_view player) const;

 private:
  pack::ZenthraLeaderboard settings_;
  net::HttpClient client_;
};

// The enricher with its client: 10 s a request, user agent "ovist/0.1.2", the system's proxy
// settings and trusted roots. Plain http only for a loopback host.
std::expected<LeaderboardEnricher, net::HttpError> http_client(pack::ZenthraLeaderboard settings);

// Empty without `enrichment.zenthra_leaderboard`; else its enricher.
std::expected<std::vector<std::unique_ptr<Enricher>>, net::HttpError> client_new(const pack::Pack& pack);

}  // namespace ovist_events::enrich
