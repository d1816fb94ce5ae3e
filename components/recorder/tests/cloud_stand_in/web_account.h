// The signed-in user's side of the stand-in as its web routes share it: the user's records as the
// fixture wrote them, the reading and writing of those JSON records, and what each family of
// routes is added with. account_web_routes.cc sets it up and adds the routes that drive it from a
// test; web_user_routes.cc (the user, the plan and the devices), web_account_data_routes.cc
// (links, signed-in sessions, archives, deleting cloud data, cloud jobs), web_library_routes.cc
// (the account library), web_playback_routes.cc and web_speed_test_routes.cc add the rest.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/json.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing::stand_in::web {

namespace json = ovist_protocol::json;
using json::Value;

// The user's records, under one lock.
struct WebAccount {
  std::mutex m;
  std::set<std::string> user_tokens;
  Value user = json::Object{};
  Value plan = json::Object{};
  std::map<std::string, Value> mirrors;
  std::map<std::string, Value> diagnostics;
  std::map<std::string, std::string> logs;
  std::vector<Value> shares, web_sessions, archives, jobs, sessions, clips, expiries, transfers, playbacks;
  std::int64_t pairing_ms = 600'000;
  std::uint64_t next_id = 1;
};

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline const Value* member(const Value& v, std::string_view name) {
  const auto* object = v.get<json::Object>();
  if (!object) return nullptr;
  for (const auto& [n, value] : *object)
    if (n == name) return &value;
  return nullptr;
}

inline Value* member(Value& v, std::string_view name) { return const_cast<Value*>(member(std::as_const(v), name)); }

inline void set(Value& v, std::string_view name, Value value) {
  if (auto* existing = member(v, name)) {
    *existing = std::move(value);
    return;
  }
  if (auto* object = v.get<json::Object>()) object->emplace_back(std::string(name), std::move(value));
}

inline std::string text_of(const Value* v) {
  if (!v) return {};
  if (const auto* s = v->get<std::string>()) return *s;
  return {};
}

inline std::optional<std::int64_t> number_of(const Value* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->get<std::int64_t>()) return *i;
  if (const auto* u = v->get<std::uint64_t>()) return static_cast<std::int64_t>(*u);
  if (const auto* d = v->get<double>()) return static_cast<std::int64_t>(*d);
  return std::nullopt;
}

inline std::vector<Value> list_of(const Value* v) {
  if (!v) return {};
  if (const auto* a = v->get<json::Array>()) return *a;
  return {};
}

inline std::string id_of(const Value& v) { return text_of(member(v, "id")); }

inline StandInResponse reply(const Value& v) { return StandInResponse::json(200, json::to_json(v)); }

inline StandInResponse not_found(std::string_view what) { return StandInResponse::api_error(404, "notFound", fmt::format("no such {}", what)); }

inline std::optional<Value> body_of(const SeenRequest& r) {
  if (r.body.empty()) return Value(json::Object{});
  auto parsed = json::from_json<Value>(r.body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

inline StandInResponse unreadable() { return StandInResponse::api_error(400, "badRequest", "the body is not JSON"); }

// A placement of the record in the cloud, present.
inline bool in_cloud(const Value& record) {
  for (const auto& p : list_of(member(record, "placements"))) {
    const auto* location = member(p, "location");
    if (location && text_of(member(*location, "type")) == "cloud" && text_of(member(p, "state")) == "present") return true;
  }
  return false;
}

// Takes the cloud's copy off each record; answers how many had one. Records left with no copy go.
inline std::uint64_t drop_cloud_copies(std::vector<Value>& records) {
  std::uint64_t counted = 0;
  for (auto& record : records) {
    auto* placements = member(record, "placements");
    auto* list = placements ? placements->get<json::Array>() : nullptr;
    if (!list) continue;
    const auto before = list->size();
    std::erase_if(*list, [](const Value& p) {
      const auto* location = member(p, "location");
      return location && text_of(member(*location, "type")) == "cloud";
    });
    if (list->size() != before) ++counted;
  }
  std::erase_if(records, [](const Value& r) {
    const auto* placements = member(r, "placements");
    const auto* list = placements ? placements->get<json::Array>() : nullptr;
    return list && list->empty();
  });
  return counted;
}

// A whole number in the query, or none.
inline std::optional<std::uint64_t> count_of(const SeenRequest& r, std::string_view name) {
  const auto it = r.query.find(std::string(name));
  if (it == r.query.end()) return std::nullopt;
  std::uint64_t n = 0;
  const auto* end = it->second.data() + it->second.size();
  const auto [at, ec] = std::from_chars(it->second.data(), end, n);
  if (ec != std::errc() || at != end) return std::nullopt;
  return n;
}

// One page of a list: `cursor` is the index to start at, `limit` the page's size.
inline StandInResponse page(const std::vector<Value>& all, const SeenRequest& r, std::string_view key) {
  const std::size_t from = count_of(r, "cursor").value_or(0);
  const std::size_t limit = std::max<std::size_t>(1, count_of(r, "limit").value_or(100));
  json::Array items;
  for (std::size_t i = from; i < all.size() && i < from + limit; ++i) items.push_back(all[i]);
  Value out = json::Object{};
  set(out, key, std::move(items));
  set(out, "nextCursor", from + limit < all.size() ? Value(std::to_string(from + limit)) : Value(json::Null{}));
  return reply(out);
}

inline Value* find_by(std::vector<Value>& list, std::string_view key, std::string_view id) {
  for (auto& v : list)
    if (text_of(member(v, key)) == id) return &v;
  return nullptr;
}

inline std::string quoted_id(const ovist_protocol::DeviceId& id) {
  auto text = json::to_json(id);
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

// A route of the signed-in user: given the account once its session token was checked.
using UserHandler = std::function<StandInResponse(const SeenRequest&, WebAccount&)>;

// What each family of the web routes is added with, in the order account_web_routes.cc adds them.
struct WebRoutes {
  CloudStandIn::Impl* self;
  std::shared_ptr<WebAccount> account;
  // Adds a user route: every one checks the session token itself, since device tokens are not users.
  std::function<void(std::string method, std::string pattern, UserHandler handler)> user_route;
  // The stand-in's own address, for the links it hands out.
  std::function<std::string()> origin;
};

void add_user_routes(const WebRoutes& web);
void add_account_data_routes(const WebRoutes& web);
void add_library_routes(const WebRoutes& web);
void add_playback_routes(const WebRoutes& web);
void add_speed_test_routes(const WebRoutes& web);

}  // namespace ovist_recorder::testing::stand_in::web
