// Log tails: path expansion, line cutting, rule matching, the allowed folders, and the tail over
// real files that the tests append to, truncate, rename and replace, tick by tick and as a
// running source on the runtime.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "events/pack/event_render.h"
#include "events/sources/event_source.h"
#include "events/sources/logtail/allowed_folders.h"
#include "events/sources/logtail/expand_env.h"
#include "events/sources/logtail/line_cutter.h"
#include "events/sources/logtail/rules.h"
#include "events/sources/logtail/tail.h"
#include "pack_dir.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace ovist_events::sources::logtail {
namespace {

namespace fs = std::filesystem;
namespace log = ovist_runtime::log;
namespace o = engine::observed;
using engine::Observation;
using engine::ObservationKind;
using testing::TempDir;

// The log tails' own lines, DEBUG and up.
struct LogLines {
  // The lines and their mutex are shared with the sink installed below, which holds its own
  // references. The logger can therefore go on writing after this object is gone.
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
  LogLines() {
    log::install(std::make_unique<log::Logger>(*log::Filter::parse("off,ovist_events::sources::logtail=debug"),
                                               [l = lines, m = m](std::string_view line) {
                                                 // Sources may log from runtime threads while a test
                                                 // reads the lines, so both sides take the same
                                                 // mutex.
                                                 std::lock_guard lock(*m);
                                                 l->emplace_back(line);
                                               },
                                               false));
  }
  // Returns copies in the order of logging, so callers can check how often a message appeared as
  // well as its text.
  std::vector<std::string> with(std::string_view text) const {
    std::lock_guard lock(*m);
    std::vector<std::string> out;
    for (const auto& l : *lines)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
};

// The result is dereferenced unchecked, so the format must be one that parses. The same holds for
// `regex` and its pattern.
templates::TextTemplate text(std::string_view s) { return *templates::check_format(s); }

pack::Regex regex(std::string_view s) { return *pack::Regex::compile(s); }

// Both arguments are templates: `{name}` in them is replaced by that capture of the matching rule.
pack::EventTemplate custom(std::string_view name, std::optional<std::string_view> detail = std::nullopt) {
  pack::EventTemplate::Custom c{text(name), std::nullopt};
  if (detail) c.detail = text(*detail);
  return pack::EventTemplate{c};
}

ObservationKind seen(std::string name, std::optional<std::string> detail = std::nullopt) {
  return o::Custom{std::move(name), std::move(detail)};
}

// Every line becomes custom "line" with the line as its detail.
pack::LogRule echo_rule() { return pack::LogRule{"echo", regex("^(?<all>.*)$"), {custom("line", "[{all}]")}}; }

// The stream closes on return, so the bytes are in the file before the next tick looks at it.
void append(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// An existing file is emptied and reused, not replaced. Tests that need a different file under the
// same name rename or remove the old one first.
void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Explicit times keep the order of files independent of how finely the file system records
// changes.
void set_mtime(const fs::path& path, int seconds_ago) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// --- expansion ---------------------------------------------------------------------------

TEST(LogTailExpand, ReferencesFallbacksAndLiteralText) {
  // `LOOP` holds text that looks like a reference and `BAD` holds a byte that is not UTF-8, to
  // show that the first is inserted literally and the second counts as not usable.
  const std::map<std::string, std::string> env = {
      {"HOME", "/home/u"},     {"LOCALAPPDATA", "/data/local"}, {"GAME", "Some\\Game"},
      {"LOOP", "%GAME%"},      {"BAD", "\xff"},                 {"EMPTY", ""},
  };
  // The returned function refers to the map instead of copying it, so the map must live until
  // `expand_env` has returned.
  auto lookup = [&](const std::map<std::string, std::string>& e) {
    return [&e](const std::string& name) -> std::optional<std::string> {
      auto it = e.find(name);
      if (it == e.end()) return std::nullopt;
      return it->second;
    };
  };
  struct Row {
    std::string_view path, want;
  };
  // A backslash in the path itself turns into a slash, unlike one that comes from a value. A
  // variable that is set but empty is replaced by nothing, while an unset one leaves its reference
  // standing. `USERPROFILE` and `APPDATA` are not in the map and are derived from `HOME`.
  const Row rows[] = {
      {"%LOCALAPPDATA%\\Game\\log.txt", "/data/local/Game/log.txt"},
      {"%UNSET%/log.txt", "%UNSET%/log.txt"},
      {"a%b", "a%b"},
      {"100%", "100%"},
      {"%%GAME%", "%%GAME%"},
      {"%GAME%%GAME%", "Some\\GameSome\\Game"},  // values keep their backslashes
      {"%LOOP%", "%GAME%"},                      // a value is never scanned again
      {"%BAD%/x", "%BAD%/x"},                    // not valid UTF-8
      {"%EMPTY%/x", "/x"},
      {"%USERPROFILE%\\x", "/home/u/x"},
      {"%APPDATA%/x", "/home/u/.config/x"},
      {"%game%", "%game%"},  // names are case-sensitive
  };
  for (const auto& r : rows) EXPECT_EQ(expand_env(r.path, lookup(env)), r.want) << r.path;

  // The XDG variables take precedence over the folders derived from `HOME`, which are used only in
  // the next case, where `HOME` stands alone.
  const std::map<std::string, std::string> xdg = {
      {"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg/data"}, {"XDG_CONFIG_HOME", "/xdg/config"}};
  EXPECT_EQ(expand_env("%LOCALAPPDATA%/a", lookup(xdg)), "/xdg/data/a");
  EXPECT_EQ(expand_env("%APPDATA%/a", lookup(xdg)), "/xdg/config/a");
  const std::map<std::string, std::string> home_only = {{"HOME", "/home/u"}};
  EXPECT_EQ(expand_env("%LOCALAPPDATA%/a", lookup(home_only)), "/home/u/.local/share/a");
  // Without `HOME` there is nothing to derive the folder from, so the reference stays in the path.
  const std::map<std::string, std::string> nothing;
  EXPECT_EQ(expand_env("%LOCALAPPDATA%/a", lookup(nothing)), "%LOCALAPPDATA%/a");
}

// --- line cutting ------------------------------------------------------------------------

TEST(LogTailLines, CutsAtLineFeedsOnly) {
  // `reads` are pushed one after another into the same cutter. `pending` is the number of bytes
  // still waiting for a line feed after the last of them.
  struct Row {
    std::vector<std::string_view> reads;
    std::vector<std::string> lines;
    std::size_t pending;
  };
  // Carriage returns are removed only at the end of a line, and all of them there: `a\r\r\n\r`
  // gives `a` and leaves the last `\r` pending as one byte. One inside a line stays. A byte that
  // is not valid UTF-8 becomes the three-byte replacement character.
  const Row rows[] = {
      {{"a\r\nb"}, {"a"}, 1},
      {{"a\r\nb", "\n"}, {"a", "b"}, 0},
      {{"\r\n"}, {""}, 0},
      {{"\n\n"}, {"", ""}, 0},
      {{"no line feed"}, {}, 12},
      {{"a\rb\n"}, {"a\rb"}, 0},
      {{"a\r\r\n\r"}, {"a"}, 1},
      {{"par", "t one\n"}, {"part one"}, 0},
      {{"bad \xff byte\n"}, {"bad \xEF\xBF\xBD byte"}, 0},
  };
  for (const auto& r : rows) {
    LineCutter cutter;
    std::vector<std::string> got;
    for (auto read : r.reads)
      for (auto& l : cutter.push(read).lines) got.push_back(std::move(l));
    EXPECT_EQ(got, r.lines) << r.reads[0];
    EXPECT_EQ(cutter.pending(), r.pending) << r.reads[0];
  }
}

TEST(LogTailLines, ALineOverTheLimitIsDroppedWholeHoweverItArrives) {
  LineCutter whole(8);
  // The limit itself still fits: eight characters are kept, nine are dropped. The line feed is not
  // counted.
  auto cut = whole.push("12345678\n123456789\nok\n");
  EXPECT_EQ(cut.lines, (std::vector<std::string>{"12345678", "ok"}));
  EXPECT_EQ(cut.dropped, 1u);

  LineCutter pieces(8);
  EXPECT_TRUE(pieces.push("12345").lines.empty());
  // Five bytes were waiting and seven more make twelve, over the limit of eight. The line is
  // counted as dropped at this moment, before its end has been seen.
  cut = pieces.push("6789abc");  // over the limit: nothing of it is kept
  EXPECT_EQ(cut.dropped, 1u);
  EXPECT_EQ(pieces.pending(), 0u);
  // These bytes still belong to the dropped line. They are thrown away without being counted again
  // or kept as pending.
  cut = pieces.push("def");
  EXPECT_EQ(cut.dropped, 0u);
  EXPECT_EQ(pieces.pending(), 0u);
  // The first line feed only ends the dropped line; `next` is the first line to be kept again.
  cut = pieces.push("ghi\nnext\n");
  EXPECT_EQ(cut.lines, (std::vector<std::string>{"next"}));
  EXPECT_EQ(cut.dropped, 0u);

  // Nine bytes without a line feed leave the cutter discarding. Without the `clear` below, `x`
  // would be taken for the rest of this line and lost.
  pieces.push("123456789");
  pieces.clear();  // a new file: the dropped line's rest is not awaited
  EXPECT_EQ(pieces.push("x\n").lines, (std::vector<std::string>{"x"}));
}

// --- rules and rendering -----------------------------------------------------------------

TEST(LogTailRules, EveryMatchingRuleInOrderWithItsNamedCaptures) {
  // The log has to be captured before the first line is matched, since the messages checked at the
  // end arise during the calls between.
  LogLines logs;
  // The weapon group is optional, so the first rule can match without that capture. `\S+` accepts
  // text that is not a number, so the last rule can match and still fail to render.
  const std::vector<pack::LogRule> rules = {
      {"kill", regex(R"(killed (?<victim>\w+)(?: with (?<weapon>\w+))?)"),
       {pack::EventTemplate{pack::EventTemplate::Kill{true, text("{weapon}")}}, custom("victim {victim}")}},
      {"any", regex("killed"), {pack::EventTemplate{pack::EventTemplate::Death{}}}},
      {"round", regex(R"(round (?<n>\S+))"), {pack::EventTemplate{pack::EventTemplate::RoundStart{templates::NumberTemplate{std::string("n")}}}}},
  };
  // The order is that of the rules and, within a rule, that of its events. A match does not stop
  // the rules after it: `killed` alone adds the death.
  EXPECT_EQ(observations_for_line(rules, "you killed bob with awp"),
            (std::vector<ObservationKind>{o::Kill{true, "awp"}, seen("victim bob"), o::Death{}}));
  // `weapon` took no part: its template yields nothing, the others still apply.
  EXPECT_EQ(observations_for_line(rules, "you killed bob"), (std::vector<ObservationKind>{seen("victim bob"), o::Death{}}));
  // Leading zeros are accepted and the number is read as decimal, so `007` is round 7.
  EXPECT_EQ(observations_for_line(rules, "round 007"), (std::vector<ObservationKind>{o::RoundStart{7}}));
  EXPECT_TRUE(observations_for_line(rules, "round seven").empty());
  EXPECT_TRUE(observations_for_line(rules, "nothing here").empty());

  // Two messages are expected, for the missing weapon and for `round seven`. A line that no rule
  // matches logs none.
  const auto missing = logs.with("log rule matched but its event could not be rendered");
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_NE(missing[0].find("DEBUG ovist_events::sources::logtail"), std::string::npos) << missing[0];
  EXPECT_NE(missing[0].find("rule=kill"), std::string::npos) << missing[0];
  EXPECT_NE(missing[0].find("error=\"capture `weapon` is missing\""), std::string::npos) << missing[0];
  EXPECT_NE(missing[1].find("rule=round"), std::string::npos) << missing[1];
}

TEST(LogTailRules, APatternAtItsMatchLimitDoesNotMatch) {
  // Forty `a` before a `b` can be divided among the nested repeats in an exponential number of
  // ways, which a backtracking matcher would try one by one. The rule gives up and yields nothing,
  // and the rule after it still gets its turn.
  const std::vector<pack::LogRule> rules = {{"slow", regex("(a+)+$"), {custom("slow")}}, {"fast", regex("a"), {custom("fast")}}};
  EXPECT_EQ(observations_for_line(rules, std::string(40, 'a') + "b"), (std::vector<ObservationKind>{seen("fast")}));
}

// The third name does end in `.log`, but the byte `\xff` makes it invalid UTF-8, and that alone
// rules it out.
TEST(LogTailRules, FileNamesMustBeUnicodeToMatch) {
  const auto pattern = regex(R"(\.log$)");
  EXPECT_TRUE(matches_file_regex(pattern, "game-2.log"));
  EXPECT_FALSE(matches_file_regex(pattern, "game.log.1"));
  EXPECT_FALSE(matches_file_regex(pattern, "g\xff.log"));
}

TEST(LogTailRender, EachKindAndTheFirstFailingField) {
  namespace g = ovist_protocol::games;
  using E = pack::EventTemplate;
  using R = pack::ResultTemplate;
  // The values are awkward on purpose: spaces around the map name, a plus sign before a number,
  // and a number that is not whole.
  const templates::Captures captures = {{"map", " dust "}, {"n", "+12"}, {"of", "20"}, {"bad", "1.5"}};
  auto num = [](std::string name) { return templates::NumberTemplate{std::move(name)}; };
  struct Row {
    E t;
    ObservationKind want;
  };
  // Spaces around a capture are trimmed, so `de_{map}` gives `de_dust`. `+12` is 12 where a number
  // is wanted but keeps its sign in text. A scene name is no template, so its braces come out
  // unchanged.
  const Row rows[] = {
      {E{E::MatchStart{text("de_{map}"), std::nullopt}}, o::MatchStart{"de_dust", std::nullopt}},
      {E{E::MatchEnd{R{R::Placed{num("n"), num("of")}}}}, o::MatchEnd{g::MatchResult(g::Placed{12, 20})}},
      {E{E::MatchEnd{R{R::Lost{text("{n}-{of}")}}}}, o::MatchEnd{g::MatchResult(g::Lost{"+12-20"})}},
      {E{E::MatchEnd{}}, o::MatchEnd{}},
      {E{E::RoundEnd{templates::NumberTemplate{3u}, false}}, o::RoundEnd{3, false}},
      {E{E::Kill{}}, o::Kill{false, std::nullopt}},
      {E{E::Scene{"{map}"}}, o::Scene{"{map}"}},
      {E{E::Assist{}}, o::Assist{}},
  };
  for (const auto& r : rows) {
    auto got = pack::render(r.t, captures);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, r.want);
  }
  // Both fields would fail, `bad` because 1.5 is not whole and `gone` because no such capture
  // exists. The error names the first in field order.
  auto bad = pack::render(E{E::MatchEnd{R{R::Placed{num("bad"), num("gone")}}}}, captures);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, templates::RenderError::Kind::not_whole_number);
  EXPECT_EQ(bad.error().name, "bad");
  auto gone = pack::render(E{E::Custom{text("x"), text("{gone}")}}, captures);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "capture `gone` is missing");
}

