// The account library's media as the web interface loads it: a clip's cloud copy
// (GET /v1/clips/{id}/video) and its poster (GET /v1/clips/{id}/thumbnail), served from what a
// test put there with PUT /v1/stand-in/media?path=... (the body's bytes and content type), and
// the ingested segments of a session (GET /v1/sessions/{id}/segments[/{seq}]), added one at a time
// with PUT /v1/stand-in/sessions/{id}/segments/{seq}?start=...&duration=... (microseconds).
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <mutex>

#include "stand_in_impl.h"

namespace ovist_recorder::testing::stand_in {

// Defined with the sessions' cloud segments.
void add_cloud_segment(CloudStandIn::Impl& impl, const std::string& session, CloudStandIn::CloudSegment segment);

namespace {

// Serves clip media and session segments that a test has uploaded beforehand. Media goes onto a
// shelf keyed by the full request path, shared by the upload route and both GET routes, so a clip
// is found only under the exact path it was put with. Segments are not shelved here: their route
// checks the numbers and the session id, builds a CloudSegment and passes it to add_cloud_segment.
// The upload routes need no token, while the clip routes keep the default check.
struct PutMedia {
  std::string bytes;
  std::string content_type;
};

// The mutex guards by_path, which several handlers use.
struct MediaShelf {
  std::mutex m;
  std::map<std::string, PutMedia> by_path;
};

// Gives nullopt for a missing parameter as well as for text that is not wholly a number: "12"
// gives 12, but "12x" stops before the end and "" or "-1" does not parse.
std::optional<std::uint64_t> media_number(const SeenRequest& r, const std::string& name) {
  const auto it = r.query.find(name);
  if (it == r.query.end()) return std::nullopt;
  std::uint64_t n = 0;
  const auto* end = it->second.data() + it->second.size();
  const auto [at, ec] = std::from_chars(it->second.data(), end, n);
  if (ec != std::errc() || at != end) return std::nullopt;
  return n;
}

}  // namespace

void add_account_media_routes(CloudStandIn::Impl& impl) {
  // Held by shared_ptr and captured by value, so the shelf lives as long as any handler that uses
  // it.
  auto shelf = std::make_shared<MediaShelf>();
  auto* self = &impl;

  self->builtin(
      "PUT", "/v1/stand-in/media",
      [shelf](const SeenRequest& r) {
        const auto path = r.query.find("path");
        if (path == r.query.end() || !path->second.starts_with("/v1/"))
          return StandInResponse::api_error(400, "badRequest", "`path` names where the media is served, under /v1/");
        std::lock_guard lock(shelf->m);
        // A second upload to the same path replaces the first.
        shelf->by_path[path->second] = {r.body, r.header("content-type").value_or("application/octet-stream")};
        return StandInResponse::empty(204);
      },
      CloudStandIn::Auth::none, true);

  for (const auto* what : {"video", "thumbnail"})
    self->builtin("GET", fmt::format("/v1/clips/{{id}}/{}", what), [shelf](const SeenRequest& r) {
      std::lock_guard lock(shelf->m);
      const auto it = shelf->by_path.find(r.path);
      if (it == shelf->by_path.end()) return StandInResponse::api_error(404, "notFound", fmt::format("nothing at {}", r.path));
      StandInResponse out;
      out.body = it->second.bytes;
      out.content_type = it->second.content_type;
      return out;
    });

  self->builtin(
      "PUT", "/v1/stand-in/sessions/{id}/segments/{seq}",
      [self](const SeenRequest& r) {
        const auto start = media_number(r, "start");
        const auto duration = media_number(r, "duration");
        std::uint32_t seq = 0;
        const auto& seq_text = r.params.at("seq");
        // Parsed straight into 32 bits, so a number too large for a segment's seq is an error and
        // not cut short. The check against the end refuses trailing text.
        const auto [end, ec] = std::from_chars(seq_text.data(), seq_text.data() + seq_text.size(), seq);
        if (!start || !duration || ec != std::errc() || end != seq_text.data() + seq_text.size())
          return StandInResponse::api_error(400, "badRequest", "a segment wants its number, `start` and `duration`");
        auto session = ovist_protocol::SessionId::parse(r.params.at("id"));
        if (!session) return StandInResponse::api_error(400, "badRequest", "no session id");
        CloudStandIn::CloudSegment segment;
        segment.info.session_id = *session;
        segment.info.seq = ovist_protocol::SegmentSeq{seq};
        segment.info.start = ovist_protocol::MediaTime{static_cast<std::int64_t>(*start)};
        segment.info.duration = ovist_protocol::MediaTime{static_cast<std::int64_t>(*duration)};
        segment.info.size = ovist_protocol::Bytes{r.body.size()};
        segment.bytes = r.body;
        // The session is passed on as the text from the URL, while the segment's own info holds
        // the parsed id.
        add_cloud_segment(*self, r.params.at("id"), std::move(segment));
        return StandInResponse::empty(204);
      },
      CloudStandIn::Auth::none, true);
}

}  // namespace ovist_recorder::testing::stand_in
