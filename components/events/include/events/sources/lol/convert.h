// The League live client's events as observations: which events of one reply are new, and what
// each means for the player of this PC. Pure; never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "events/engine/observation.h"
#include "events/pack/pack_file.h"
#include "events/sources/lol/live_client_data.h"

namespace ovist_events::sources::lol {

// What the poll task keeps between polls.
struct LiveClientState {
  engine::Instant started{};
  std::optional<std::uint64_t> last_event;  // the id of the last event handled
  std::optional<double> origin;             // game time at which the task started
  pack::NameTable map_names;
  pack::NameTable mode_names;
};

// An observation kind with how long before the poll it happened (never negative).
struct DatedKind {
  std::chrono::nanoseconds age{};
  engine::ObservationKind kind;
  bool operator==(const DatedKind&) const = default;
};

// The kinds of the events new since the last call, in event order; events listed before
// `origin` are counted as handled but yield nothing. Updates `state.last_event`.
std::vector<DatedKind> convert_events(LiveClientState& state, const AllGameData& data, double origin);

// Moves the kinds of one event to the end of `out`, each with the event's age.
void append_dated_kinds(std::vector<DatedKind>& out, std::chrono::nanoseconds age,
                        std::vector<engine::ObservationKind> kinds);

}  // namespace ovist_events::sources::lol