// --- allowed folders ---------------------------------------------------------------------

TEST(LogTailAllowed, InsideMeansBelowAFolderAfterDotsAreResolved) {
  // One folder is given with a slash at the end and one without; both must behave alike.
  const AllowedFolders allowed({"/home/u", "/games/lib/"});
  struct Row {
    std::string_view path;
    bool inside;
  };
  // Comparison goes by whole path components: `/home/user2` begins with the same characters as
  // `/home/u` but lies outside it. Dots are resolved first, so `/home/u/a/../../../etc/passwd` is
  // judged as `/etc/passwd`. An allowed folder itself counts as inside.
  const Row rows[] = {
      {"/home/u/.local/share/game/log.txt", true}, {"/home/u", true},
      {"/games/lib/steamapps/x.log", true},        {"/home/u/./a/../b.log", true},
      {"/home/u/../v/x.log", false},               {"/home/user2/x.log", false},
      {"/home/u/a/../../../etc/passwd", false},    {"/etc/passwd", false},
      {"/home", false},
  };
  for (const auto& r : rows) EXPECT_EQ(allowed.contains(r.path), r.inside) << r.path;
  // With no folders given, no path is allowed.
  EXPECT_FALSE(AllowedFolders().contains("/home/u/x"));
}

// --- one tail, tick by tick --------------------------------------------------------------

