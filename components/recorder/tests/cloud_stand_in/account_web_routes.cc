// The signed-in user's side of the stand-in, as the web interface's account pages and store use
// it: this file sets it up, adds the routes that drive it from a test, then the families of its
// routes from the web_*_routes.cc files beside it (over web_account.h), in that order. A test
// seeds it with POST /v1/stand-in/web-account (a fixture) and drives it with the other
// /v1/stand-in/ routes: pushed CloudEvents, fresh session tokens, faults by route, the requests
// seen and the playbacks asked for. The user's records are kept as the fixture wrote them.
#include <fmt/format.h>

#include <mutex>

#include "protocol/json.h"
#include "web_account.h"

namespace ovist_recorder::testing::stand_in {

void add_account_web_routes(CloudStandIn::Impl& impl) {
  using namespace web;
  namespace pc = ovist_protocol::cloud;
  auto account = std::make_shared<WebAccount>();
  auto* self = &impl;
  const auto none = CloudStandIn::Auth::none;
  const auto origin = [self] { return fmt::format("{}://127.0.0.1:{}", self->options.tls ? "https" : "http", self->port); };

  // Every user route checks the session token itself: device tokens are not users.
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

  const WebRoutes routes{self, account, user_route, origin};
  add_user_routes(routes);
  add_account_data_routes(routes);
  add_library_routes(routes);
  add_playback_routes(routes);
  add_speed_test_routes(routes);
}

}  // namespace ovist_recorder::testing::stand_in
