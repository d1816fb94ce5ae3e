// The handlers of the routes the front admits.
#include "router.h"

#include "derivative_routes.h"

namespace ovist_recorder::api {
namespace {

using ovist_protocol::jobs::FilmstripLevel;

// Turns an HTTP request into a reply or an upgrade. route lets admit judge the request; an
// admitted route goes through handle, which picks the media or derivative coroutine by its id and
// moves the path parameters into it. The parameters are indexed without a size check, so admit
// must supply as many as the route uses: two for segments, filmstrips, storyboards and peaks, one
// for the other file routes.
ovist_runtime::Task<Reply> handle(const ApiState& state, RouteId id, std::vector<std::string> p, const Request& req) {
  switch (id) {
    case RouteId::clip_file:
      co_return co_await media::clip_file(state, std::move(p[0]), req);
    case RouteId::clip_thumbnail:
      co_return co_await media::thumbnail(state, std::move(p[0]), req);
    case RouteId::session_segment:
      co_return co_await media::segment(state, std::move(p[0]), std::move(p[1]), req);
    case RouteId::session_filmstrip:
      co_return co_await derivatives::session_level_file(state, FilmstripLevel::strip, std::move(p[0]),
                                                         std::move(p[1]), req);
    case RouteId::session_storyboard:
      co_return co_await derivatives::session_level_file(state, FilmstripLevel::storyboard, std::move(p[0]),
                                                         std::move(p[1]), req);
    case RouteId::session_peaks:
      co_return co_await derivatives::session_peaks(state, std::move(p[0]), std::move(p[1]), req);
    case RouteId::session_poster:
      co_return co_await derivatives::session_poster(state, std::move(p[0]), req);
    case RouteId::clip_filmstrip:
      co_return co_await derivatives::clip_level_file(state, FilmstripLevel::strip, std::move(p[0]), std::move(p[1]),
                                                      req);
    case RouteId::clip_storyboard:
      co_return co_await derivatives::clip_level_file(state, FilmstripLevel::storyboard, std::move(p[0]),
                                                      std::move(p[1]), req);
    case RouteId::clip_peaks:
      co_return co_await derivatives::clip_peaks(state, std::move(p[0]), std::move(p[1]), req);
    case RouteId::game_icon:
      co_return co_await media::game_icon(state, std::move(p[0]), req);
    case RouteId::program_icon:
      co_return co_await media::program_icon(state, std::move(p[0]), req);
    case RouteId::audio_test_file:
      co_return co_await media::audio_test_file(state, std::move(p[0]), req);
    // These two have no file to serve here; if one is dispatched, it falls out of the switch to
    // the 404.
    case RouteId::health:
    case RouteId::ws:
      break;
  }
  co_return json_error(http::status::not_found, ovist_protocol::api::ErrorCode::not_found, "no such route");
}

}  // namespace

// The state and the request are held by reference across the awaits, so the caller keeps both
// alive until the task completes.
ovist_runtime::Task<RouteOutcome> route(const ApiState& state, const Request& request) {
  auto admitted = admit(state.token, request);
  if (auto* dispatch = std::get_if<Dispatch>(&admitted)) {
    Reply reply = co_await handle(state, dispatch->route, std::move(dispatch->params), request);
    // Added after the handler has finished, so its error replies carry the headers as well as its
    // files.
    add_cors_headers(reply, dispatch->allow_origin);
    co_return reply;
  }
  if (auto* upgrade = std::get_if<Upgrade>(&admitted)) co_return std::move(*upgrade);
  // What remains is a reply admit made itself, passed on with no CORS headers added here.
  co_return std::move(std::get<Reply>(admitted));
}

}  // namespace ovist_recorder::api
