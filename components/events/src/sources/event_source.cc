// The sources' own routines: the League event list.
#include "events/sources/event_source.h"

#include <boost/url/url.hpp>

#include <fmt/format.h>

#include "protocol/json.h"

namespace ovist_events::sources {
namespace {

namespace json = ovist_protocol::json;

// Fetches the League event list over HTTP and returns it as LolEvent values in the order of the
// reply. The body is decoded into raw structs whose field tables tie the JSON keys to members,
// then moved into the public type. A failed request, a status other than 200 and an undecodable
// body all come back as HttpError, so callers handle one error type.
struct RawLolEvent {
  std::uint64_t event_id = 0;
  std::string event_name;
  double event_time = 0;
  static constexpr std::string_view kJsonName = "RawLolEvent";
  static constexpr auto fields() {
    using S = RawLolEvent;
    return json::fields(json::field("EventID", &S::event_id), json::field("EventName", &S::event_name),
                        json::field("EventTime", &S::event_time));
  }
};

struct RawLolEvents {
  std::vector<RawLolEvent> events;
  static constexpr std::string_view kJsonName = "RawLolEvents";
  static constexpr auto fields() { return json::fields(json::field("Events", &RawLolEvents::events)); }
};

}  // namespace

std::expected<std::vector<LolEvent>, net::HttpError> LolLiveClientSource::fetch_events() const {
  boost::urls::url url = settings_.base_url;
  // Trailing slashes go first, so a base path of "/" becomes empty and the result is
  // "/liveclientdata/eventdata" rather than one with a double slash.
  std::string path(url.encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  url.set_encoded_path(path + "/liveclientdata/eventdata");
  auto reply = client_.get(std::string(url.buffer()));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status != 200) return std::unexpected(net::HttpError{fmt::format("HTTP status {}", reply->status)});
  auto list = json::from_json<RawLolEvents>(reply->body);
  if (!list) return std::unexpected(net::HttpError{fmt::format("error decoding response body: {}", list.error().display())});
  std::vector<LolEvent> out;
  for (auto& e : list->events) out.push_back(LolEvent{e.event_id, std::move(e.event_name), e.event_time});
  return out;
}

}  // namespace ovist_events::sources