class LogTailTicks : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from `dir`, which must therefore stay declared before it.
  fs::path log_path = dir.path() / "game.log";
  // Tests change this before they call `tail()`. Its `from` is left at the default here, which
  // starts at the end of an existing file.
  pack::LogSource source;
  // The receiver and the sender come as a pair out of one call in the constructor, so both members
  // start empty and are filled there.
  std::optional<ovist_runtime::mpsc::Receiver<Observation>> rx;
  std::optional<engine::ObservationSender> out;

  LogTailTicks() {
    source.id = "game-log";
    source.path = log_path.string();
    source.poll_interval = std::chrono::milliseconds(10);
    source.rules = {echo_rule()};
    auto [tx, receiver] = ovist_runtime::mpsc::unbounded_channel<Observation>();
    rx.emplace(std::move(receiver));
    out.emplace(std::move(tx), ovist_protocol::games::GameEventSource::log_file);
  }

  // Only the test's own folder is allowed, so a file anywhere else makes the tick fail.
  LogTail tail() { return LogTail(source, AllowedFolders({dir.path()})); }

  // The lines that one tick observed.
  std::vector<std::string> tick(LogTail& t) {
    // The tick sends into an unbounded channel, which is then emptied without waiting. `std::get`
    // throws for kinds other than custom, so this helper suits only rules like `echo_rule` that
    // set a detail.
    auto r = t.tick(*out);
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> lines;
    while (auto obs = rx->try_recv()) lines.push_back(*std::get<o::Custom>(obs->kind).detail);
    return lines;
  }
  using Lines = std::vector<std::string>;
};

