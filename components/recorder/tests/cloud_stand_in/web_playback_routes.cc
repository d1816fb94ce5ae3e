// The stand-in's remote playbacks as the viewer asks for them: the ICE servers, a clip's playback
// from the first online PC that holds a copy (relayed, as a PC that answers no offer would), its
// state, its end, and its signal and relay posts; a test reads what was asked with
// GET /v1/stand-in/playbacks and pushes their playbackUpdated itself.
#include <fmt/format.h>

#include "web_account.h"

namespace ovist_recorder::testing::stand_in::web {

void add_playback_routes(const WebRoutes& web) {
  auto* self = web.self;
  const auto& user_route = web.user_route;
  auto account = web.account;
  const auto none = CloudStandIn::Auth::none;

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
}

}  // namespace ovist_recorder::testing::stand_in::web
