// Scripts and the demonstration match.
#include <algorithm>

#include "events/sources/scripted.h"

namespace ovist_events::scripted {

namespace obs = engine::observed;

// The player waits on entries one by one, so they must be in time order. The sort is stable, which
// keeps entries with equal times in the order they were given.
Script::Script(std::vector<ScriptEntry> entries, MediaTime period) : entries_(std::move(entries)), period_(period) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const ScriptEntry& a, const ScriptEntry& b) { return a.at.value < b.at.value; });
}

Script demo_script() {
  // Media time counts in microseconds here: secs(2) is 2,000,000.
  auto secs = [](std::int64_t s) { return MediaTime(s * 1'000'000); };
  std::vector<ScriptEntry> entries;
  entries.push_back({secs(1), obs::MatchStart{"Verrin", "Tollrun"}});
  // Three rounds 38 s apart: start, kill, headshot kill, assist, death, end.
  const bool won[] = {true, false, true};
  for (std::uint32_t round = 1; round <= 3; ++round) {
    // Rounds start at 2, 40 and 78 s. Each ends 36 s after its start, leaving 2 s before the next
    // one.
    std::int64_t start = 2 + 38 * std::int64_t(round - 1);
    entries.push_back({secs(start), obs::RoundStart{round}});
    entries.push_back({secs(start + 9), obs::Kill{false, "Brix"}});
    entries.push_back({secs(start + 11), obs::Kill{true, "Brix"}});
    entries.push_back({secs(start + 20), obs::Assist{}});
    entries.push_back({secs(start + 27), obs::Death{}});
    entries.push_back({secs(start + 36), obs::RoundEnd{round, won[round - 1]}});
  }
  // Sorted into the third round.
  entries.push_back({secs(91), obs::Kill{false, "Brix"}});
  // The third round ends at 78 + 36 = 114 s and the match at 117 s, so a period of 120 s leaves 3
  // s before the script repeats.
  entries.push_back(
      {secs(117), obs::MatchEnd{ovist_protocol::games::MatchResult(ovist_protocol::games::Placed{1, 4})}});
  return Script(std::move(entries), secs(120));
}

}  // namespace ovist_events::scripted
