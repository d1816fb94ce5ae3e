// The stand-in's ingest routes of the speed test: a ping, a download of the bytes asked for (at most
// 25 MiB) and an upload that answers the bytes received and the time they took. The echo socket
// is not served: the test pings over HTTP.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "web_account.h"

namespace ovist_recorder::testing::stand_in::web {

namespace {

constexpr std::uint64_t kMaxSpeedTestBytes = 26'214'400;

}  // namespace

void add_speed_test_routes(const WebRoutes& web) {
  const auto& user_route = web.user_route;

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

}  // namespace ovist_recorder::testing::stand_in::web