TEST_F(LogTailTicks, FromEndSkipsWhatIsThereThenReadsWhatIsAppended) {
  write(log_path, "old 1\nold 2\n");
  auto t = tail();
  // This first tick fixes the starting position at the end of the file. Lines appended before it
  // would be skipped as well.
  EXPECT_EQ(tick(t), Lines{});
  append(log_path, "new 1\n");
  EXPECT_EQ(tick(t), Lines{"[new 1]"});
  EXPECT_EQ(tick(t), Lines{});
}

TEST_F(LogTailTicks, AFileCreatedAfterStartIsReadFromItsFirstByte) {
  auto t = tail();
  // The tick on the missing file matters: it makes the later file one that appeared while the tail
  // was running, which is read from the start even though `from` asks for the end.
  EXPECT_EQ(tick(t), Lines{});
  write(log_path, "first\n");
  EXPECT_EQ(tick(t), Lines{"[first]"});

  source.from = pack::LogStart::start;  // from start reads what is there at once
  write(dir.path() / "other.log", "a\nb\n");
  source.path = (dir.path() / "other.log").string();
  auto s = tail();
  EXPECT_EQ(tick(s), (Lines{"[a]", "[b]"}));
}

TEST_F(LogTailTicks, LinesAcrossWritesEndingsAndEmptyLines) {
  write(log_path, "");
  auto t = tail();
  tick(t);
  append(log_path, "half a ");
  EXPECT_EQ(tick(t), Lines{});
  // This completes `half a line`, then adds an empty line with each kind of ending. `next` has no
  // line feed yet and waits for the append below.
  append(log_path, "line\r\n\r\n\nnext");
  EXPECT_EQ(tick(t), (Lines{"[half a line]", "[]", "[]"}));
  append(log_path, "\n");
  EXPECT_EQ(tick(t), Lines{"[next]"});
}

