// Reading what the presence task sent, for the presence tests with the twin and with Xvfb.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "recorder/presence/presence.h"
#include "runtime/mpsc.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace ovist_recorder::testing {

// The next value sent on `rx`, looking every `poll` for at most `within`; none when nothing came.
inline std::optional<presence::Presence> next_presence(ovist_runtime::Runtime& rt,
                                                       ovist_runtime::mpsc::Receiver<presence::Presence>& rx,
                                                       std::chrono::milliseconds within,
                                                       std::chrono::milliseconds poll) {
  return rt.block_on([](ovist_runtime::mpsc::Receiver<presence::Presence>& r, std::chrono::milliseconds d,
                        std::chrono::milliseconds p) -> ovist_runtime::Task<std::optional<presence::Presence>> {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (auto v = r.try_recv()) co_return std::move(*v);
      co_await ovist_runtime::time::sleep(p);
    }
    co_return std::nullopt;
  }(rx, within, poll));
}

}  // namespace ovist_recorder::testing
