// The segments of sessions the cloud holds, as a PC that saves a whole session reads them: the
// list of a session's segment records and the bytes of one segment with their SHA-256 in
// x-ovist-content-sha256. Served from what a test gives; faults by route as everywhere else.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "protocol/json.h"
#include "recorder/checksum.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing {

namespace stand_in {

// When `list` is set, the list route sends that text as it is, while `segments` still serves the
// single segments.
struct CloudSegmentsSession {
  std::vector<CloudStandIn::CloudSegment> segments;
  std::optional<std::string> list;
};

struct CloudSegmentsState {
  std::mutex m;
  std::map<std::string, CloudSegmentsSession> sessions;
};

}  // namespace stand_in

namespace {

StandInResponse no_session(const std::string& session) {
  return StandInResponse::api_error(404, "notFound", fmt::format("session {} does not exist", session));
}

}  // namespace

// Has to run before add_cloud_segment() or set_cloud_segments(), which use cloud_segments without
// a check. The handlers hold the shared pointer themselves, so the state lives as long as any copy
// of their routes. Both routes keep builtin()'s default and need a device token.
void CloudStandIn::Impl::add_session_segment_routes() {
  cloud_segments = std::make_shared<stand_in::CloudSegmentsState>();
  auto state = cloud_segments;
  builtin("GET", "/v1/sessions/{id}/segments", [state](const SeenRequest& r) {
    const auto& session = r.params.at("id");
    std::lock_guard lock(state->m);
    const auto it = state->sessions.find(session);
    if (it == state->sessions.end()) return no_session(session);
    // Sent unparsed, so it need not agree with the segments held.
    if (it->second.list) return StandInResponse::json(200, *it->second.list);
    std::vector<ovist_protocol::library::SegmentInfo> infos;
    for (const auto& s : it->second.segments) infos.push_back(s.info);
    return StandInResponse::json(200, ovist_protocol::json::to_json(infos));
  });
  builtin("GET", "/v1/sessions/{id}/segments/{seq}", [state](const SeenRequest& r) {
    const auto& session = r.params.at("id");
    const auto& seq_text = r.params.at("seq");
    std::uint32_t seq = 0;
    // from_chars takes no leading spaces and no plus sign, and reports a value beyond 32 bits such
    // as 4294967296 as an error. It stops quietly at the `x` of `12x`, hence the check on `end`
    // below.
    const auto [end, ec] = std::from_chars(seq_text.data(), seq_text.data() + seq_text.size(), seq);
    std::lock_guard lock(state->m);
    const auto it = state->sessions.find(session);
    // Comes before the number check, so an unknown session gives 404 even when the number is
    // malformed.
    if (it == state->sessions.end()) return no_session(session);
    if (ec != std::errc() || end != seq_text.data() + seq_text.size())
      return StandInResponse::api_error(400, "badRequest", fmt::format("`{}` is no segment number", seq_text));
    for (const auto& s : it->second.segments) {
      if (s.info.seq.value != seq) continue;
      StandInResponse reply;
      reply.body = s.bytes;
      reply.content_type = "application/octet-stream";
      // A checksum given by the test wins over the computed one, so the header can differ from the
      // bytes. With no value at all the header is left out.
      const std::optional<std::string> named = s.sha256 ? *s.sha256 : checksum::sha256_hex(s.bytes);
      if (named) reply.headers.emplace_back("x-ovist-content-sha256", *named);
      return reply;
    }
    return StandInResponse::api_error(404, "notFound", fmt::format("session {} has no segment {}", session, seq));
  });
}

namespace stand_in {

// Adds one segment to a session's list, replacing one of the same number.
void add_cloud_segment(CloudStandIn::Impl& impl, const std::string& session, CloudStandIn::CloudSegment segment) {
  std::lock_guard lock(impl.cloud_segments->m);
  // Creates the session if it is new.
  auto& list = impl.cloud_segments->sessions[session].segments;
  std::erase_if(list, [&](const CloudStandIn::CloudSegment& s) { return s.info.seq == segment.info.seq; });
  list.push_back(std::move(segment));
  // Ordered by start time, not by number: a segment starting at 1000 goes between those at 0 and
  // 2000 whatever its number.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.info.start.value < b.info.start.value; });
}

}  // namespace stand_in

void CloudStandIn::set_cloud_segments(std::string session, std::vector<CloudSegment> segments,
                                      std::optional<std::string> list) {
  std::lock_guard lock(impl_->cloud_segments->m);
  // Replaces the session as a whole, so a list text set earlier goes unless it is given again. The
  // segments stay in the order given, unsorted. An empty vector still makes the session exist: its
  // list is then empty with status 200, not a 404.
  impl_->cloud_segments->sessions[std::move(session)] = {std::move(segments), std::move(list)};
}

}  // namespace ovist_recorder::testing
