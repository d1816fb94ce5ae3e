// The Zenthra leaderboard service's reply, as far as the lookup reads it. Member names are the
// service's own; every member not listed here is skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/record.h"

namespace ovist_events::enrich {

namespace json = ovist_protocol::json;

struct Entry {
  std::uint32_t rank = 0;
  std::string name;
  std::string steam_name;  // empty when absent
  std::string psn_name;
  std::string xbox_name;
  std::optional<std::string> league;
  std::optional<std::int64_t> rank_score;
  std::optional<std::int64_t> fame;
  static constexpr std::string_view kJsonName = "Entry";
  static constexpr auto fields() {
    using S = Entry;
    return json::fields(json::field("rank", &S::rank), json::field("name", &S::name),
                        json::field("steamName", &S::steam_name).defaulted(),
                        json::field("psnName", &S::psn_name).defaulted(),
                        json::field("xboxName", &S::xbox_name).defaulted(), json::field("league", &S::league),
                        json::field("rankScore", &S::rank_score), json::field("fame", &S::fame));
  }
  bool operator==(const Entry&) const = default;
};

struct Response {
  std::vector<Entry> data;
  static constexpr std::string_view kJsonName = "Response";
  static constexpr auto fields() { return json::fields(json::field("data", &Response::data)); }
  bool operator==(const Response&) const = default;
};

// One whole reply body; the failure is the reader's message with its line and column.
std::expected<Response, std::string> read_response(std::string_view body);

}  // namespace ovist_events::enrich
