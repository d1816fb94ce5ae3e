// The focus and avoid spans of a clip's thumbnail pick.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/library/thumbnail_focus.h"

namespace ovist_protocol::library {
namespace {

constexpr std::int64_t kS = 1'000'000;
const SessionId kSession = *SessionId::parse("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d80");
const SessionId kOther = *SessionId::parse("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81");

// Game, source and the last value are fixed, so rows differ only in time, kind and session.
games::GameEvent event(std::int64_t at, games::GameEventKind kind, SessionId session = kSession) {
  return games::GameEvent{session, MediaTime{at}, GameId{"cs2"}, std::move(kind), games::GameEventSource::vision, 1.0F};
}
games::GameEvent kill(std::int64_t at, std::string weapon = "ak47") {
  games::Kill k{};
  k.weapon = std::move(weapon);
  return event(at, games::GameEventKind{k});
}
games::GameEvent scene(std::int64_t at, const char* text) { return event(at, games::GameEventKind{games::Scene{text}}); }

// The preference is passed as a variant index. Taking it from a real kind keeps the rows right if
// the order of the kinds changes.
std::size_t index_of(games::GameEventKind kind) { return kind.index(); }

TEST(ThumbnailPick, Focus) {
  const auto bookmark = event(8 * kS, games::GameEventKind{games::Bookmark{}});
  struct Row {
    const char* name;
    std::vector<games::GameEvent> events;
    std::optional<std::size_t> preferred;
    MediaRange clip;
    std::optional<std::int64_t> focus;
  };
  // The focus counts from the start of the clip: a bookmark at 8 in a clip from 2 gives 6. The
  // start belongs to the clip and the end does not, so of the kills at 10 and 0 only the latter
  // counts, and its focus of 0 is a value, not an absent one. A preferred kind that no event has,
  // or an index such as 99 outside the kinds, falls back to the choice made without a preference.
  const Row rows[] = {
      {"no events", {}, std::nullopt, {MediaTime{0}, MediaTime{10 * kS}}, std::nullopt},
      {"kill before bookmark", {kill(5 * kS), bookmark}, std::nullopt, {MediaTime{0}, MediaTime{10 * kS}}, 5 * kS},
      {"preferred bookmark", {kill(5 * kS), bookmark}, index_of(games::GameEventKind{games::Bookmark{}}),
       {MediaTime{0}, MediaTime{10 * kS}}, 8 * kS},
      {"preferred death absent", {kill(5 * kS), bookmark}, index_of(games::GameEventKind{games::Death{}}),
       {MediaTime{0}, MediaTime{10 * kS}}, 5 * kS},
      {"preferred outside the kinds", {kill(5 * kS), bookmark}, 99, {MediaTime{0}, MediaTime{10 * kS}}, 5 * kS},
      {"only a bookmark, clip offset", {bookmark}, std::nullopt, {MediaTime{2 * kS}, MediaTime{10 * kS}}, 6 * kS},
      {"event at the end is out, at the start is in", {kill(10 * kS), kill(0)}, std::nullopt,
       {MediaTime{0}, MediaTime{10 * kS}}, 0},
      {"another session's kill is ignored", {event(5 * kS, games::GameEventKind{games::Kill{}}, kOther)},
       std::nullopt, {MediaTime{0}, MediaTime{10 * kS}}, std::nullopt},
  };
  for (const auto& row : rows) {
    auto pick = thumbnail_pick_for_clip(kSession, row.clip.start, row.clip.end, row.preferred, row.events);
    std::optional<std::int64_t> focus;
    if (pick.focus) focus = pick.focus->value;
    EXPECT_EQ(focus, row.focus) << row.name;
  }
}

TEST(ThumbnailPick, AvoidSpans) {
  struct Row {
    const char* name;
    std::vector<games::GameEvent> events;
    std::vector<MediaRange> avoid;
  };
  // Any scene text other than exactly ingame opens a span, and the next ingame closes it; a second
  // out does not restart it. Spans are cut to the clip: an out at -3 starts at 0, and one never
  // closed runs to 10. An out at -1 closed at 0 is empty after that cut and is dropped. Scenes are
  // taken by time, not in the order given.
  const Row rows[] = {
      {"out then in", {scene(2 * kS, "menu"), scene(6 * kS, "ingame")}, {{MediaTime{2 * kS}, MediaTime{6 * kS}}}},
      {"out before the clip, nothing after", {scene(-3 * kS, "loading")}, {{MediaTime{0}, MediaTime{10 * kS}}}},
      {"in before, out after the end", {scene(-3 * kS, "ingame"), scene(12 * kS, "menu")}, {}},
      {"case differs counts as out", {scene(1 * kS, "InGame")}, {{MediaTime{1 * kS}, MediaTime{10 * kS}}}},
      {"out, out, in: one span", {scene(1 * kS, "menu"), scene(2 * kS, "score"), scene(4 * kS, "ingame")},
       {{MediaTime{1 * kS}, MediaTime{4 * kS}}}},
      {"in at the same time as the opening out", {scene(-1 * kS, "menu"), scene(0, "ingame")}, {}},
      {"unsorted input", {scene(6 * kS, "ingame"), scene(2 * kS, "menu")}, {{MediaTime{2 * kS}, MediaTime{6 * kS}}}},
  };
  for (const auto& row : rows) {
    // The clip starts at 0, so clip time and session time are the same in these rows.
    auto pick = thumbnail_pick_for_clip(kSession, MediaTime{0}, MediaTime{10 * kS}, std::nullopt, row.events);
    EXPECT_EQ(pick.avoid, row.avoid) << row.name;
  }
}

}  // namespace
}  // namespace ovist_protocol::library