TEST_F(LogTailTicks, TruncationRestartsAtZeroAndDropsTheUnfinishedLine) {
  write(log_path, "");
  auto t = tail();
  tick(t);
  append(log_path, "one\ntwo\nunfinished");
  EXPECT_EQ(tick(t), (Lines{"[one]", "[two]"}));
  // By now 18 bytes have been read, counting the 10 of `unfinished`. The new content is 2 bytes,
  // and a file shorter than the read position means it was truncated. If the old rest were kept,
  // the next line would come out as `unfinishedx`.
  fs::resize_file(log_path, 0);
  append(log_path, "x\n");
  EXPECT_EQ(tick(t), Lines{"[x]"});
}

TEST_F(LogTailTicks, ARotatedOrReplacedFileIsReadFromZero) {
  write(log_path, "");
  auto t = tail();
  tick(t);
  append(log_path, "before rotation\npending");
  EXPECT_EQ(tick(t), Lines{"[before rotation]"});
  // Rotation: the old file moves away, a new one takes the name, and is longer than the offset.
  fs::rename(log_path, dir.path() / "game.log.1");
  // The old file was read up to byte 23 and this one has 36, so its size alone does not reveal the
  // change. The tail has to notice that the name now stands for another file.
  write(log_path, "after rotation, a longer first line\n");
  // Neither this text nor the `pending` before it may appear: what was left of the old file is
  // given up along with it.
  append(dir.path() / "game.log.1", " rest of the old file\n");
  EXPECT_EQ(tick(t), Lines{"[after rotation, a longer first line]"});
  // Replacement: deleted and created anew at the same path.
  fs::remove(log_path);
  // At 46 bytes this is again longer than the 36 already read, so once more the size gives no
  // hint.
  write(log_path, "replaced and again longer than before, surely\n");
  EXPECT_EQ(tick(t), Lines{"[replaced and again longer than before, surely]"});
}

