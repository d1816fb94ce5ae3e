// A library with one damaged column of each kind the start and the pages read, through the
// running program: the start repairs the rows beside the damaged ones and answers, every page
// lists the rest, and the log names each row left out by its table and id. Before, text that
// was not JSON in a clip's or a job's state stopped the start with "malformed JSON", and one
// damaged column of a session or a clip failed its whole page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cloud_stand_in/cloud_stand_in.h"
#include "protocol/json.h"
#include "protocol/uuid.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

// One damaged copy of a good row: its table, the column made unreadable and what it holds.
struct DamagedRow {
  const char* table;
  const char* column;
  std::string value;  // an SQL expression
  std::string id;     // the copy's id, filled in
};

class DamagedRowsProgram : public RecordingProgram {
 protected:
  // A copy of the row `where` picks, under the id `id`, with `set` applied to it.
  static void copy_row(RawDb& sql, const std::string& table, const std::string& where, const std::string& id,
                       const std::string& set) {
    ASSERT_EQ(sql.exec("CREATE TEMP TABLE copied AS SELECT * FROM " + table + " WHERE " + where + " LIMIT 1; UPDATE copied "
                       "SET id = '" + id + "'" + (set.empty() ? "" : ", " + set) + "; INSERT INTO " + table +
                       " SELECT * FROM copied; DROP TABLE copied;"),
              "")
        << table << " " << set;
  }
  std::string log() { return process_->out() + process_->err(); }
  // Whether the log names the row `id` of `table` as left out.
  // The program's output is read on a thread of its own, so a line written just before a reply
  // may reach the test after it: the log is looked at again for a few seconds.
  bool named(const std::string& table, const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const auto text = log();
      for (std::size_t at = 0; (at = text.find("a library row cannot be read; it is left out", at)) != std::string::npos;
           ++at) {
        const auto line = text.substr(at, text.find('\n', at) - at);
        if (line.find(table) != std::string::npos && line.find(id) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static std::string fresh_id() { return ovist_protocol::Uuid::new_v7().to_string(); }

  CloudStandIn cloud_;
};

TEST_F(DamagedRowsProgram, TheStartAndEveryPageServeTheRowsBesideADamagedOne) {
  launch();
  expect_ok(next_id(), R"({"type":"startSession"})");
  ASSERT_TRUE(until([](const st::DaemonEvent& e) {
    const auto* s = segment_of(e);
    return s && s->seq.value >= 2;
  }));
  const auto saved = body(next_id(), R"({"type":"saveReplay","seconds":4})");
  ASSERT_NE(saved.get<api::bodies::Clip>(), nullptr);
  const auto clip = saved.get<api::bodies::Clip>()->clip.id.to_string();
  const auto session = saved.get<api::bodies::Clip>()->clip.session_id.to_string();
  ASSERT_TRUE(until([&](const st::DaemonEvent& e) {
    const auto* c = e.get<Ev::ClipUpdated>();
    return c && c->clip.id.to_string() == clip && c->clip.state.is<pl::ClipReady>();
  }));
  expect_ok(next_id(), R"({"type":"stopSession"})");
  stop();

  std::vector<DamagedRow> damaged = {
      {"clips", "state", "'not json'", {}},
      {"clips", "state", R"('{"type":"pending"')", {}},
      {"clips", "state", R"('{"type":"ready","extra":')", {}},
      {"clips", "origin", "'{}'", {}},
      {"clips", "tags", R"('{"a":1}')", {}},
      {"clips", "game", "'['", {}},
      {"clips", "range_start", "'early'", {}},
      {"clips", "id", "'not-an-id'", {}},
      {"clips", "size", "-5", {}},
      {"sessions", "tracks", "'x'", {}},
      {"sessions", "targets", "'{}'", {}},
      {"sessions", "matches", "'[1'", {}},
      {"sessions", "game", R"('{"id":')", {}},
      {"sessions", "device_id", "'nobody'", {}},
      {"sessions", "id", "'not-an-id'", {}},
      {"jobs", "state", "'not json'", {}},
      {"jobs", "spec", R"('{"type":')", {}},
      {"jobs", "placement", "'7'", {}},
      {"transfers", "state", "'not json'", {}},
      {"transfers", "peer", "'{'", {}},
      {"transfers", "bytes", "-1", {}},
  };
  std::string job_ids, pending_copy = fresh_id(), muted = fresh_id();
  std::size_t segments = 0;
  {
    RawDb sql(data() / "library.sqlite3");
    job_ids = sql.column("SELECT id FROM jobs ORDER BY id");
    ASSERT_FALSE(job_ids.empty());
    // A transfer to copy: one that ended.
    ASSERT_EQ(sql.exec("INSERT INTO transfers (id, clip_id, kind, from_location, to_location, state, bytes, created_at, "
                       "updated_at) VALUES ('" + fresh_id() + "', '" + clip + "', 'copy', 'cloud', 'cloud', "
                       "'{\"type\":\"cancelled\"}', 0, 1, 1)"),
              "");
    for (auto& d : damaged) {
      d.id = fresh_id();
      const std::string table = d.table;
      const std::string where = table == "clips" ? "id = '" + clip + "'" : table == "sessions" ? "id = '" + session + "'" : "1";
      // The copies share no file or folder with the rows they copy; an open session's copy is
      // ended by the repair like its neighbours.
      std::string set = std::string(d.column) + " = " + d.value;
      if (table == "clips") set += ", file = NULL, thumbnail = NULL";
      if (table == "sessions") set += ", ended_at = NULL, dir = '" + (library() / "gone" / d.id).string() + "'";
      if (std::string(d.column) == "id") {
        // The damaged id is the copy's own.
        copy_row(sql, table, where, d.id, "");
        ASSERT_EQ(sql.exec("UPDATE " + table + " SET " + set + " WHERE id = '" + d.id + "'"), "");
        d.id = "not-an-id";
      } else {
        copy_row(sql, table, where, d.id, set);
      }
    }
    // A pending clip and an open session beside them, which the repair ends as ever.
    copy_row(sql, "clips", "id = '" + clip + "'", pending_copy, R"(state = '{"type":"pending"}', file = NULL, thumbnail = NULL)");
    ASSERT_EQ(sql.exec("UPDATE sessions SET ended_at = NULL WHERE id = '" + session + "'"), "");
    // A placement and a game event that do not read.
    ASSERT_EQ(sql.exec("INSERT INTO clip_placements (clip_id, location, state, bytes, updated_at) VALUES ('" + clip +
                       "', 'nowhere at all', 'present', 0, 1)"),
              "");
    ASSERT_EQ(sql.exec("INSERT INTO game_events (session_id, at, game, kind, source, confidence) VALUES ('" + session +
                       "', 0, 'g', 'not json', 'not json', 1.0)"),
              "");
    // A note of a folder as this recorder's own whose session id is no id: it proves nothing,
    // and the folder it names is kept.
    const auto noted_dir = library() / "noted-by-a-damaged-row";
    std::filesystem::create_directories(noted_dir);
    ASSERT_EQ(sql.exec("INSERT INTO own_session_folders (session_id, dir) VALUES ('not-an-id', '" + noted_dir.string() + "')"), "");
    // A stored move whose session id is no id.
    ASSERT_EQ(sql.exec("INSERT INTO session_moves (session_id, from_dir, from_volume, to_dir, to_volume, started_at) "
                       "VALUES ('not-an-id', '/nowhere/a', NULL, '/nowhere/b', '" + fresh_id() + "', 1)"),
              "");
    // A segment whose start does not read, after the session's own; a muted range of the session
    // beside two that do not read, and one of the clip's.
    ASSERT_EQ(sql.exec("INSERT INTO segments (session_id, seq, start, duration, size, path) SELECT session_id, 900, "
                       "'early', duration, size, path FROM segments WHERE session_id = '" + session + "' LIMIT 1"),
              "");
    // And one whose size is negative, which read as 18 exabytes.
    ASSERT_EQ(sql.exec("INSERT INTO segments (session_id, seq, start, duration, size, path) SELECT session_id, 901, "
                       "start, duration, -1, path FROM segments WHERE session_id = '" + session + "' LIMIT 1"),
              "");
    segments = std::stoul(sql.column("SELECT count(*) FROM segments WHERE session_id = '" + session + "'")) - 2;
    for (const auto& [id, owner, start, source] :
         {std::tuple{muted, std::string("NULL"), std::string("0"), std::string("user")},
          std::tuple{fresh_id(), std::string("NULL"), std::string("'x'"), std::string("user")},
          std::tuple{fresh_id(), std::string("NULL"), std::string("5"), std::string("nobody")},
          std::tuple{fresh_id(), "'" + clip + "'", std::string("'x'"), std::string("user")}})
      ASSERT_EQ(sql.exec("INSERT INTO mute_ranges (id, session_id, clip_id, track_id, range_start, range_end, source) "
                         "VALUES ('" + id + "', '" + session + "', " + owner + ", 'game', " + start + ", 1000000, '" +
                         source + "')"),
                "");
  }

  launch();
  ASSERT_TRUE(process_->running()) << log();
  expect_ok(next_id(), R"({"type":"getStatus"})");

  const auto sessions = body(next_id(), R"({"type":"listSessions"})");
  ASSERT_NE(sessions.get<api::bodies::Sessions>(), nullptr);
  std::vector<std::string> listed;
  for (const auto& s : sessions.get<api::bodies::Sessions>()->sessions) listed.push_back(s.id.to_string());
  EXPECT_EQ(listed, std::vector<std::string>{session}) << "the good session alone";
  EXPECT_TRUE(sessions.get<api::bodies::Sessions>()->sessions.at(0).state.is<pl::EndedSession>()) << "ended by the repair";

  listed.clear();
  const auto clips = body(next_id(), R"({"type":"listClips","filter":{"includeDeleted":true}})");
  ASSERT_NE(clips.get<api::bodies::Clips>(), nullptr);
  for (const auto& c : clips.get<api::bodies::Clips>()->clips) {
    listed.push_back(c.id.to_string());
    if (c.id.to_string() == pending_copy) {
      EXPECT_TRUE(c.state.is<pl::ClipFailed>()) << "repaired beside the damaged";
    }
  }
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> want{clip, pending_copy};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  const auto searched = body(next_id(), R"({"type":"searchLibrary","query":{"includeDeleted":true}})");
  ASSERT_NE(searched.get<api::bodies::Clips>(), nullptr);
  EXPECT_EQ(searched.get<api::bodies::Clips>()->clips.size(), 2u);

  const auto jobs = body(next_id(), R"({"type":"listJobs"})");
  ASSERT_NE(jobs.get<api::bodies::Jobs>(), nullptr);
  listed.clear();
  for (const auto& j : jobs.get<api::bodies::Jobs>()->jobs) listed.push_back(j.id.to_string());
  std::sort(listed.begin(), listed.end());
  std::string joined;
  for (const auto& id : listed) joined += (joined.empty() ? "" : ",") + id;
  EXPECT_EQ(joined, job_ids) << "the jobs as they were, none of the damaged copies";

  const auto transfers = body(next_id(), R"({"type":"listTransfers"})");
  ASSERT_NE(transfers.get<api::bodies::Transfers>(), nullptr);
  EXPECT_EQ(transfers.get<api::bodies::Transfers>()->transfers.size(), 1u);
  const auto events = body(next_id(), R"({"type":"listEvents","sessionId":")" + session + R"("})");
  EXPECT_NE(events.get<api::bodies::Events>(), nullptr);
  expect_ok(next_id(), R"({"type":"getDiagnostics"})");

  // The session's footage and muted ranges list without the rows that do not read, and the user
  // still mutes beside them.
  const auto listed_segments = body(next_id(), R"({"type":"listSegments","sessionId":")" + session + R"("})");
  ASSERT_NE(listed_segments.get<api::bodies::Segments>(), nullptr) << log();
  EXPECT_EQ(listed_segments.get<api::bodies::Segments>()->segments.size(), segments);
  EXPECT_TRUE(named("segments", session + " segment 900")) << log();
  EXPECT_TRUE(named("segments", session + " segment 901")) << log();
  const auto session_mutes = R"({"type":"listMuteRanges","target":{"type":"session","sessionId":")" + session + R"("}})";
  const auto mutes = body(next_id(), session_mutes);
  ASSERT_NE(mutes.get<api::bodies::MuteRanges>(), nullptr) << log();
  ASSERT_EQ(mutes.get<api::bodies::MuteRanges>()->ranges.size(), 1u);
  EXPECT_EQ(mutes.get<api::bodies::MuteRanges>()->ranges.at(0).id.to_string(), muted);
  const auto clip_mutes = body(next_id(), R"({"type":"listMuteRanges","target":{"type":"clip","clipId":")" + clip + R"("}})");
  ASSERT_NE(clip_mutes.get<api::bodies::MuteRanges>(), nullptr) << log();
  expect_ok(next_id(), R"({"type":"addMuteRange","target":{"type":"session","sessionId":")" + session +
                           R"("},"trackId":"game","range":{"start":2000000,"end":3000000}})");
  EXPECT_EQ(body(next_id(), session_mutes).get<api::bodies::MuteRanges>()->ranges.size(), 2u);

