// The start-up step that brings an older library's footage to this user's modes, once for each
// root (the library folder, each volume): its walks run on the blocking pool in a task of their
// own, so the owner task never waits on them, and the library records each root walked whole, so
// that later starts walk only the volumes not reached before.
#pragma once

#include <string_view>

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::volume_upkeep {

// The `meta` key that records the roots done, as a JSON list of their paths.
inline constexpr std::string_view kFootagePrivateKey = "footage_private";

// Starts the step over the library folders and the connected volumes that the library does not
// record done. Orchestrator task; does not wait.
void start_private_footage(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::volume_upkeep
