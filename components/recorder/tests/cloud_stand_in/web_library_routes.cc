// The stand-in's account library as the web interface's store reads it: sessions and clips in
// pages, a clip's edits and deletion, the library search over titles, tags and game names, the
// sessions' expiries with keeping, deleting a session's cloud copy or every copy, and transfers.
#include <fmt/format.h>

#include <algorithm>

#include "protocol/text/ascii.h"
#include "web_account.h"

namespace ovist_recorder::testing::stand_in::web {

// Registers handlers that answer from the lists of a WebAccount: its sessions, clips, expiries and
// transfers. Each handler holds the account's mutex while it touches those lists and builds its
// reply, so a reply shows one consistent state. A request body is read before the lock is taken,
// and an unreadable one leaves the account as it was. Changes stay in the account: a patched clip
// is what later pages and searches see, and a new transfer joins the list that the transfers route
// returns.
void add_library_routes(const WebRoutes& web) {
  const auto& user_route = web.user_route;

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
    // The body has to be a JSON object, because the loop below looks members up by name; an array
    // or a bare string gets the same answer as broken JSON.
    if (!patch || !patch->get<json::Object>()) return unreadable();
    std::lock_guard lock(a.m);
    auto* clip = find_by(a.clips, "id", r.params.at("id"));
    if (!clip) return not_found("clip");
    // Other members of the patch, such as an id, are ignored. With {"title": "A", "starred": null}
    // the title becomes A and the star stays as it was.
    for (const auto* key : {"title", "starred", "reviewed", "range"})
      if (const auto* v = member(*patch, key); v && !v->is_null()) set(*clip, key, *v);
    return reply(*clip);
  });
  user_route("DELETE", "/v1/clips/{id}", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    // The size before the erase tells a removed clip (204) from an unknown id, so deleting the
    // same clip twice answers not found the second time.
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
    // Splits at spaces: "ace  win" gives "ace" and "win", and the empty stretch between the two
    // spaces is skipped because end equals at there.
    for (std::size_t at = 0; at < text.size();) {
      // With no further space, find gives npos; min turns that into the text's size, so the last
      // word ends there and the loop stops.
      const auto end = std::min(text.find(' ', at), text.size());
      if (end > at) words.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    std::lock_guard lock(a.m);
    json::Array hits;
    for (const auto& clip : a.clips) {
      // A clip without deletedAt, or with a null one, counts as live.
      if (const auto* deleted = member(clip, "deletedAt"); deleted && !deleted->is_null()) continue;
      auto haystack = text_of(member(clip, "title"));
      // The parts are joined with spaces, and a query word holds none, so a word can't match
      // across the end of one part and the start of the next.
      for (const auto& tag : list_of(member(clip, "tags"))) haystack += " " + text_of(&tag);
      if (const auto* game = member(clip, "game")) haystack += " " + text_of(member(*game, "name"));
      haystack = ovist_protocol::text::ascii_lowered(haystack);
      // Words match as substrings in any order, so "win" finds "Winter". A query without words
      // matches every live clip, since all_of is true for an empty list.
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
  // Builds the handler for both methods on the keep path, which differ only in the flag they
  // store. The entry is found by its sessionId, so a session without an expiry answers not found.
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
    // An iterator is needed here, as the branches below erase or replace the session in place.
    const auto it = std::find_if(a.sessions.begin(), a.sessions.end(), [&](const Value& s) { return id_of(s) == id; });
    if (it == a.sessions.end()) return not_found("session");
    // Any other value of placements is treated as if it were absent.
    const auto all = r.query.find("placements");
    if (all != r.query.end() && all->second == "all") {
      a.sessions.erase(it);
    } else {
      // drop_cloud_copies works on a list, so the session goes in as a list of one. If it comes
      // back empty the session is erased; otherwise what is left replaces it.
      std::vector<Value> one{*it};
      drop_cloud_copies(one);
      if (one.empty()) a.sessions.erase(it);
      else *it = one.front();
    }
    // The expiry goes in both branches, even when the session stays with other copies.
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
    // The counter is raised under the lock, so simultaneous requests get different ids. Playbacks
    // draw from it too, so transfer numbers can have gaps.
    Value transfer = json::Object{};
    set(transfer, "id", fmt::format("transfer-{}", a.next_id++));
    set(transfer, "clipId", r.params.at("id"));
    // A member the request leaves out is stored as null, so a transfer has all three keys.
    for (const auto* key : {"kind", "from", "to"}) set(transfer, key, member(*ask, key) ? *member(*ask, key) : Value(json::Null{}));
    Value state = json::Object{};
    set(state, "type", "queued");
    set(transfer, "state", std::move(state));
    set(transfer, "createdAt", now_ms());
    a.transfers.push_back(transfer);
    return reply(transfer);
  });
}

}  // namespace ovist_recorder::testing::stand_in::web
