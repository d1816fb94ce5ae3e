// The stand-in's routes of what the account holds beside its library: share links (one a clip,
// once its video is in the cloud), signed-in sessions, archives (one at a time), deleting the
// cloud's data or the account's, and cloud jobs.
#include <fmt/format.h>

#include "web_account.h"

namespace ovist_recorder::testing::stand_in::web {

// Registers handlers that read and rewrite the JSON records of the one WebAccount they are given.
// Each handler holds the account's lock from its first look at the records until its reply is
// built, and those that need a body parse it before locking. New records go to the front, so lists
// come newest first. The groups depend on each other: a link needs a clip with a cloud copy, and
// deleting the cloud's data takes the links, archives and jobs with it.
void add_account_data_routes(const WebRoutes& web) {
  const auto& user_route = web.user_route;
  const auto& origin = web.origin;

  // ---- links, signed-in sessions, archives and the account's data ----

  user_route("GET", "/v1/shares", [](const SeenRequest&, WebAccount& a) {
    std::lock_guard lock(a.m);
    return reply(Value(json::Array(a.shares)));
  });
  // A clip's link, once its video is in the cloud; the same link again for the same clip.
  user_route("POST", "/v1/clips/{id}/shares", [origin](const SeenRequest& r, WebAccount& a) {
    // An empty body reads as an empty object, so a link can be asked for without any options.
    auto ask = body_of(r);
    if (!ask) return unreadable();
    const auto clip_id = r.params.at("id");
    std::lock_guard lock(a.m);
    // An existing link comes back unchanged, even if this request names another expiry; PATCH is
    // the way to change that.
    if (auto* existing = find_by(a.shares, "clipId", clip_id)) return reply(*existing);
    const auto* clip = find_by(a.clips, "id", clip_id);
    // An unknown clip gets the same 409 as one whose video is still missing from the cloud.
    if (!clip || !in_cloud(*clip)) return StandInResponse::api_error(409, "conflict", "the clip's video isn't in the cloud yet");
    // The counter is shared with archives and jobs, so numbers don't repeat across kinds:
    // "share-1" may be followed by "job-2".
    const auto id = fmt::format("share-{}", a.next_id++);
    Value share = json::Object{};
    set(share, "id", id);
    set(share, "clipId", clip_id);
    set(share, "url", fmt::format("{}/c/{}", origin(), id));
    set(share, "title", member(*clip, "title") ? *member(*clip, "title") : Value(json::Null{}));
    set(share, "views", std::uint64_t{0});
    set(share, "createdAt", now_ms());
    const auto* expiry = member(*ask, "expiry");
    // An expiry counts from now in whole days: 7 days add 7 * 86,400,000 = 604,800,000 ms. Without
    // a number of days the link gets null, no end.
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
    // The new end counts from this request, not from the link's creation. Leaving out the days, or
    // the whole expiry, removes an end set earlier.
    const auto days = expiry ? number_of(member(*expiry, "days")) : std::nullopt;
    set(*share, "expiresAt", days ? Value(now_ms() + *days * 86'400'000) : Value(json::Null{}));
    return reply(*share);
  });
  user_route("DELETE", "/v1/shares/{id}", [](const SeenRequest& r, WebAccount& a) {
    std::lock_guard lock(a.m);
    // The size before and after tells whether anything was erased, and so whether to answer 204 or
    // 404.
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
    // Only a queued or building archive blocks a new one; any other state, or none, lets it
    // through.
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
    // Only the archive's existence is checked, so the link is given out while it is still queued
    // too.
    if (!find_by(a.archives, "id", r.params.at("id"))) return not_found("archive");
    Value out = json::Object{};
    set(out, "url", fmt::format("{}/v1/stand-in/archives/{}.zip", origin(), r.params.at("id")));
    return reply(out);
  });
  user_route("POST", "/v1/account/delete-cloud-data", [](const SeenRequest& r, WebAccount& a) {
    auto ask = body_of(r);
    if (!ask) return unreadable();
    // Both the confirmation and the scope are checked before the lock, so a refused request
    // changes nothing.
    if (text_of(member(*ask, "confirm")) != "delete") return StandInResponse::api_error(400, "badRequest", "type delete to confirm");
    const auto scope = text_of(member(*ask, "scope"));
    if (scope != "cloudData" && scope != "account") return StandInResponse::api_error(400, "badRequest", "no such scope");
    std::lock_guard lock(a.m);
    // Counted before the account scope clears the lists, so the reply tells how many records had a
    // cloud copy: of three clips with two in the cloud, it says 2. Clips and sessions that also
    // have another copy stay in their list.
    Value out = json::Object{};
    set(out, "clips", drop_cloud_copies(a.clips));
    set(out, "sessions", drop_cloud_copies(a.sessions));
    a.shares.clear();
    a.archives.clear();
    a.jobs.clear();
    a.expiries.clear();
    // The wider scope also removes records with copies elsewhere and the signed-in sessions; the
    // user, plan and device records stay.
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
    // The spec is stored as sent, without a check, and is null if the request has none. The job
    // starts as queued, and of the routes here only cancel changes its state.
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
    // Replaces the whole state whatever it was, so cancelling twice gives the same answer. The job
    // stays in the list.
    Value state = json::Object{};
    set(state, "type", "cancelled");
    set(*job, "state", std::move(state));
    return reply(*job);
  });
}

}  // namespace ovist_recorder::testing::stand_in::web
