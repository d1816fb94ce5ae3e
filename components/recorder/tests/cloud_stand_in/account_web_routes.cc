// The signed-in user's side of the stand-in, as the web interface's account pages and store use
// it: the user and plan, the devices with rename, revoke and pairing codes, other PCs' settings
// mirrors, diagnostics and logs, share links, signed-in sessions, archives, deleting cloud data,
// cloud jobs, the account library in pages with its expiries and transfers, clip edits, deletions
// and the library search, remote playbacks as the viewer asks for them, and the speed test's
// ingest routes. A test seeds it with POST /v1/stand-in/web-account (a fixture) and drives it
// with the other /v1/stand-in/ routes: pushed CloudEvents, fresh session tokens, faults by route,
// the requests seen and the playbacks asked for. The user's records are kept as the fixture wrote
// them.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

#include "protocol/json.h"
#include "protocol/text/ascii.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing::stand_in {

namespace {

namespace json = ovist_protocol::json;
namespace pc = ovist_protocol::cloud;
using json::Value;

constexpr std::uint64_t kMaxSpeedTestBytes = 26'214'400;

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

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const Value* member(const Value& v, std::string_view name) {
  const auto* object = v.get<json::Object>();
  if (!object) return nullptr;
  for (const auto& [n, value] : *object)
    if (n == name) return &value;
  return nullptr;
}

Value* member(Value& v, std::string_view name) { return const_cast<Value*>(member(std::as_const(v), name)); }

void set(Value& v, std::string_view name, Value value) {
  if (auto* existing = member(v, name)) {
    *existing = std::move(value);
    return;
  }
  if (auto* object = v.get<json::Object>()) object->emplace_back(std::string(name), std::move(value));
}

std::string text_of(const Value* v) {
  if (!v) return {};
  if (const auto* s = v->get<std::string>()) return *s;
  return {};
}

std::optional<std::int64_t> number_of(const Value* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->get<std::int64_t>()) return *i;
  if (const auto* u = v->get<std::uint64_t>()) return static_cast<std::int64_t>(*u);
  if (const auto* d = v->get<double>()) return static_cast<std::int64_t>(*d);
  return std::nullopt;
}

std::vector<Value> list_of(const Value* v) {
  if (!v) return {};
  if (const auto* a = v->get<json::Array>()) return *a;
  return {};
}

std::string id_of(const Value& v) { return text_of(member(v, "id")); }

StandInResponse reply(const Value& v) { return StandInResponse::json(200, json::to_json(v)); }

StandInResponse not_found(std::string_view what) { return StandInResponse::api_error(404, "notFound", fmt::format("no such {}", what)); }

