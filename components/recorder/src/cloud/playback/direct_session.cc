// The three phases of a direct playback. Every wait is one select over its inputs; an input that
// has ended for good (the control channel during the sending, a state already seen closed) takes
// no further part instead of winning every race.
#include "recorder/cloud/playback/direct_session.h"

#include <variant>

#include "recorder/cloud/playback/direct/direct_transport.h"
#include "recorder/cloud/playback/direct/progress.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "cloud/playback/direct/log_target.h"

namespace ovist_recorder::cloud::playback::direct {
namespace {

// The viewer asked for the relay from piece `from` on.
struct RelayFrom {
  std::uint32_t from = 0;
};
// The playback is over.
struct Done {
  std::optional<RelayFailure> failure;
};
// The channel opened.
struct Opened {};

using Waited = std::variant<Opened, RelayFrom, Done>;
using DirectOutcome = std::variant<RelayFrom, Done>;

// The channel's state once it is other than `connecting` (the current value first, then each
// publication); `closed` once the driver no longer publishes.
ovist_runtime::Task<ChannelState> settled(ovist_runtime::watch::Receiver<ChannelStatus>& status) {
  for (;;) {
    const ChannelState state = status.borrow_and_update()->state;
    if (state != ChannelState::connecting) co_return state;
    auto changed = co_await status.changed();
    if (!changed) co_return ChannelState::closed;
  }
}

// Passes a candidate line on to the peer; one the peer no longer takes is dropped.
void forward(PlaybackSession& s, Candidate candidate) { (void)s.direct->remote_candidates.send(std::move(candidate.line)); }

// A: the wait for the channel to open, `direct_wait` from its start.
ovist_runtime::Task<Waited> wait_for_channel(PlaybackSession& s) {
  const auto& clock = s.cloud->clock();
  const auto until = clock->now() + s.direct_wait;
  bool state_ignored = false;
  for (;;) {
    auto stopped = s.stop.cancelled();
    auto timer = clock->sleep_until(until);
    auto message = s.control.recv();
    auto state = state_ignored ? ovist_runtime::never<ChannelState>() : settled(s.direct->channel.status);
    auto first = co_await ovist_runtime::select(std::move(stopped), std::move(timer), std::move(message), std::move(state));
    switch (first.index()) {
      case 0:
        co_return Done{};
      case 1:
        OVIST_LOG_WARN(kTarget, "no direct channel opened and no relay was asked for",
                       {"playback_id", s.playback_id.to_string()});
        co_return Done{RelayFailure::send_failed};
      case 2: {
        auto& got = std::get<2>(first);
        if (!got) co_return Done{};
        if (auto* relay = std::get_if<Relay>(&*got)) co_return RelayFrom{relay->from};
        forward(s, std::get<Candidate>(std::move(*got)));
        break;
      }
      default:
        switch (std::get<3>(first)) {
          case ChannelState::open: co_return Opened{};
          case ChannelState::stopped: co_return Done{};
          default: state_ignored = true;
        }
    }
  }
}

// B's control input: candidates go on to the peer; the first relay request ends it. Once the
// control channel has ended it never completes.
ovist_runtime::Task<std::uint32_t> relay_request(PlaybackSession& s) {
  for (;;) {
    auto got = co_await s.control.recv();
    if (!got) co_return co_await ovist_runtime::never<std::uint32_t>();
    if (auto* relay = std::get_if<Relay>(&*got)) co_return relay->from;
    forward(s, std::get<Candidate>(std::move(*got)));
  }
}

// C: the wait for a relay request after the channel dropped, `direct_wait` from its start.
ovist_runtime::Task<DirectOutcome> wait_for_relay(PlaybackSession& s) {
  const auto& clock = s.cloud->clock();
  const auto until = clock->now() + s.direct_wait;
  for (;;) {
    auto stopped = s.stop.cancelled();
    auto timer = clock->sleep_until(until);
    auto message = s.control.recv();
    auto first = co_await ovist_runtime::select(std::move(stopped), std::move(timer), std::move(message));
    if (first.index() == 0) co_return Done{};
    if (first.index() == 1) co_return Done{RelayFailure::send_failed};
    auto& got = std::get<2>(first);
    if (!got) co_return Done{};
    if (auto* relay = std::get_if<Relay>(&*got)) co_return RelayFrom{relay->from};
  }
}

// B, then C after a drop.
ovist_runtime::Task<DirectOutcome> send_direct(PlaybackSession& s) {
  const auto& clock = s.cloud->clock();
  auto& channel = s.direct->channel;
  PlaybackProgress progress{.clock = clock, .last_report = clock->now(), .client = s.client, .playback_id = s.playback_id};
  std::optional<RelayFailure> sent;
  std::optional<std::uint32_t> asked;
  {
    DirectTransport transport(channel, s.cloud->pacer(), progress, s.cloud->blocking());
    auto sending = transport::start(transport, s.pieces, s.stop);
    auto relay = relay_request(s);
    auto first = co_await ovist_runtime::select(std::move(sending), std::move(relay));
    const ChannelState state = channel.status.borrow()->state;
    const bool delivered = transport.delivered();
    if (!progress.cloud_stopped && (delivered || progress.sent_bytes > progress.reported_bytes))
      (void)co_await report_progress(progress, delivered);
    if (first.index() == 1) co_return RelayFrom{std::get<1>(first)};
    sent = std::get<0>(first);
    if (!sent || *sent == RelayFailure::not_on_pc || state == ChannelState::stopped) co_return Done{sent};
  }
  OVIST_LOG_INFO(kTarget, "the direct playback channel dropped; waiting for the relay",
                 {"playback_id", s.playback_id.to_string()});
  co_return co_await wait_for_relay(s);
}

ovist_runtime::Task<DirectOutcome> attempt(PlaybackSession& s) {
  auto waited = co_await wait_for_channel(s);
  if (auto* relay = std::get_if<RelayFrom>(&waited)) co_return *relay;
  if (auto* done = std::get_if<Done>(&waited)) co_return *done;
  co_return co_await send_direct(s);
}

}  // namespace

ovist_runtime::Task<std::optional<RelayFailure>> run_session(PlaybackSession& session) {
  const auto outcome = co_await attempt(session);
  session.direct.reset();
  session.control.close();
  if (const auto* done = std::get_if<Done>(&outcome)) co_return done->failure;
  const std::uint32_t from = std::get<RelayFrom>(outcome).from;
  OVIST_LOG_INFO(kTarget, "the viewer asked for the relay", {"playback_id", session.playback_id.to_string()},
                 {"from", from});
  const RelayJob job = relay_job(session);
  co_return co_await relay_pieces(job, from);
}

}  // namespace ovist_recorder::cloud::playback::direct
