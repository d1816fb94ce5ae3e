// The stand-in's user routes as the web interface's account pages use them: the user and the
// plan, signing out, and the account's devices (rename, revoke, pairing codes, other PCs'
// settings mirrors with pending settings for an offline PC, diagnostics, and logs).
#include <fmt/format.h>

#include "web_account.h"

namespace ovist_recorder::testing::stand_in::web {

void add_user_routes(const WebRoutes& web) {
  auto* self = web.self;
  const auto& user_route = web.user_route;
  const auto& origin = web.origin;

  user_route("GET", "/v1/me", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    return reply(a.user);
  });
  user_route("GET", "/v1/account/plan", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    // The count goes into a copy, so the stored plan stays unchanged and shareLinks follows the
    // current number of shares on each request.
    Value plan = a.plan;
    if (auto* usage = member(plan, "usage")) set(*usage, "shareLinks", static_cast<std::uint64_t>(a.shares.size()));
    return reply(plan);
  });
  user_route("POST", "/v1/auth/logout", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    // The token is what follows the first seven characters, the length of "Bearer ". The answer is
    // 204 whether or not a token was removed.
    if (auto auth = r.header("authorization")) a.user_tokens.erase(auth->substr(7));
    return StandInResponse::empty(204);
  });

  // ---- devices ----

  user_route("GET", "/v1/devices", [self](const SeenRequest&, WebAccount&) {
    std::string out = "[";
    std::lock_guard lock(self->m);
    for (const auto& [id, device] : self->devices) {
      // The text starts as "[", so a longer one already holds a device and needs a comma; without
      // devices the result is "[]".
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
    // The path gives the id as text, so each key is compared in its quoted_id form instead of
    // being looked up in the map.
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
        // Copied because erasing the device destroys its key, which is still needed to find the
        // tokens.
        const auto id = it->first;
        self->devices.erase(it);
        // A device can have several tokens; all that map to it go with it.
        std::erase_if(self->tokens, [&](const auto& t) { return t.second == id; });
        return StandInResponse::empty(204);
      }
    return not_found("device");
  });
  user_route("POST", "/v1/devices/pairing-codes", [self](const SeenRequest&, WebAccount& a) {
    const auto code = fmt::format("{}-{}", random_text(2), random_text(2));
    {
      // This block ends before a.m is locked below, which keeps the two locks apart.
      std::lock_guard lock(self->m);
      self->codes.insert(code);
    }
    Value out = json::Object{};
    set(out, "code", code);
    // Guards pairing_ms. At 1000000 ms with a pairing_ms of 60000, expiresAt is 1060000.
    std::lock_guard lock(a.m);
    set(out, "expiresAt", now_ms() + a.pairing_ms);
    return reply(out);
  });

  // An unknown id counts as offline. This locks self->m itself, so a caller must not already hold
  // that mutex.
  const auto online = [self](const std::string& id) {
    std::lock_guard lock(self->m);
    for (const auto& [key, device] : self->devices)
      if (quoted_id(key) == id) return device.online;
    return false;
  };
  user_route("GET", "/v1/devices/{id}/settings", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    // find leaves the map alone, where operator[] would add an empty mirror for an id that was
    // only read.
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
    // The first write for an id creates its entry here; the check below then makes it an object
    // that carries the deviceId.
    auto& mirror = a.mirrors[id];
    if (!mirror.get<json::Object>()) {
      mirror = json::Object{};
      set(mirror, "deviceId", id);
    }
    // While the PC is offline, settings keeps its last value and only the newest pending survives:
    // with A stored, offline writes of B and C leave settings A and pending C. A later online
    // write of D stores D and clears the pending pair.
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
    // An offline PC leaves any earlier log URL in place.
    if (!online(id)) return StandInResponse::api_error(409, "unavailable", "the PC is offline");
    // origin is called for each request, not at registration. The time in the name sets
    // collections made at different milliseconds apart.
    const auto url = fmt::format("{}/v1/stand-in/logs/{}-{}.zip", origin(), id, now_ms());
    std::lock_guard lock(a.m);
    // Replaces the previous URL, so the logs route returns the latest collection.
    a.logs[id] = url;
    Value out = json::Object{};
    set(out, "url", url);
    return reply(out);
  });
}

}  // namespace ovist_recorder::testing::stand_in::web