std::optional<Value> body_of(const SeenRequest& r) {
  if (r.body.empty()) return Value(json::Object{});
  auto parsed = json::from_json<Value>(r.body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

StandInResponse unreadable() { return StandInResponse::api_error(400, "badRequest", "the body is not JSON"); }

// A placement of the record in the cloud, present.
bool in_cloud(const Value& record) {
  for (const auto& p : list_of(member(record, "placements"))) {
    const auto* location = member(p, "location");
    if (location && text_of(member(*location, "type")) == "cloud" && text_of(member(p, "state")) == "present") return true;
  }
  return false;
}

// Takes the cloud's copy off each record; answers how many had one. Records left with no copy go.
std::uint64_t drop_cloud_copies(std::vector<Value>& records) {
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
std::optional<std::uint64_t> count_of(const SeenRequest& r, std::string_view name) {
  const auto it = r.query.find(std::string(name));
  if (it == r.query.end()) return std::nullopt;
  std::uint64_t n = 0;
  const auto* end = it->second.data() + it->second.size();
  const auto [at, ec] = std::from_chars(it->second.data(), end, n);
  if (ec != std::errc() || at != end) return std::nullopt;
  return n;
}

// One page of a list: `cursor` is the index to start at, `limit` the page's size.
StandInResponse page(const std::vector<Value>& all, const SeenRequest& r, std::string_view key) {
  const std::size_t from = count_of(r, "cursor").value_or(0);
  const std::size_t limit = std::max<std::size_t>(1, count_of(r, "limit").value_or(100));
  json::Array items;
  for (std::size_t i = from; i < all.size() && i < from + limit; ++i) items.push_back(all[i]);
  Value out = json::Object{};
  set(out, key, std::move(items));
  set(out, "nextCursor", from + limit < all.size() ? Value(std::to_string(from + limit)) : Value(json::Null{}));
  return reply(out);
}

Value* find_by(std::vector<Value>& list, std::string_view key, std::string_view id) {
  for (auto& v : list)
    if (text_of(member(v, key)) == id) return &v;
  return nullptr;
}

std::string quoted_id(const ovist_protocol::DeviceId& id) {
  auto text = json::to_json(id);
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

}  // namespace

void add_account_web_routes(CloudStandIn::Impl& impl) {
  auto account = std::make_shared<WebAccount>();
  auto* self = &impl;
  const auto none = CloudStandIn::Auth::none;
  const auto origin = [self] { return fmt::format("{}://127.0.0.1:{}", self->options.tls ? "https" : "http", self->port); };

  // Every user route checks the session token itself: device tokens are not users.
  using UserHandler = std::function<StandInResponse(const SeenRequest&, WebAccount&)>;
  const auto user_route = [self, account, none](std::string method, std::string pattern, UserHandler handler) {
    self->builtin(
        std::move(method), std::move(pattern),
        [account, handler = std::move(handler)](const SeenRequest& r) {
          const auto auth = r.header("authorization");
          {
            std::lock_guard lock(account->m);
            if (!auth || !auth->starts_with("Bearer ") || !account->user_tokens.contains(auth->substr(7)))
              return StandInResponse::api_error(401, "unauthorized", "not signed in");
          }
          return handler(r, *account);
        },
        none);
  };
  // The page's gateway is bearer-checked like a device's: a session token is also accepted there.
  const auto accept_token = [self, account](const std::string& token) {
    {
      std::lock_guard lock(account->m);
      account->user_tokens.insert(token);
    }
    std::lock_guard lock(self->m);
    self->tokens[token] = ovist_protocol::DeviceId::generate();
  };

  // ---- driving it from a test ----

  self->builtin(
      "POST", "/v1/stand-in/web-account",
      [self, account, accept_token](const SeenRequest& r) {
        auto fixture = body_of(r);
        if (!fixture) return unreadable();
        const auto owner = json::from_json<Value>(json::to_json(self->account));
        std::vector<pc::Device> devices;
        for (auto device : list_of(member(*fixture, "devices"))) {
          set(device, "owner", *owner);
          auto typed = json::from_value<pc::Device>(std::move(device));
          if (!typed) return StandInResponse::api_error(400, "badRequest", fmt::format("a device: {}", typed.error().display()));
          devices.push_back(std::move(*typed));
        }
        {
          std::lock_guard lock(self->m);
          for (auto& d : devices) self->devices[d.id] = std::move(d);
        }
        {
          std::lock_guard lock(account->m);
          auto& a = *account;
          if (const auto* v = member(*fixture, "user")) a.user = *v;
          if (const auto* v = member(*fixture, "plan")) a.plan = *v;
          if (auto seconds = number_of(member(*fixture, "pairingCodeSeconds"))) a.pairing_ms = *seconds * 1000;
          const auto keyed = [&](std::string_view key, std::map<std::string, Value>& into) {
            if (const auto* v = member(*fixture, key))
              if (const auto* o = v->get<json::Object>())
                for (const auto& [id, value] : *o) into[id] = value;
          };
          keyed("mirrors", a.mirrors);
          keyed("diagnostics", a.diagnostics);
          if (const auto* v = member(*fixture, "logs"))
            if (const auto* o = v->get<json::Object>())
              for (const auto& [id, value] : *o) a.logs[id] = text_of(&value);
          a.shares = list_of(member(*fixture, "shares"));
          a.web_sessions = list_of(member(*fixture, "webSessions"));
          a.archives = list_of(member(*fixture, "archives"));
          a.jobs = list_of(member(*fixture, "jobs"));
          a.sessions = list_of(member(*fixture, "sessions"));
          a.clips = list_of(member(*fixture, "clips"));
          a.expiries = list_of(member(*fixture, "expiries"));
          a.transfers = list_of(member(*fixture, "transfers"));
          a.playbacks.clear();
        }
        if (auto token = text_of(member(*fixture, "userToken")); !token.empty()) accept_token(token);
        return StandInResponse::empty(204);
      },
      none);

  // A sign-in in the browser ended: a fresh session token.
  self->builtin(
      "POST", "/v1/stand-in/sign-in",
      [accept_token](const SeenRequest&) {
        const auto token = fmt::format("user-{}", random_text(16));
        accept_token(token);
        Value out = json::Object{};
        set(out, "token", token);
        return reply(out);
      },
      none);

  // A CloudEvent to every open gateway session of a signed-in page.
  self->builtin(
      "POST", "/v1/stand-in/events",
      [self, account](const SeenRequest& r) {
        auto event = body_of(r);
        if (!event) return unreadable();
        Value frame = json::Object{};
        set(frame, "type", "cloud");
        set(frame, "event", std::move(*event));
        const auto text = json::to_json(frame);
        std::set<std::string> users;
        {
          std::lock_guard lock(account->m);
          users = account->user_tokens;
        }
        std::vector<std::shared_ptr<GatewaySessionImpl>> sessions;
        {
          std::lock_guard lock(self->m);
          sessions = self->sessions;
        }
        std::uint64_t sent = 0;
        for (const auto& s : sessions) {
          const auto auth = s->upgrade().header("authorization");
          if (s->ended() || !auth || !auth->starts_with("Bearer ") || !users.contains(auth->substr(7))) continue;
          s->send_text(text);
          ++sent;
        }
        Value out = json::Object{};
        set(out, "sessions", sent);
        return reply(out);
      },
      none);

  // The next `times` requests of a route ("PUT /v1/devices/{id}/settings") answer an ApiError.
  self->builtin(
      "POST", "/v1/stand-in/fault",
      [self](const SeenRequest& r) {
        auto ask = body_of(r);
        if (!ask) return unreadable();
        StandInFault fault;
        fault.reply = StandInResponse::api_error(static_cast<unsigned>(number_of(member(*ask, "status")).value_or(409)),
                                                 text_of(member(*ask, "code")), text_of(member(*ask, "message")));
        fault.times = static_cast<int>(number_of(member(*ask, "times")).value_or(1));
        std::lock_guard lock(self->m);
        self->faults[text_of(member(*ask, "route"))] = std::move(fault);
        return StandInResponse::empty(204);
      },
      none);

  // The requests seen, without their headers: method, path, query, the route and a JSON body.
  self->builtin(
      "GET", "/v1/stand-in/seen",
      [self](const SeenRequest& r) {
        std::vector<SeenRequest> seen;
        {
          std::lock_guard lock(self->m);
          seen = self->seen;
        }
        const auto wanted = r.query.find("route");
        json::Array out;
        for (const auto& s : seen) {
          if (s.path.starts_with("/v1/stand-in/")) continue;
          if (wanted != r.query.end() && s.route != wanted->second) continue;
          Value item = json::Object{};
          set(item, "method", s.method);
          set(item, "path", s.path);
          set(item, "route", s.route);
          json::Object query;
          for (const auto& [k, v] : s.query) query.emplace_back(k, v);
          set(item, "query", std::move(query));
          auto body = json::from_json<Value>(s.body);
          set(item, "body", body ? std::move(*body) : Value(json::Null{}));
          out.push_back(std::move(item));
        }
        return reply(Value(std::move(out)));
      },
      none);

  // ---- the account ----

  user_route("GET", "/v1/me", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    return reply(a.user);
  });
  user_route("GET", "/v1/account/plan", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    Value plan = a.plan;
    if (auto* usage = member(plan, "usage")) set(*usage, "shareLinks", static_cast<std::uint64_t>(a.shares.size()));
    return reply(plan);
  });
  user_route("POST", "/v1/auth/logout", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    if (auto auth = r.header("authorization")) a.user_tokens.erase(auth->substr(7));
    return StandInResponse::empty(204);
  });

  // ---- devices ----

  user_route("GET", "/v1/devices", [self](const SeenRequest&, WebAccount&) {
    std::string out = "[";
    std::lock_guard lock(self->m);
    for (const auto& [id, device] : self->devices) {
      if (out.size() > 1) out += ",";
      out += json::to_json(device);
    }
    return StandInResponse::json(200, out + "]");
  });
  user_route("PATCH", "/v1/devices/{id}", [self](const SeenRequest& r, WebAccount&) {
    auto ask = body_of(r);
    if (!ask) return unreadable();
    const auto name = text_of(member(*ask, "name"));
    if (name.empty()) return StandInResponse::api_error(400, "badRequest", "a device needs a name");
    std::lock_guard lock(self->m);
    for (auto& [id, device] : self->devices)
      if (quoted_id(id) == r.params.at("id")) {
        device.name = name;
        return StandInResponse::json(200, json::to_json(device));
      }
    return not_found("device");
  });
  user_route("DELETE", "/v1/devices/{id}", [self](const SeenRequest& r, WebAccount&) {
    std::lock_guard lock(self->m);
    for (auto it = self->devices.begin(); it != self->devices.end(); ++it)
      if (quoted_id(it->first) == r.params.at("id")) {
        const auto id = it->first;
        self->devices.erase(it);
        std::erase_if(self->tokens, [&](const auto& t) { return t.second == id; });
        return StandInResponse::empty(204);
      }
    return not_found("device");
  });
  user_route("POST", "/v1/devices/pairing-codes", [self](const SeenRequest&, WebAccount& a) {
    const auto code = fmt::format("{}-{}", random_text(2), random_text(2));
    {
      std::lock_guard lock(self->m);
      self->codes.insert(code);
    }
    Value out = json::Object{};
    set(out, "code", code);
    std::lock_guard lock(a.m);
    set(out, "expiresAt", now_ms() + a.pairing_ms);
    return reply(out);
  });

  const auto online = [self](const std::string& id) {
    std::lock_guard lock(self->m);
    for (const auto& [key, device] : self->devices)
      if (quoted_id(key) == id) return device.online;
    return false;
  };
  user_route("GET", "/v1/devices/{id}/settings", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    const auto it = a.mirrors.find(r.params.at("id"));
    return it == a.mirrors.end() ? not_found("settings mirror") : reply(it->second);
  });
  // An online PC takes the settings at once; an offline one holds them as pending.
  user_route("PUT", "/v1/devices/{id}/settings", [online](const SeenRequest& r, WebAccount& a) {
    auto settings = body_of(r);
    if (!settings) return unreadable();
    const auto id = r.params.at("id");
    const bool live = online(id);
    std::lock_guard lock(a.m);
    auto& mirror = a.mirrors[id];
    if (!mirror.get<json::Object>()) {
      mirror = json::Object{};
      set(mirror, "deviceId", id);
    }
    if (live) {
      set(mirror, "settings", std::move(*settings));
      set(mirror, "reportedAt", now_ms());
      set(mirror, "pending", json::Null{});
      set(mirror, "pendingSince", json::Null{});
    } else {
      set(mirror, "pending", std::move(*settings));
      set(mirror, "pendingSince", now_ms());
    }
    return reply(mirror);
  });
  user_route("GET", "/v1/devices/{id}/diagnostics", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    const auto it = a.diagnostics.find(r.params.at("id"));
    return it == a.diagnostics.end() ? not_found("diagnostics report") : reply(it->second);
  });
  user_route("GET", "/v1/devices/{id}/logs", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    const auto it = a.logs.find(r.params.at("id"));
    if (it == a.logs.end()) return not_found("log upload");
    Value out = json::Object{};
    set(out, "url", it->second);
    return reply(out);
  });
  user_route("POST", "/v1/devices/{id}/logs/collect", [online, origin](const SeenRequest& r, WebAccount& a) {
    const auto id = r.params.at("id");
    if (!online(id)) return StandInResponse::api_error(409, "unavailable", "the PC is offline");
    const auto url = fmt::format("{}/v1/stand-in/logs/{}-{}.zip", origin(), id, now_ms());
    std::lock_guard lock(a.m);
    a.logs[id] = url;
    Value out = json::Object{};
    set(out, "url", url);
    return reply(out);
  });

  // ---- links, signed-in sessions, archives and the account's data ----

  user_route("GET", "/v1/shares", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    return reply(Value(json::Array(a.shares)));
  });
  // A clip's link, once its video is in the cloud; the same link again for the same clip.
  user_route("POST", "/v1/clips/{id}/shares", [origin](const SeenRequest& r, WebAccount& a) {
    auto ask = body_of(r);
    if (!ask) return unreadable();
    const auto clip_id = r.params.at("id");
    std::lock_guard lock(a.m);
    if (auto* existing = find_by(a.shares, "clipId", clip_id)) return reply(*existing);
    const auto* clip = find_by(a.clips, "id", clip_id);
    if (!clip || !in_cloud(*clip)) return StandInResponse::api_error(409, "conflict", "the clip's video isn't in the cloud yet");
    const auto id = fmt::format("share-{}", a.next_id++);
    Value share = json::Object{};
    set(share, "id", id);
    set(share, "clipId", clip_id);
    set(share, "url", fmt::format("{}/c/{}", origin(), id));
    set(share, "title", member(*clip, "title") ? *member(*clip, "title") : Value(json::Null{}));
    set(share, "views", std::uint64_t{0});
    set(share, "createdAt", now_ms());
    const auto* expiry = member(*ask, "expiry");
    const auto days = expiry ? number_of(member(*expiry, "days")) : std::nullopt;
    set(share, "expiresAt", days ? Value(now_ms() + *days * 86'400'000) : Value(json::Null{}));
    a.shares.insert(a.shares.begin(), share);
    return reply(share);
  });
  user_route("PATCH", "/v1/shares/{id}", [](const SeenRequest& r, WebAccount& a) {
    auto ask = body_of(r);
    if (!ask) return unreadable();
    std::lock_guard lock(a.m);
    auto* share = find_by(a.shares, "id", r.params.at("id"));
    if (!share) return not_found("share");
    const auto* expiry = member(*ask, "expiry");
    const auto days = expiry ? number_of(member(*expiry, "days")) : std::nullopt;
    set(*share, "expiresAt", days ? Value(now_ms() + *days * 86'400'000) : Value(json::Null{}));
    return reply(*share);
  });
  user_route("DELETE", "/v1/shares/{id}", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    const auto before = a.shares.size();
    std::erase_if(a.shares, [&](const Value& s) { return id_of(s) == r.params.at("id"); });
    return a.shares.size() == before ? not_found("share") : StandInResponse::empty(204);
  });
  user_route("GET", "/v1/account/sessions", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    return reply(Value(json::Array(a.web_sessions)));
  });
  user_route("DELETE", "/v1/account/sessions/{id}", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    const auto before = a.web_sessions.size();
    std::erase_if(a.web_sessions, [&](const Value& s) { return id_of(s) == r.params.at("id"); });
    return a.web_sessions.size() == before ? not_found("session") : StandInResponse::empty(204);
  });
  user_route("GET", "/v1/account/archives", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    return reply(Value(json::Array(a.archives)));
  });
  // One archive at a time; the test tells the page when it is ready (archiveUpdated).
  user_route("POST", "/v1/account/archives", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    for (const auto& archive : a.archives) {
      const auto* state = member(archive, "state");
      const auto type = state ? text_of(member(*state, "type")) : std::string();
      if (type == "queued" || type == "building") return StandInResponse::api_error(409, "conflict", "an archive is being made");
    }
    Value archive = json::Object{};
    set(archive, "id", fmt::format("archive-{}", a.next_id++));
    Value state = json::Object{};
    set(state, "type", "queued");
    set(archive, "state", std::move(state));
    set(archive, "createdAt", now_ms());
    a.archives.insert(a.archives.begin(), archive);
    return reply(archive);
  });
  user_route("GET", "/v1/account/archives/{id}/download", [origin](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    if (!find_by(a.archives, "id", r.params.at("id"))) return not_found("archive");
    Value out = json::Object{};
    set(out, "url", fmt::format("{}/v1/stand-in/archives/{}.zip", origin(), r.params.at("id")));
    return reply(out);
  });
  user_route("POST", "/v1/account/delete-cloud-data", [](const SeenRequest& r, WebAccount& a) {
    auto ask = body_of(r);
    if (!ask) return unreadable();
    if (text_of(member(*ask, "confirm")) != "delete") return StandInResponse::api_error(400, "badRequest", "type delete to confirm");
    const auto scope = text_of(member(*ask, "scope"));
    if (scope != "cloudData" && scope != "account") return StandInResponse::api_error(400, "badRequest", "no such scope");
    std::lock_guard lock(a.m);
    Value out = json::Object{};
    set(out, "clips", drop_cloud_copies(a.clips));
    set(out, "sessions", drop_cloud_copies(a.sessions));
    a.shares.clear();
    a.archives.clear();
    a.jobs.clear();
    a.expiries.clear();
    if (scope == "account") {
      a.clips.clear();
      a.sessions.clear();
      a.web_sessions.clear();
    }
    return reply(out);
  });

  // ---- cloud jobs ----

  user_route("GET", "/v1/jobs", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    return reply(Value(json::Array(a.jobs)));
  });
  user_route("POST", "/v1/jobs", [](const SeenRequest& r, WebAccount& a) {
    auto ask = body_of(r);
    if (!ask) return unreadable();
    std::lock_guard lock(a.m);
    Value job = json::Object{};
    set(job, "id", fmt::format("job-{}", a.next_id++));
    set(job, "spec", member(*ask, "spec") ? *member(*ask, "spec") : Value(json::Null{}));
    Value state = json::Object{};
    set(state, "type", "queued");
    set(job, "state", std::move(state));
    set(job, "createdAt", now_ms());
    a.jobs.insert(a.jobs.begin(), job);
    return reply(job);
  });
  user_route("POST", "/v1/jobs/{id}/cancel", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    auto* job = find_by(a.jobs, "id", r.params.at("id"));
    if (!job) return not_found("job");
    Value state = json::Object{};
    set(state, "type", "cancelled");
    set(*job, "state", std::move(state));
    return reply(*job);
  });

  // ---- the account library ----

  user_route("GET", "/v1/sessions", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    return page(a.sessions, r, "sessions");
  });
  user_route("GET", "/v1/clips", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    return page(a.clips, r, "clips");
  });
  user_route("GET", "/v1/clips/{id}", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    const auto* clip = find_by(a.clips, "id", r.params.at("id"));
    return clip ? reply(*clip) : not_found("clip");
  });
  // A clip's title, flags or range: the members the patch gives (not null) replace the clip's.
  user_route("PATCH", "/v1/clips/{id}", [](const SeenRequest& r, WebAccount& a) {
    auto patch = body_of(r);
    if (!patch || !patch->get<json::Object>()) return unreadable();
    std::lock_guard lock(a.m);
    auto* clip = find_by(a.clips, "id", r.params.at("id"));
    if (!clip) return not_found("clip");
    for (const auto* key : {"title", "starred", "reviewed", "range"})
      if (const auto* v = member(*patch, key); v && !v->is_null()) set(*clip, key, *v);
    return reply(*clip);
  });
  user_route("DELETE", "/v1/clips/{id}", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    const auto before = a.clips.size();
    std::erase_if(a.clips, [&](const Value& c) { return id_of(c) == r.params.at("id"); });
    return a.clips.size() == before ? not_found("clip") : StandInResponse::empty(204);
  });
  // The clips whose title, tags or game name hold every word of the query's text, in one page.
  user_route("POST", "/v1/library/search", [](const SeenRequest& r, WebAccount& a) {
    auto query = body_of(r);
    if (!query) return unreadable();
    std::vector<std::string> words;
    const auto text = ovist_protocol::text::ascii_lowered(text_of(member(*query, "text")));
    for (std::size_t at = 0; at < text.size();) {
      const auto end = std::min(text.find(' ', at), text.size());
      if (end > at) words.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    std::lock_guard lock(a.m);
    json::Array hits;
    for (const auto& clip : a.clips) {
      if (const auto* deleted = member(clip, "deletedAt"); deleted && !deleted->is_null()) continue;
      auto haystack = text_of(member(clip, "title"));
      for (const auto& tag : list_of(member(clip, "tags"))) haystack += " " + text_of(&tag);
      if (const auto* game = member(clip, "game")) haystack += " " + text_of(member(*game, "name"));
      haystack = ovist_protocol::text::ascii_lowered(haystack);
      if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return haystack.find(w) != std::string::npos; })) hits.push_back(clip);
    }
    Value out = json::Object{};
    set(out, "clips", std::move(hits));
    set(out, "nextCursor", json::Null{});
    return reply(out);
  });
  user_route("GET", "/v1/sessions/expiries", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    return reply(Value(json::Array(a.expiries)));
  });
  const auto keep = [](bool kept) {
    return [kept](const SeenRequest& r, WebAccount& a) {
      std::lock_guard lock(a.m);
      auto* expiry = find_by(a.expiries, "sessionId", r.params.at("id"));
      if (!expiry) return not_found("session expiry");
      set(*expiry, "kept", kept);
      return reply(*expiry);
    };
  };
  user_route("PUT", "/v1/sessions/{id}/keep", keep(true));
  user_route("DELETE", "/v1/sessions/{id}/keep", keep(false));
  // Every copy with ?placements=all, else the cloud's.
  user_route("DELETE", "/v1/sessions/{id}", [](const SeenRequest& r, WebAccount& a) {
    const auto id = r.params.at("id");
    std::lock_guard lock(a.m);
    const auto it = std::find_if(a.sessions.begin(), a.sessions.end(), [&](const Value& s) { return id_of(s) == id; });
    if (it == a.sessions.end()) return not_found("session");
    const auto all = r.query.find("placements");
    if (all != r.query.end() && all->second == "all") {
      a.sessions.erase(it);
    } else {
      std::vector<Value> one{*it};
      drop_cloud_copies(one);
      if (one.empty()) a.sessions.erase(it);
      else *it = one.front();
    }
    std::erase_if(a.expiries, [&](const Value& e) { return text_of(member(e, "sessionId")) == id; });
    return StandInResponse::empty(204);
  });
  user_route("GET", "/v1/transfers", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    return reply(Value(json::Array(a.transfers)));
  });
  user_route("POST", "/v1/clips/{id}/transfers", [](const SeenRequest& r, WebAccount& a) {
    auto ask = body_of(r);
    if (!ask) return unreadable();
    std::lock_guard lock(a.m);
    Value transfer = json::Object{};
    set(transfer, "id", fmt::format("transfer-{}", a.next_id++));
    set(transfer, "clipId", r.params.at("id"));
    for (const auto* key : {"kind", "from", "to"}) set(transfer, key, member(*ask, key) ? *member(*ask, key) : Value(json::Null{}));
    Value state = json::Object{};
    set(state, "type", "queued");
    set(transfer, "state", std::move(state));
    set(transfer, "createdAt", now_ms());
    a.transfers.push_back(transfer);
    return reply(transfer);
  });

  // ---- remote playbacks: the viewer's side; the test pushes their playbackUpdated ----

  self->builtin(
      "GET", "/v1/stand-in/playbacks",
      [account](const SeenRequest&) {
        std::lock_guard lock(account->m);
        return reply(Value(json::Array(account->playbacks)));
      },
      none);
  user_route("GET", "/v1/playbacks/ice", [](const SeenRequest&, WebAccount&) {
    Value out = json::Object{};
    set(out, "stunUrls", json::Array{});
    return reply(out);
  });
  // A clip's playback from the first online device holding a present copy; relayed, as a PC
  // that answers no offer would.
  user_route("POST", "/v1/playbacks", [self](const SeenRequest& r, WebAccount& a) {
    auto ask = body_of(r);
    if (!ask) return unreadable();
    const auto* source = member(*ask, "source");
    const auto clip_id = source ? text_of(member(*source, "clipId")) : std::string();
    std::vector<std::string> holders;
    {
      std::lock_guard lock(a.m);
      const auto* clip = find_by(a.clips, "id", clip_id);
      if (!clip) return not_found("clip");
      for (const auto& p : list_of(member(*clip, "placements"))) {
        const auto* location = member(p, "location");
        if (location && text_of(member(*location, "type")) == "device" && text_of(member(p, "state")) == "present")
          holders.push_back(text_of(member(*location, "deviceId")));
      }
    }
    std::string holder;
    {
      std::lock_guard lock(self->m);
      for (const auto& id : holders)
        for (const auto& [key, device] : self->devices)
          if (holder.empty() && quoted_id(key) == id && device.online) holder = id;
    }
    if (holder.empty()) return StandInResponse::api_error(409, "unavailable", "every PC that has it is offline");
    std::lock_guard lock(a.m);
    Value playback = json::Object{};
    set(playback, "id", fmt::format("playback-{}", a.next_id++));
    set(playback, "deviceId", holder);
    set(playback, "source", *source);
    set(playback, "path", "relayed");
    set(playback, "answer", json::Null{});
    set(playback, "pieces", json::Array{});
    Value state = json::Object{};
    set(state, "type", "preparing");
    set(playback, "state", std::move(state));
    a.playbacks.push_back(playback);
    return reply(playback);
  });
  user_route("GET", "/v1/playbacks/{id}", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    const auto* playback = find_by(a.playbacks, "id", r.params.at("id"));
    return playback ? reply(*playback) : not_found("playback");
  });
  user_route("DELETE", "/v1/playbacks/{id}", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    const auto before = a.playbacks.size();
    std::erase_if(a.playbacks, [&](const Value& p) { return id_of(p) == r.params.at("id"); });
    return a.playbacks.size() == before ? not_found("playback") : StandInResponse::empty(204);
  });
  for (const auto* what : {"signal", "relay"})
    user_route("POST", fmt::format("/v1/playbacks/{{id}}/{}", what), [](const SeenRequest& r, WebAccount& a) {
      std::lock_guard lock(a.m);
      return find_by(a.playbacks, "id", r.params.at("id")) ? StandInResponse::empty(204) : not_found("playback");
    });

  // ---- the speed test's ingest (its echo socket is not served: the test pings over HTTP) ----

  user_route("GET", "/v1/ingest/speedtest/ping", [](const SeenRequest&, WebAccount&) { return StandInResponse::empty(204); });
  user_route("GET", "/v1/ingest/speedtest/download", [](const SeenRequest& r, WebAccount&) {
    const auto bytes = count_of(r, "bytes").value_or(0);
    if (bytes > kMaxSpeedTestBytes) return StandInResponse::api_error(400, "badRequest", "a speed-test transfer is at most 25 MiB");
    StandInResponse out;
    out.body.assign(bytes, '\x5a');
    out.content_type = "application/octet-stream";
    out.headers.emplace_back("Cache-Control", "no-store");
    return out;
  });
  // The bytes received and the time they took, from the request's head to its last byte.
  user_route("POST", "/v1/ingest/speedtest/upload", [](const SeenRequest& r, WebAccount&) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(r.finished - r.arrived).count();
    Value out = json::Object{};
    set(out, "bytes", r.body_size);
    set(out, "elapsedMicros", static_cast<std::int64_t>(std::max<std::int64_t>(1, micros)));
    return reply(out);
  });
}

}  // namespace ovist_recorder::testing::stand_in