  for (const auto& d : damaged) EXPECT_TRUE(named(d.table, d.id)) << d.table << "." << d.column << " " << d.id << "\n" << log();
  EXPECT_TRUE(named("clip_placements", clip)) << log();
  EXPECT_TRUE(named("own_session_folders", "not-an-id")) << log();
  EXPECT_TRUE(named("session_moves", "not-an-id")) << log();
  EXPECT_TRUE(std::filesystem::exists(library() / "noted-by-a-damaged-row"));

  // Linking takes the catalog's snapshot of the library, and the next start follows it.
  expect_ok(next_id(), R"({"type":"linkCloud","url":")" + cloud_.url() + R"(","code":")" + cloud_.pairing_code() +
                           R"(","name":"Rig"})");
  stop();
  launch();
  ASSERT_TRUE(process_->running()) << log();
  expect_ok(next_id(), R"({"type":"getStatus"})");
  EXPECT_EQ(body(next_id(), R"({"type":"listSessions"})").get<api::bodies::Sessions>()->sessions.size(), 1u);
  stop();
}

// The shapes that stopped the start or a whole pass: a settings scope whose value is no JSON or
// whose time is text, a segment number that is text, a session's end time and a clip's creation
// time that are text. The start goes on, each is named with its table, the damaged settings text
// stays as it was, and retention still removes a trashed session beside the damaged one.
TEST_F(DamagedRowsProgram, ADamagedScopeSegmentOrTimeStopsNeitherTheStartNorAPass) {
  launch();
  expect_ok(next_id(), R"({"type":"startSession"})");
  ASSERT_TRUE(until([](const st::DaemonEvent& e) {
    const auto* s = segment_of(e);
    return s && s->seq.value >= 2;
  }));
  const auto saved = body(next_id(), R"({"type":"saveReplay","seconds":4})");
  ASSERT_NE(saved.get<api::bodies::Clip>(), nullptr);
  const auto clip = saved.get<api::bodies::Clip>()->clip.id.to_string();
  const auto session = saved.get<api::bodies::Clip>()->clip.session_id.to_string();
  expect_ok(next_id(), R"({"type":"stopSession"})");
  stop();

  const auto late_session = fresh_id(), trashed_session = fresh_id(), late_clip = fresh_id();
  const auto trashed_dir = library() / "trashed" / trashed_session;
  std::filesystem::create_directories(trashed_dir);
  {
    RawDb sql(data() / "library.sqlite3");
    ASSERT_EQ(sql.exec("UPDATE scoped_settings SET value = 'not json' WHERE scope = 'pc'; UPDATE scoped_settings SET "
                       "updated_at = 'late' WHERE scope = 'account'"),
              "");
    copy_row(sql, "sessions", "id = '" + session + "'", late_session,
             "ended_at = 'late', dir = '" + (library() / "gone" / late_session).string() + "'");
    // Ended and trashed long ago: retention removes it on its first pass.
    copy_row(sql, "sessions", "id = '" + session + "'", trashed_session,
             "ended_at = 1, deleted_at = 1, dir = '" + trashed_dir.string() + "'");
    // With a file and a copy on this PC, as the clips on the volumes are listed.
    copy_row(sql, "clips", "id = '" + clip + "'", late_clip,
             "created_at = 'late', file = '" + (library() / "elsewhere" / (late_clip + ".mp4")).string() +
                 "', thumbnail = NULL");
    ASSERT_EQ(sql.exec("INSERT INTO clip_placements SELECT '" + late_clip + "', location, state, bytes, checksum, "
                       "updated_at FROM clip_placements WHERE clip_id = '" + clip + "'"),
              "");
    ASSERT_EQ(sql.exec("INSERT INTO segments (session_id, seq, start, duration, size, path) SELECT session_id, 'x', "
                       "start, duration, size, path FROM segments WHERE session_id = '" + session + "' LIMIT 1"),
              "");
  }
  const auto stored_settings = [this] {
    RawDb sql(data() / "library.sqlite3");
    return sql.column("SELECT scope || ':' || value || '@' || updated_at FROM scoped_settings ORDER BY scope");
  };
  const auto damaged_settings = stored_settings();

  launch();
  ASSERT_TRUE(process_->running()) << log();
  expect_ok(next_id(), R"({"type":"getStatus"})");
  const auto pc = body(next_id(), R"({"type":"getPcSettings"})");
  ASSERT_NE(pc.get<api::bodies::PcSettings>(), nullptr) << log();
  const auto sessions = body(next_id(), R"({"type":"listSessions"})");
  ASSERT_NE(sessions.get<api::bodies::Sessions>(), nullptr);
  ASSERT_EQ(sessions.get<api::bodies::Sessions>()->sessions.size(), 1u);
  EXPECT_EQ(sessions.get<api::bodies::Sessions>()->sessions.at(0).id.to_string(), session);
  const auto segments = body(next_id(), R"({"type":"listSegments","sessionId":")" + session + R"("})");
  ASSERT_NE(segments.get<api::bodies::Segments>(), nullptr) << log();
  EXPECT_FALSE(segments.get<api::bodies::Segments>()->segments.empty());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (log().find("session removed by retention") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(log().find("session removed by retention"), std::string::npos) << log();
  for (const char* failed : {"cannot list ended sessions", "cannot list clips", "cannot list sessions"})
    EXPECT_EQ(log().find(failed), std::string::npos) << log();
  {
    RawDb sql(data() / "library.sqlite3");
    EXPECT_EQ(sql.one("SELECT count(*) FROM sessions WHERE id = '" + trashed_session + "'"), "0");
    EXPECT_EQ(sql.one("SELECT count(*) FROM sessions WHERE id = '" + late_session + "'"), "1") << "left as it is";
  }
  EXPECT_TRUE(named("sessions", late_session)) << log();
  EXPECT_TRUE(named("segments", session + " segment x")) << log();
  EXPECT_TRUE(named("clips", late_clip)) << log();
  for (const char* scope : {"scope=pc", "scope=account"}) {
    const auto text = log();
    const auto at = text.find("a settings scope cannot be read");
    ASSERT_NE(at, std::string::npos) << text;
    bool found = false;
    for (auto from = at; (from = text.find("a settings scope cannot be read", from)) != std::string::npos; ++from) {
      const auto line = text.substr(from, text.find('\n', from) - from);
      found = found || (line.find(scope) != std::string::npos && line.find("scoped_settings") != std::string::npos);
    }
    EXPECT_TRUE(found) << scope << "\n" << text;
  }
  stop();
  // Nothing the recorder did on its own wrote over the damaged settings: they wait for the user.
  EXPECT_EQ(stored_settings(), damaged_settings);
  launch();
  ASSERT_TRUE(process_->running()) << log();
  expect_ok(next_id(), R"({"type":"getStatus"})");
  stop();
}

// An older version's one settings row that does not read (a member it never had, text that is
// no JSON) in a library without the two scopes: the start goes on from the fresh documents, the
// row is named and stays as it was, and the next start goes on the same way.
TEST_F(DamagedRowsProgram, AnOlderVersionsSettingsRowThatDoesNotReadStopsNoStart) {
  for (const std::string value : {R"({"capture":{}})", "not json"}) {
    SCOPED_TRACE(value);
    launch();
    expect_ok(next_id(), R"({"type":"getStatus"})");
    stop();
    {
      RawDb sql(data() / "library.sqlite3");
      ASSERT_EQ(sql.exec("DELETE FROM scoped_settings; DELETE FROM settings; INSERT INTO settings (id, value) VALUES (1, '" +
                         value + "')"),
                "");
    }
    for (int start = 0; start < 2; ++start) {
      launch();
      ASSERT_TRUE(process_->running()) << log();
      const auto pc = body(next_id(), R"({"type":"getPcSettings"})");
      ASSERT_NE(pc.get<api::bodies::PcSettings>(), nullptr) << log();
      EXPECT_NE(log().find("the settings an older version stored cannot be read"), std::string::npos) << log();
      stop();
      RawDb sql(data() / "library.sqlite3");
      EXPECT_EQ(sql.column("SELECT value FROM settings"), value);
    }
  }
}

// A feed entry the library cannot store (a copy of 18446744073709551615 bytes, a count the wire
// allows and a column does not hold) is passed over and named; the rest of its page applies and
// its cursor is stored, so the pull goes on past it. Before, the page failed at every pull.
TEST_F(DamagedRowsProgram, AFeedEntryTheLibraryCannotStoreIsPassedOverAndItsCursorStored) {
  launch();
  expect_ok(next_id(), R"({"type":"startSession"})");
  ASSERT_TRUE(until([](const st::DaemonEvent& e) {
    const auto* s = segment_of(e);
    return s && s->seq.value >= 2;
  }));
  const auto saved = body(next_id(), R"({"type":"saveReplay","seconds":4})");
  ASSERT_NE(saved.get<api::bodies::Clip>(), nullptr);
  const auto clip = saved.get<api::bodies::Clip>()->clip.id;
  expect_ok(next_id(), R"({"type":"stopSession"})");

  namespace cat = ovist_protocol::catalog;
  const auto other = ovist_protocol::DeviceId::generate();
  const auto placed = [&](std::uint64_t seq, pl::PlacementLocation where, std::uint64_t bytes) {
    return cat::FeedChange{seq, ovist_protocol::UnixMillis{1000}, other,
                           cat::CatalogChangeKind{cat::PlacementChanged{
                               cat::CatalogEntity{cat::ClipEntity{clip}},
                               pl::MediaPlacement{std::move(where), pl::PlacementState::present, bytes, std::nullopt,
                                                  ovist_protocol::UnixMillis{1000}}}}};
  };
  const auto page = cat::CatalogFeed{{placed(41, pl::PlacementLocation::device(other), 18'446'744'073'709'551'615ULL),
                                      placed(42, pl::PlacementLocation::cloud(), 1234)},
                                     42, false};
  cloud_.add_feed_page(page);
  expect_ok(next_id(), R"({"type":"linkCloud","url":")" + cloud_.url() + R"(","code":")" + cloud_.pairing_code() +
                           R"(","name":"Rig"})");
  const auto stored = [&](const std::string& query) {
    RawDb sql(data() / "library.sqlite3");
    return sql.one(query).value_or("");
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (stored("SELECT value FROM meta WHERE key = 'cloud_feed_cursor'") != "42" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'cloud_feed_cursor'"), "42") << log();
  EXPECT_EQ(stored("SELECT bytes FROM clip_placements WHERE clip_id = '" + clip.to_string() + "' AND location = 'cloud'"),
            "1234") << "the entry beside it applied";
  EXPECT_EQ(stored("SELECT count(*) FROM clip_placements WHERE clip_id = '" + clip.to_string() + "' AND location = '" +
                   pl::PlacementLocation::device(other).to_key() + "'"),
            "0");
  const auto text = log();
  const auto line_at = text.find("a feed entry cannot be stored; it is passed over");
  ASSERT_NE(line_at, std::string::npos) << text;
  const auto line = text.substr(line_at, text.find('\n', line_at) - line_at);
  EXPECT_NE(line.find("seq=41"), std::string::npos) << line;
  EXPECT_NE(line.find("18446744073709551615"), std::string::npos) << line;
  expect_ok(next_id(), R"({"type":"getStatus"})");
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
