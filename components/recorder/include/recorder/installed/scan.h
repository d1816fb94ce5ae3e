// The installed-games scan: passes over the launcher sources with a deadline, the background
// finisher of a pass that outlasted it, storing the list under `installed_games` and publishing
// `installedGamesChanged`, and the answer to `listInstalledGames`. Tasks on the runtime; the
// reading itself runs on the sources' threads.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "recorder/installed/state.h"
#include "runtime/task.h"

namespace ovist_recorder::installed {

// Games one scanned list keeps, catalogued ones first; the rest are logged and left out.
inline constexpr std::size_t kMaxInstalledGames = 50'000;
// What the games of one `installedGames` reply or `installedGamesChanged` event take at most as
// JSON, well within the local API's 64 MiB message: a longer list is cut there, and the cut
// logged.
inline constexpr std::size_t kMaxListedBytes = std::size_t{32} << 20;

// The games that fit kMaxListedBytes, in their order; one that alone passes it is left out.
// Logs "installed games cut to fit one message" with the counts when any is left out.
std::vector<InstalledGame> fit_one_message(std::vector<InstalledGame> games);

struct Listing {
  std::vector<InstalledGame> games;
  bool scanning = false;
};

// The start-up scan: one pass.
ovist_runtime::Task<void> scan(std::shared_ptr<State> state);
// From memory unless `refresh` or nothing was scanned or stored yet; else a scan pass.
ovist_runtime::Task<Listing> list(std::shared_ptr<State> state, bool refresh);
// Gathers what the sources found, stores and publishes; one at a time.
ovist_runtime::Task<Listing> persist_scan(std::shared_ptr<State> state);
// Waits without limit for the slots, then persists.
ovist_runtime::Task<void> finish_scan(std::shared_ptr<State> state, Slots slots);
// The sorted, de-duplicated form of a gathered list: catalogued entries first in their order,
// then the others by lower-cased name.
std::vector<Resolved> normalize(std::vector<Resolved> list);

}  // namespace ovist_recorder::installed