TEST_F(LogTailTicks, WithAFileRegexTheNewestPlainFileIsFollowed) {
  source.path = dir.path().string();
  source.file_regex = regex(R"(^game-\d+\.log$)");
  source.from = pack::LogStart::start;
  write(dir.path() / "game-1.log", "one\n");
  // Thirty seconds in the past makes the folder and the link created below clearly newer. They are
  // thus passed over for what they are, not for their age.
  set_mtime(dir.path() / "game-1.log", 30);
  write(dir.path() / "game-9.txt", "not matched\n");
  // Newer, matching, but a folder and a link.
  fs::create_directory(dir.path() / "game-2.log");
  write(dir.path() / "target.txt", "through the link\n");
  fs::create_symlink(dir.path() / "target.txt", dir.path() / "game-3.log");
  auto t = tail();
  EXPECT_EQ(tick(t), Lines{"[one]"});
  append(dir.path() / "game-1.log", "more\n");
  // Appending has just renewed the time. Setting it back leaves room for `game-4.log` to be the
  // newest file without a tie.
  set_mtime(dir.path() / "game-1.log", 20);
  EXPECT_EQ(tick(t), Lines{"[more]"});

  write(dir.path() / "game-4.log", "four\n");
  // Written before the tick that switches files, yet not reported: the tail moves straight to the
  // newer file and does not finish the old one.
  append(dir.path() / "game-1.log", "never read\n");
  set_mtime(dir.path() / "game-1.log", 10);
  EXPECT_EQ(tick(t), Lines{"[four]"});
  EXPECT_EQ(tick(t), Lines{});
}

TEST_F(LogTailTicks, OneInstantAndFullConfidenceForATick) {
  // The pattern needs at least one character, which both lines below have, so each line yields a
  // death after its echo.
  source.rules.push_back(pack::LogRule{"again", regex("."), {pack::EventTemplate{pack::EventTemplate::Death{}}}});
  write(log_path, "");
  auto t = tail();
  tick(t);
  append(log_path, "a\nb\n");
  // Called directly because the `tick` helper accepts only custom observations.
  ASSERT_TRUE(t.tick(*out));
  std::vector<Observation> got;
  while (auto obs = rx->try_recv()) got.push_back(std::move(*obs));
  // Two lines times two rules make four observations, ordered by line first and by rule within a
  // line.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, seen("line", "[a]"));
  EXPECT_EQ(got[1].kind, ObservationKind(o::Death{}));
  EXPECT_EQ(got[2].kind, seen("line", "[b]"));
  for (const auto& obs : got) {
    // The time is taken once for the tick, not for each line.
    EXPECT_EQ(obs.at, got[0].at);
    EXPECT_EQ(obs.confidence, 1.0f);
    EXPECT_EQ(obs.source, ovist_protocol::games::GameEventSource::log_file);
  }
}

