// The routes of a playback that this PC serves: each piece an upload target
// ("/v1/playbacks/{playback}/pieces/{seq}" with its "/upload" and "/complete", a plan onto the
// stand-in's storage), the failure report, the PC's own candidates and its byte-count reports.
// Each body is read as the recorder's record; the replies are scripted with faults.
#include <fmt/format.h>

#include "protocol/json.h"
#include "protocol/settings/playback_reports.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing {

namespace {

namespace json = ovist_protocol::json;
namespace ps = ovist_protocol::settings;

template <class Body>
CloudStandIn::Handler taking(std::string_view what) {
  return [what = std::string(what)](const SeenRequest& r) {
    auto body = json::from_json<Body>(r.body);
    if (!body)
      return StandInResponse::api_error(400, "badRequest", fmt::format("the body is no {}: {}", what, body.error().display()));
    return StandInResponse::empty(204);
  };
}

}  // namespace

void CloudStandIn::Impl::add_playback_routes() {
  add_upload_target_routes("/v1/playbacks/{playback}/pieces/{seq}");
  builtin("POST", "/v1/playbacks/{playback}/fail", taking<ps::PlaybackFailReport>("PlaybackFailReport"));
  builtin("POST", "/v1/playbacks/{playback}/signal", taking<ps::PlaybackSignal>("PlaybackSignal"));
  builtin("PATCH", "/v1/playbacks/{playback}", taking<ps::PlaybackProgress>("PlaybackProgress"));
}

}  // namespace ovist_recorder::testing
