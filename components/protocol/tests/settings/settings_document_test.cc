// The combined document and the two scope documents: their exact forms, readers and split.
#include <gtest/gtest.h>

#include <string>

#include "protocol/settings/settings.h"
#include "settings_fixture.h"

namespace ovist_protocol::settings::testing {
namespace {

// The default sections exactly as the writer puts them out, without spaces. The fault tests below
// also search for these texts and work out columns from their sizes, so they must match the
// written form byte for byte.
constexpr std::string_view kCapture =
    R"({"height":1080,"fps":60,"codec":"h264","quality":"balanced","buffer":120000000,"segment":2000000,)"
    R"("autoBufferOnGame":true,"videoSource":{"type":"auto"},"desktopBuffer":{"enabled":false,"quality":"light"},)"
    R"("encoder":"hardware","recording":{"mode":"replayBuffer","betweenGames":{"type":"nothing"}}})";
constexpr std::string_view kAudio =
    R"({"tracks":[{"id":"game","name":"Game","enabled":true,"gain":1.0,"source":{"type":"game"}},)"
    R"({"id":"voice-chat","name":"Voice chat","enabled":true,"gain":1.0,)"
    R"("source":{"type":"app","executables":["Discord.exe"]}},)"
    R"({"id":"desktop","name":"Everything else","enabled":true,"gain":1.0,)"
    R"("source":{"type":"desktop","exclude":[{"type":"game"},{"type":"trackedApps"}]}},)"
    R"({"id":"microphone","name":"Microphone","enabled":true,"gain":1.0,"source":{"type":"microphone","device":null}}],)"
    R"("noiseSuppression":false,"pushToTalk":null})";
constexpr std::string_view kHotkeys =
    R"({"saveReplay":"Alt+F10","bookmark":"Alt+F8","toggleSession":"Alt+F9","openLastClip":"Alt+F7"})";
// The folder has to be the one default_settings() uses, or the exact comparisons fail.
constexpr std::string_view kStorage =
    R"({"libraryDir":"/data/lib","keepSessionsDays":14,"maxSize":null,"placement":{"type":"local"},"memoryOnly":false})";
constexpr std::string_view kOverlay = R"({"enabled":true,"corner":"topRight"})";
constexpr std::string_view kSounds =
    R"({"enabled":true,"pack":"subtle","volume":0.4,)"
    R"("events":{"clipSaved":true,"session":true,"buffer":false,"problem":false,"exportDone":false}})";
constexpr std::string_view kCloud = R"({"signedIn":false,"streamSessions":false,"uploadCapKbps":null})";

// Joins the sections in the writer's member order. `games` comes last, which the column sums and
// the `without` helper in ReadingFaults depend on.
std::string default_json() {
  return fmt::format(R"({{"capture":{},"audio":{},"hotkeys":{},"storage":{},"overlay":{},"sounds":{},"cloud":{},"games":[]}})",
                     kCapture, kAudio, kHotkeys, kStorage, kOverlay, kSounds, kCloud);
}

TEST(SettingsDocument, DefaultDocumentIsWrittenExactly) {
  Settings s = default_settings();
  EXPECT_EQ(json::to_json(s), default_json());
  EXPECT_EQ(json::to_json(default_audio_tracks().front()),
            R"({"id":"game","name":"Game","enabled":true,"gain":1.0,"source":{"type":"game"}})");
  EXPECT_EQ(json::to_json(SoundSettings::defaults()), kSounds);
  // The indented form holds the same members; it reads back to the same document.
  EXPECT_EQ(read_ok<Settings>(json::to_json_pretty(s)), s);
  // Reading the hand-built text as well shows that reader and writer agree on the form, not just
  // with each other.
  EXPECT_EQ(read_ok<Settings>(default_json()), s);
}

TEST(SettingsDocument, DefaultScopesAreWrittenExactly) {
  Scopes scopes = default_scopes("/data/lib");
  EXPECT_EQ(json::to_json(scopes.account),
            R"({"games":[],"sharing":{"linkExpiryDays":null,"discordMaxMegabytes":10,"includeGameInTitle":true},)"
            R"("privacy":{"neverCapture":[]},"storage":{"uploadStarred":false,"archive":null},)"
            R"("fullscreen":{"enabled":true,"never":[]}})");
  // The PC scope calls `disk` what the combined document calls `storage`; the account scope's own
  // `storage` holds the upload and archive rules instead.
  EXPECT_EQ(json::to_json(scopes.pc),
            fmt::format(R"({{"capture":{},"audio":{},"hotkeys":{},"overlay":{},"sounds":{},"disk":{},)"
                        R"("startup":{{"launchOnLogin":true,"startMinimized":true,"closeToTray":true}},"cloud":{},)"
                        R"("syncClipList":true}})",
                        kCapture, kAudio, kHotkeys, kOverlay, kSounds, kStorage, kCloud));
}

// Clearing the tracks of one document must leave later defaults with all four, so the list may not
// be shared between calls.
TEST(SettingsDocument, DefaultTracksAreNewOnEachCall) {
  Settings a = default_settings();
  a.audio.tracks.clear();
  EXPECT_EQ(default_settings().audio.tracks.size(), 4U);
}

TEST(SettingsDocument, LibraryFolderWithInvalidBytesIsReplaced) {
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, encoded as EF BF BD, so the
  // path can be written as JSON.
  Settings s = Settings::new_with_library_dir(std::string("/data/\xff" "lib"));
  EXPECT_EQ(s.storage.library_dir, "/data/\xEF\xBF\xBDlib");
}

TEST(SettingsDocument, ReadingFaults) {
  struct Case {
    std::string text;
    std::string fault;
  };
  std::string doc = default_json();
  // Cuts one member out of the default document along with one comma, so that the rest stays valid
  // JSON.
  auto without = [&](std::string_view member, std::string_view value) {
    std::string t = doc;
    std::string piece = fmt::format(R"("{}":{},)", member, value);
    auto at = t.find(piece);
    // The last member has no comma after it, so the one before it is taken: for `games` the piece
    // becomes `,"games":[]`. If that is not found either, erase throws std::out_of_range.
    if (at == std::string::npos) {
      piece = fmt::format(R"(,"{}":{})", member, value);
      at = t.find(piece);
    }
    t.erase(at, piece.size());
    return t;
  };
  // Columns count from 1. A missing member is reported at the closing brace: cutting `,"games":[]`
  // removes 11 characters, so the brace sits at doc.size() - 11. A duplicate is reported at the
  // end of the second key, which is 21 characters plus the first value's size. In the last case
  // the offset of `cloud` is moved back by the removed `sounds` member, its value plus 10
  // characters. A null there is a fault, although a missing `sounds` is not.
  const Case cases[] = {
      {"{}", "missing field `capture` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct Settings with 8 elements at line 1 column 2"},
      {without("games", "[]"), "missing field `games` at line 1 column " + std::to_string(doc.size() - 11)},
      {R"({"capture":1,"capture":2})", "invalid type: integer `1`, expected struct CaptureSettings at line 1 column 12"},
      {"{" + std::string(R"("capture":)") + std::string(kCapture) + "," + doc.substr(1),
       "duplicate field `capture` at line 1 column " + std::to_string(kCapture.size() + 21)},
      {without("sounds", kSounds).replace(doc.find(R"("cloud")") - kSounds.size() - 10, 0, R"("sounds":null,)"),
       "invalid type: null, expected struct SoundSettings"},
  };
  for (const Case& c : cases) {
    std::string got = located_fault_of<Settings>(c.text);
    // Only the beginning is compared, since the last case gives no position.
    EXPECT_TRUE(got.starts_with(c.fault)) << c.text << "\n  got: " << got << "\n  want: " << c.fault;
  }
  // Both audio and games missing: the first in member order is named.
  EXPECT_EQ(value_fault_of<Settings>(without("games", "[]").replace(doc.find(R"("audio")"), kAudio.size() + 9, "")),
            "missing field `audio`");
}

TEST(SettingsDocument, MissingSoundsTakesTheDefault) {
  Settings s = default_settings();
  // Differs from the default, so the check below can tell a filled-in default from the value that
  // was written.
  s.sounds.enabled = false;
  std::string text = json::to_json(s);
  std::string piece = R"("sounds":{"enabled":false,"pack":"subtle","volume":0.4,)"
                      R"("events":{"clipSaved":true,"session":true,"buffer":false,"problem":false,"exportDone":false}},)";
  text.erase(text.find(piece), piece.size());
  Settings read = read_ok<Settings>(text);
  EXPECT_EQ(read.sounds, SoundSettings::defaults());
  // The filled-in section is written out in full on the next write.
  EXPECT_NE(json::to_json(read).find(std::string(R"("sounds":)") + std::string(kSounds)), std::string::npos);
}

TEST(SettingsDocument, PcScopeGivenAsCombinedFailsNamingStorage) {
  std::string pc = json::to_json(default_scopes("/data/lib").pc);
  // The PC scope lacks both `storage` and `games`; `storage` comes first in member order. Its
  // other unknown members, such as `disk`, raise no fault.
  EXPECT_EQ(value_fault_of<Settings>(pc), "missing field `storage`");
}

TEST(SettingsDocument, UnknownMembersAreDroppedAndOrderIsFixed) {
  std::string doc = default_json();
  // Members in reverse order with an extra one read back into the written order.
  std::string reordered = fmt::format(R"({{"games":[],"extra":{{"a":[1,2]}},"cloud":{},"sounds":{},"overlay":{},)"
                                      R"("storage":{},"hotkeys":{},"audio":{},"capture":{}}})",
                                      kCloud, kSounds, kOverlay, kStorage, kHotkeys, kAudio, kCapture);
  EXPECT_EQ(json::to_json(read_ok<Settings>(reordered)), doc);
}

TEST(SettingsDocument, ScopesSplitAndJoinBackUnchanged) {
  Settings view = default_settings();
  view.games.push_back(GameSettings{GameId{"valorant"}, true, {"ace"}});
  view.storage.keep_sessions_days = 30;
  // The current scopes differ from the defaults in several members, so a split that fell back to
  // defaults instead of keeping them would show.
  Scopes current = default_scopes("/elsewhere");
  current.pc.startup.close_to_tray = false;
  current.pc.sync_clip_list = false;
  current.account.corvane_id = CorvaneId{"Player#0042"};
  current.account.sharing.discord_max_megabytes = 25;

  // Splits a temporary copy, because `view` is compared again below.
  Scopes split = Settings(view).into_scopes(current);
  EXPECT_EQ(Settings::from_scopes(split.pc, split.account), view);
  // What the view lacks keeps its current value.
  EXPECT_EQ(split.pc.startup, current.pc.startup);
  EXPECT_EQ(split.pc.sync_clip_list, false);
  EXPECT_EQ(split.account.corvane_id, current.account.corvane_id);
  EXPECT_EQ(split.account.sharing, current.account.sharing);
  // The view has this member, so its 30 replaces the 14 in the current scope.
  EXPECT_EQ(split.pc.disk.keep_sessions_days, 30U);
  // Joining two scopes and splitting against them gives them back.
  EXPECT_EQ(Settings::from_scopes(current.pc, current.account).into_scopes(current), current);
}

// With no current scopes to draw on, the members a combined document lacks are filled with
// defaults, and its `storage` section moves to the PC scope's `disk`.
TEST(SettingsDocument, SplitWithDefaultsFillsTheScopeMembers) {
  Settings view = default_settings();
  view.games = {GameSettings{GameId{"a"}, true, {}}, GameSettings{GameId{"b"}, false, {}}};
  Scopes s = split_with_defaults(view);
  EXPECT_EQ(s.account.games, view.games);
  EXPECT_EQ(s.account.sharing, (SharingSettings{std::nullopt, 10, true}));
  EXPECT_EQ(s.account.storage, (StorageRules{false, std::nullopt}));
  EXPECT_EQ(s.account.fullscreen, (FullscreenGames{true, {}}));
  EXPECT_FALSE(s.account.corvane_id);
  EXPECT_EQ(s.pc.startup, (StartupSettings{true, true, true}));
  EXPECT_TRUE(s.pc.sync_clip_list);
  EXPECT_EQ(s.pc.disk, view.storage);
}

TEST(PcSettingsDocument, Reading) {
  std::string pc = json::to_json(default_scopes("/data/lib").pc);
  EXPECT_EQ(value_fault_of<PcSettings>("{}"), "missing field `capture`");
  std::string no_startup = pc;
  std::string startup = R"("startup":{"launchOnLogin":true,"startMinimized":true,"closeToTray":true},)";
  no_startup.erase(no_startup.find(startup), startup.size());
  EXPECT_EQ(value_fault_of<PcSettings>(no_startup), "missing field `startup`");
  std::string bad_sync = pc;
  // 19 is the length of `"syncClipList":true`.
  bad_sync.replace(bad_sync.find(R"("syncClipList":true)"), 19, R"("syncClipList":1)");
  EXPECT_EQ(value_fault_of<PcSettings>(bad_sync), "invalid type: integer `1`, expected a boolean");
  std::string trailing = pc + " x";
  // Text after the document is a fault, but trailing white space is accepted, as the next line
  // shows.
  EXPECT_NE(located_fault_of<PcSettings>(trailing), "<read>");
  EXPECT_EQ(located_fault_of<PcSettings>(pc + " \n"), "<read>");
  // The array form needs all nine members.
  json::Value v = read_ok<json::Value>(pc);
  // The closing bracket is added later, so the same text can also be cut to eight elements. Array
  // elements are matched by position, so this works only while the object yields its members in
  // the order they were written.
  std::string array = "[";
  bool first = true;
  for (auto& [k, m] : *v.get<json::Object>()) {
    if (!first) array += ",";
    first = false;
    array += json::to_json(m);
  }
  EXPECT_EQ(read_ok<PcSettings>(array + "]"), read_ok<PcSettings>(pc));
  // The last member is a bare `true`, so the last comma is the one before it and the cut drops
  // exactly that member.
  std::string eight = array.substr(0, array.rfind(',')) + "]";
  EXPECT_EQ(value_fault_of<PcSettings>(eight), "invalid length 8, expected struct PcSettings with 9 elements");
}

}  // namespace
}  // namespace ovist_protocol::settings::testing