TEST_F(LogTailTicks, AtMostAMebibyteATickAndOverlongLinesDropped) {
  LogLines logs;
  source.from = pack::LogStart::start;
  std::string big;
  // With its line feed each line takes exactly 100 bytes, so the number of whole lines in one read
  // is the read limit divided by 100. For 1,048,576 bytes that is 10,485 lines, and the remaining
  // 76 bytes wait for the next tick.
  const std::string line(99, 'x');
  for (int i = 0; i < 25'000; ++i) big += line + "\n";  // 2.5 MB
  // One byte over the line limit, followed by an ordinary line to show that reading goes on behind
  // the dropped one.
  big += std::string(kMaxLineBytes + 1, 'y') + "\n" + "after\n";
  write(log_path, big);
  auto t = tail();
  const auto first = tick(t);
  EXPECT_EQ(first.size(), kMaxReadBytes / 100);
  std::vector<std::string> all = first;
  // One tick cannot take in the whole file, so three more fetch the rest. The total is the 25,000
  // short lines and `after`.
  for (int i = 0; i < 3; ++i)
    for (auto& l : tick(t)) all.push_back(std::move(l));
  EXPECT_EQ(all.size(), 25'001u);
  EXPECT_EQ(all.back(), "[after]");
  const auto dropped = logs.with("log line too long; dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find("path=" + log_path.string()), std::string::npos) << dropped[0];
}

TEST_F(LogTailTicks, SomethingThatIsNotAFileIsNotReadableYet) {
  LogLines logs;
  // A folder takes the place of the log file. The tick still succeeds, since this is treated as a
  // state that may pass.
  fs::create_directory(log_path);
  auto t = tail();
  EXPECT_EQ(tick(t), Lines{});
  const auto lines = logs.with("log not readable yet");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("path=" + log_path.string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("error=\"not a regular file\""), std::string::npos) << lines[0];
  // Nothing was taken up yet: the first real file is still read from its end.
  fs::remove(log_path);
  // Unlike a file that was missing at first, this one is entered at its end: the failed attempt on
  // the folder has not used up the `from` setting.
  write(log_path, "skipped\n");
  EXPECT_EQ(tick(t), Lines{});
  append(log_path, "now\n");
  EXPECT_EQ(tick(t), Lines{"[now]"});
}

TEST_F(LogTailTicks, PathsOutsideTheAllowedFoldersEndTheTail) {
  TempDir elsewhere;
  write(elsewhere.path() / "secret.log", "secret\n");
  struct Row {
    std::string path;
  };
  // The link lies in the allowed folder but leads out of it, so a check of the path's text alone
  // would let it through.
  fs::create_symlink(elsewhere.path() / "secret.log", dir.path() / "link.log");
  const Row rows[] = {
      {(elsewhere.path() / "secret.log").string()},
      {(dir.path() / ".." / elsewhere.path().filename() / "secret.log").string()},
      {(dir.path() / "link.log").string()},  // inside, but its real path is not
  };
  for (const auto& r : rows) {
    source.path = r.path;
    auto t = tail();
    auto result = t.tick(*out);
    ASSERT_FALSE(result) << r.path;
    // The message repeats the path as configured, not the place it resolves to.
    EXPECT_EQ(result.error().message(),
              "log path " + r.path + " lies outside the home folder and the Steam libraries");
  }
  EXPECT_FALSE(rx->try_recv());
}

// --- the running source ------------------------------------------------------------------

// A temporary home folder for one test, and the runtime the source runs on.
class LogTailRun : public ::testing::Test {
 protected:
  TempDir home;
  std::optional<std::string> old_home;
  // Members are destroyed in reverse order, so the runtime declared below goes first. Holding the
  // sources by pointer keeps their addresses unchanged when the vector grows.
  std::vector<std::unique_ptr<LogTailSource>> sources;  // outlive the runtime's tasks
  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  ovist_runtime::CancellationSource cancel;

  LogTailRun() {
    // The value is copied at once, because the pointer from `getenv` may no longer be valid after
    // the `setenv` that follows.
    if (const char* h = std::getenv("HOME")) old_home = h;
    setenv("HOME", home.path().c_str(), 1);
    // With these two unset, `%LOCALAPPDATA%` expands to `.local/share` below the temporary home,
    // whatever the machine running the tests has set.
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_DATA_HOME");
  }
  ~LogTailRun() override {
    // The order counts: cancelling lets the sources end, the shutdown stops the runtime, and only
    // then is the environment changed back, so that no running task sees it change.
    cancel.cancel();
    rt.shutdown();
    if (old_home) setenv("HOME", old_home->c_str(), 1);
    else unsetenv("HOME");
  }

  std::shared_ptr<pack::LogSource> source(std::string path) {
    auto s = std::make_shared<pack::LogSource>();
    s->id = "game-log";
    s->path = std::move(path);
    // Reading from the start spares the tests a race: a line counts whether it was written before
    // or after the source's first look at the file.
    s->from = pack::LogStart::start;
    s->poll_interval = std::chrono::milliseconds(10);
    s->rules = {echo_rule()};
    return s;
  }

  using Running = ovist_runtime::JoinHandle<SourceResult>;
  Running start(std::shared_ptr<pack::LogSource> s, ovist_runtime::mpsc::UnboundedSender<Observation> tx) {
    // The vector keeps the source alive, since the spawned task goes on using it after this
    // function has returned.
    auto& src = sources.emplace_back(std::make_unique<LogTailSource>(std::move(s)));
    return rt.spawn(src->run(engine::ObservationSender(std::move(tx), src->source()), cancel.token()));
  }

  SourceResult finish(Running& r) {
    // Blocks until the task ends, so a test must have cancelled the source or given it a reason to
    // stop. If joining fails, the expectation records it and the empty result serves only as a
    // return value.
    auto joined = rt.block_on(r.join());
    EXPECT_TRUE(joined);
    return joined ? std::move(*joined) : SourceResult{};
  }

  // The next `n` observed details, waiting as long as the hang guard allows.
  static std::vector<std::string> next(ovist_runtime::mpsc::Receiver<Observation>& rx, std::size_t n) {
    std::vector<std::string> got;
    // After the deadline the list is returned short, so the caller's comparison fails instead of
    // the test hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      if (auto obs = rx.try_recv()) got.push_back(*std::get<o::Custom>(obs->kind).detail);
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }
};

TEST_F(LogTailRun, FollowsAppendsUntilCancelled) {
  const auto path = home.path() / ".local" / "share" / "Game" / "log.txt";
  fs::create_directories(path.parent_path());
  write(path, "existing\n");
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<Observation>();
  auto running = start(source("%LOCALAPPDATA%\\Game\\log.txt"), std::move(tx));
  EXPECT_EQ(next(rx, 1), std::vector<std::string>{"[existing]"});
  append(path, "in two");
  // Three poll intervals give the source time to read the first half by itself. The expected line
  // is the same if it reads both halves together.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  append(path, " parts\n");
  EXPECT_EQ(next(rx, 1), std::vector<std::string>{"[in two parts]"});
  cancel.cancel();
  // Ending through cancellation counts as success.
  EXPECT_TRUE(finish(running));
}

TEST_F(LogTailRun, EndsWhenTheEngineStopsReceiving) {
  const auto path = home.path() / "game.log";
  write(path, "");
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<Observation>();
  auto running = start(source(path.string()), std::move(tx));
  { auto gone = std::move(rx); }
  // The receiver was destroyed with the block above. The source finds out when it tries to send,
  // so it needs a line to report.
  append(path, "nobody listens\n");
  const auto result = finish(running);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "event engine is no longer receiving observations");
}

TEST_F(LogTailRun, EndsAtOnceOnAPathOutsideTheAllowedFolders) {
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<Observation>();
  // The three `..` climb over `share`, `.local` and the home folder itself, which puts the file
  // beside the home folder.
  const std::string path = "%LOCALAPPDATA%/../../../outside/x.log";
  auto running = start(source(path), std::move(tx));
  const auto result = finish(running);
  ASSERT_FALSE(result);
  // The path is shown with the variable expanded but its dots left in. Nothing is cancelled here:
  // the source ends by itself.
  EXPECT_EQ(result.error().message(), "log path " + home.path().string() +
                                          "/.local/share/../../../outside/x.log lies outside the home folder and the "
                                          "Steam libraries");
}

TEST_F(LogTailRun, SteamLibrariesOutsideTheHomeFolderAreAllowed) {
  TempDir library;
  fs::create_directories(home.path() / ".steam" / "steam" / "steamapps");
  // The library list must be in place before the source starts, as it is what makes the second
  // temporary folder an allowed one.
  write(home.path() / ".steam" / "steam" / "steamapps" / "libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + library.path().string() + "\"\n\t}\n}\n");
  const auto path = library.path() / "steamapps" / "common" / "Game" / "game.log";
  fs::create_directories(path.parent_path());
  write(path, "from the library\n");
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<Observation>();
  auto running = start(source(path.string()), std::move(tx));
  EXPECT_EQ(next(rx, 1), std::vector<std::string>{"[from the library]"});
  cancel.cancel();
  EXPECT_TRUE(finish(running));
}

}  // namespace
}  // namespace ovist_events::sources::logtail
