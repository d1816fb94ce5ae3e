// The League live-client poll task.
#include "events/sources/lol/poll.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "events/sources/lol/convert.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_events::sources {
namespace lol {

// Standard reference resolution replaces the last segment of the base path: "/a/b" gives
// "/a/liveclientdata/allgamedata", while "/a/b/" keeps "b". If resolving fails, the base URL is
// used unchanged.
std::string all_game_data_url(const boost::urls::url& base) {
  boost::urls::url out;
  static const boost::urls::url_view relative = boost::urls::parse_relative_ref("liveclientdata/allgamedata").value();
  auto resolved = boost::urls::resolve(base, relative, out);
  if (!resolved) return std::string(base.buffer());
  return std::string(out.buffer());
}

// Has three outcomes: an error for a failed request or an undecodable body, an empty optional for
// a status outside 200 to 299, and the data otherwise. The poll loop skips the tick for the first
// two.
PollResult read_reply(std::expected<net::HttpResponse, net::HttpError> reply) {
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return std::optional<AllGameData>{};
  auto data = read_all_game_data(reply->body);
  if (!data) return std::unexpected(net::HttpError{fmt::format("error decoding response body: {}", data.error())});
  return std::optional<AllGameData>{std::move(*data)};
}

// The source is held by reference and must outlive the task. The request is not raced against the
// token, so a cancel during one takes effect at the next select. Only cancellation or a failed
// send ends the loop; an unreachable client is normal while no game runs.
ovist_runtime::Task<SourceResult> poll_live_client(const LolLiveClientSource& source, engine::ObservationSender out,
                                                   ovist_runtime::CancellationToken cancel) {
  using Clock = engine::Instant::clock;
  LiveClientState state;
  state.started = Clock::now();
  state.map_names = source.settings().map_names;
  state.mode_names = source.settings().mode_names;
  // A zero or negative configured interval is raised to 1 ms.
  const auto period = std::max<ovist_runtime::time::Clock::duration>(source.settings().poll_interval, std::chrono::milliseconds(1));
  ovist_runtime::time::Interval interval(period, ovist_runtime::time::MissedTick::burst);
  const std::string url = all_game_data_url(source.settings().base_url);
  for (;;) {
    auto next = co_await ovist_runtime::select(cancel.cancelled(), interval.tick());
    if (next.index() == 0) co_return SourceResult{};

    auto response = co_await source.client().get_async(url);
    auto polled = read_reply(std::move(response));
    if (!polled) {
      OVIST_LOG_TRACE(kLogTarget, "live client API not available", {"error", polled.error().message});
      continue;
    }
    if (!*polled) continue;
    const AllGameData& data = **polled;

    const engine::Instant now = Clock::now();
    // The origin is the game time at which this task started, fixed at the first usable reply. If
    // that comes 12 s after the start and reports 300 s, the origin is 288 and earlier events are
    // skipped.
    if (!state.origin)
      state.origin = data.game_data.game_time - std::chrono::duration<double>(now - state.started).count();
    for (auto& dated : convert_events(state, data, *state.origin)) {
      // An age longer than the clock's own reading would put the time before its epoch, so such an
      // event is dated now.
      const auto since_epoch = now.time_since_epoch();
      const engine::Instant at =
          dated.age > since_epoch ? now : now - std::chrono::duration_cast<Clock::duration>(dated.age);
      auto sent = out.send(at, std::move(dated.kind), 1.0f);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
    }
  }
}

}  // namespace lol

ovist_runtime::Task<SourceResult> LolLiveClientSource::run(engine::ObservationSender out,
                                                           ovist_runtime::CancellationToken cancel) {
  return lol::poll_live_client(*this, std::move(out), std::move(cancel));
}

}  // namespace ovist_events::sources
