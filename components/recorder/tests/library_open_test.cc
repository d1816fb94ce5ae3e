// The library file: migrations, the settings of the connection, refusals of newer files, and the
// schema the scripts leave, with its cascades, triggers, checks and data rewrites.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "../src/library/schema.h"
#include "library_support.h"
#include "recorder/library/open.h"
#include "recorder/library/sql.h"

namespace ovist_recorder::testing {
namespace {

using library::Db;
using library::LibraryResult;

// A file at schema version `version`, built with the first scripts, then `data` run on it.
void make_fixture(const std::filesystem::path& path, int version, const std::string& data = {}) {
  RawDb db(path);
  const auto& scripts = library::schema::migrations();
  // Script n + 1 sits at index n, so version 4 runs indexes 0 to 3, and a failure prints the
  // script's number rather than its index.
  for (int n = 0; n < version; ++n) {
    ASSERT_EQ(db.exec(std::string(scripts[static_cast<std::size_t>(n)])), "") << n + 1;
  }
  // Running the scripts by hand does not go through the library's own upgrade, so the version is
  // set here; the library's open goes by it to pick the scripts still to run.
  ASSERT_EQ(db.exec("PRAGMA user_version = " + std::to_string(version)), "");
  // The data goes in after the version's own scripts and before any later one, so it must fit the
  // tables as they stood at that version.
  if (!data.empty()) {
    ASSERT_EQ(db.exec(data), "");
  }
}

class LibraryOpenTest : public LibraryTest {
 protected:
  // Runs `sql` on the library's own connection and returns the first column of the first row.
  std::string pragma(library::Library& lib, std::string sql) {
    // Settings such as foreign_keys, busy_timeout and synchronous belong to a connection, not to
    // the file, so a RawDb would report its own values. The query therefore runs in a body on the
    // library's connection.
    auto r = wait(lib.call([sql](Db& db) -> LibraryResult<std::string> {
      auto st = db.conn.prepare(sql);
      if (!st) return std::unexpected(st.error());
      if (auto row = st->step(); !row) return std::unexpected(row.error());
      // SQLite owns the column text and frees it with the statement, so it is copied into a string
      // before `st` goes out of scope.
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 0)));
    }));
    EXPECT_TRUE(r.has_value());
    return r ? *r : "";
  }
};

TEST_F(LibraryOpenTest, NewFileRunsEveryScriptAndSetsTheConnection) {
  auto lib = open();
  // The version equals the number of the last script run. A new script changes this number here
  // and in the other tests that name 16, and the refusal test's 17 must stay one above it.
  EXPECT_EQ(pragma(lib, "PRAGMA user_version"), "16");
  EXPECT_EQ(pragma(lib, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma(lib, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(pragma(lib, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(pragma(lib, "PRAGMA synchronous"), "2");  // FULL: a commit is on the disk when it returns
  EXPECT_EQ(pragma(lib, "PRAGMA recursive_triggers"), "0");
  // Reopening a current file runs nothing (script 1 would fail on its tables).
  lib.shutdown();
  lib = open();
  EXPECT_EQ(pragma(lib, "PRAGMA user_version"), "16");
}

// Scripts 5 to 16 run on a file that already holds data. The row in `meta` must come through, and
// the column check looks at the upgraded `sessions` table.
TEST_F(LibraryOpenTest, AVersionFourFileRunsOnlyTheLaterScripts) {
  make_fixture(db_path(), 4, "INSERT INTO meta VALUES ('kept', 'yes');");
  auto lib = open();
  EXPECT_EQ(pragma(lib, "PRAGMA user_version"), "16");
  RawDb raw(db_path());
  EXPECT_EQ(raw.one("SELECT value FROM meta WHERE key = 'kept'"), "yes");
  EXPECT_EQ(raw.one("SELECT count(*) FROM pragma_table_info('sessions') WHERE name = 'deleted_at'"), "1");
}

// A session an older start-up took in from a folder it did not know bears this PC's id and no
// track, which no capture leaves: the upgrade marks it found, and a recorded one stays its own.
TEST_F(LibraryOpenTest, TheUpgradeMarksSessionsAnOlderStartTookInAsFound) {
  // Builds one session row that differs from the others in id, tracks and folder, so the tracks
  // alone decide the outcome.
  const auto row = [](const char* id, const char* tracks) {
    return fmt::format("INSERT INTO sessions (id, device_id, kind, started_at, ended_at, tracks, targets, dir) VALUES "
                       "('{}', 'd', 'full', 1, 2, '{}', '[]', '/x/{}');",
                       id, tracks, id);
  };
  // The third row's tracks are not JSON. Such a row must neither stop the upgrade nor be marked
  // found, since nothing shows that its list is empty.
  make_fixture(db_path(), 12,
               row("taken-in", "[]") + row("recorded", R"([{"index":0,"kind":{"type":"video"},"label":"Video"}])") +
                   row("unreadable", "not json"));
  // The upgrade runs inside the open, so the library can be shut down at once and the result read
  // through a raw connection.
  auto lib = open();
  lib.shutdown();
  RawDb raw(db_path());
  EXPECT_EQ(raw.column("SELECT id || ':' || found FROM sessions ORDER BY id"), "recorded:0,taken-in:1,unreadable:0");
}

// A clip keeps a copy of its session's tracks from the upgrade on; one whose session had gone
// already has none.
TEST_F(LibraryOpenTest, TheUpgradeGivesEachClipItsSessionsTracks) {
  constexpr std::string_view kTracks = R"([{"index":1,"kind":{"type":"audio","trackId":"mic"},"label":"Mic"}])";
  const auto clip = [](const char* id, const char* session) {
    // The doubled braces are fmt's escape for a literal brace, so origin and state are stored as
    // `{}`.
    return fmt::format("INSERT INTO clips (id, session_id, range_start, range_end, title, created_at, origin, state, "
                       "tags, starred, reviewed) VALUES ('{}', '{}', 0, 1, 't', 5, '{{}}', '{{}}', '[]', 0, 0);",
                       id, session);
  };
  // No session 'gone' is ever inserted, which leaves that clip in the same state as one whose
  // session was deleted.
  make_fixture(db_path(), 14,
               fmt::format("INSERT INTO sessions (id, device_id, kind, started_at, tracks, targets, dir) VALUES "
                           "('kept', 'd', 'full', 1, '{}', '[]', '/x/kept');",
                           kTracks) +
                   clip("of-kept", "kept") + clip("of-gone", "gone"));
  auto lib = open();
  lib.shutdown();
  RawDb raw(db_path());
  // Joining text with NULL gives NULL in SQL, so COALESCE turns a missing track list into the word
  // NULL that the comparison can see.
  EXPECT_EQ(raw.column("SELECT id || ':' || COALESCE(tracks, 'NULL') FROM clips ORDER BY id"),
            fmt::format("of-gone:NULL,of-kept:{}", kTracks));
}

// A negative version gets the same error kind and wording as one that is too new. The table `mine`
// shows that the refusal comes before any script has created something in the file.
TEST_F(LibraryOpenTest, NewerOrNegativeVersionsAreRefusedUntouched) {
  for (const auto& [version, text] : std::vector<std::pair<std::string, std::string>>{
           {"17", "database schema version 17 is newer than this daemon supports (16)"},
           {"-1", "database schema version -1 is newer than this daemon supports (16)"}}) {
    // The file from the previous case is removed, since CREATE TABLE would fail on it; the inner
    // scope closes the raw connection before the library opens the new one.
    std::filesystem::remove(db_path());
    {
      RawDb raw(db_path());
      ASSERT_EQ(raw.exec("CREATE TABLE mine (x); PRAGMA user_version = " + version), "");
    }
    auto lib = try_open();
    ASSERT_FALSE(lib.has_value()) << version;
    EXPECT_EQ(lib.error().kind(), library::LibraryError::Kind::schema_too_new);
    EXPECT_EQ(lib.error().message(), text);
    RawDb raw(db_path());
    EXPECT_EQ(raw.one("PRAGMA user_version"), version);
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master"), "mine");
  }
}

TEST_F(LibraryOpenTest, AFailingScriptLeavesNothingOfItselfAndTheVersionBefore) {
  // Script 3 creates `clip_placements`, so a table of that name already in a version 2 file makes
  // it fail partway.
  make_fixture(db_path(), 2, "CREATE TABLE clip_placements (x);");
  auto lib = try_open();
  ASSERT_FALSE(lib.has_value());
  EXPECT_EQ(lib.error().message(), "database error: table clip_placements already exists");
  RawDb raw(db_path());
  EXPECT_EQ(raw.one("PRAGMA user_version"), "2");
  // The column and the tables that script 3 also adds must be absent: a script takes effect as a
  // whole or not at all, and the version stays at the last one that completed. Otherwise the next
  // open would run it over its own leftovers.
  EXPECT_EQ(raw.one("SELECT count(*) FROM pragma_table_info('clips') WHERE name = 'recorded_on'"), "0");
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name IN ('changes', 'clips_fts')"), "0");
}

TEST_F(LibraryOpenTest, TheCurrentSchemaHasItsTablesColumnsAndObjects) {
  auto lib = open();
  lib.shutdown();
  RawDb raw(db_path());
  // Ordering by rowid lists the tables in the order they were created, so a new table belongs at
  // the end. The tables FTS5 keeps for itself and SQLite's own are filtered out.
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'clips_fts%' "
                       "AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            "meta,settings,sessions,segments,game_events,clips,jobs,clip_placements,changes,transfers,"
            "scoped_settings,mute_ranges,volumes,upload_sessions,upload_segments,upload_clips,upload_strips,"
            "session_moves,own_session_folders");
  // Column order matters as well as the names, because statements such as `INSERT INTO mute_ranges
  // VALUES (...)` fill columns by position. The query below orders by cid, which is that position.
  const std::vector<std::pair<std::string, std::string>> columns = {
      {"sessions", "id,device_id,kind,game,started_at,ended_at,sealed_until,tracks,targets,matches,dir,volume_id,deleted_at,found,found_under"},
      {"segments", "session_id,seq,start,duration,size,path,dropped_at"},
      {"game_events", "id,session_id,at,game,kind,source,confidence"},
      {"clips", "id,session_id,range_start,range_end,title,game,game_id,created_at,origin,state,tags,starred,reviewed,"
                "deleted_at,size,file,thumbnail,recorded_on,title_at,starred_at,reviewed_at,deleted_changed_at,tracks"},
      {"jobs", "id,spec,placement,state,created_at,updated_at"},
      {"clip_placements", "clip_id,location,state,bytes,checksum,updated_at"},
      {"changes", "seq,at,change"},
      {"transfers", "id,clip_id,kind,from_location,to_location,state,bytes,created_at,updated_at,peer"},
      {"scoped_settings", "scope,value,updated_at"},
      {"mute_ranges", "id,session_id,clip_id,track_id,range_start,range_end,source"},
      {"volumes", "id,last_seen"},
      {"upload_sessions", "session_id,queued_at,segment_duration,announced,ended_at,duration,end_sent,attempts,retry_at,"
                          "last_error,peaks_made_until,peaks_sent_until,derivatives_settled,peaks_final_sent,"
                          "derivatives_declined,derivatives_attempts,derivatives_retry_at"},
      {"upload_segments", "session_id,seq,start,duration,size,path,sha256,acked_at,failed,confirmed"},
      {"upload_clips", "clip_id,queued_at,path,size,sha256,attempts,retry_at,last_error,failed"},
      {"upload_strips", "session_id,seq,sent"},
      {"session_moves", "session_id,from_dir,from_volume,to_dir,to_volume,started_at"},
      {"own_session_folders", "session_id,dir,noted_at,marked_under"},
  };
  for (const auto& [table, names] : columns)
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"), names) << table;
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            "clips_fts_delete,clips_fts_insert,clips_fts_matches,clips_fts_update,mute_ranges_clip_purged,"
            "mute_ranges_session_deleted");
  // Names starting with sqlite_ are indexes SQLite makes itself for primary keys and unique
  // columns, so they are left out.
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            "clip_placements_by_location,clips_by_created,clips_by_session,game_events_by_session,jobs_by_created,"
            "mute_ranges_by_clip,mute_ranges_by_target,sessions_by_start,transfers_by_created");
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'view'"), "clip_search_text");
  const auto fts = raw.one("SELECT sql FROM sqlite_master WHERE name = 'clips_fts'").value_or("");
  EXPECT_NE(fts.find("fts5"), std::string::npos);
  // This tokenizer option strips accents from indexed text and from queries alike; the search for
  // cafe in a later test relies on it.
  EXPECT_NE(fts.find("unicode61 remove_diacritics 2"), std::string::npos);
}

// The ids here and in `kClip` are repeated as literals in the cascade test, and the clip names
// this session, so they must change together. The map Dust reaches the clip's search text through
// the session.
constexpr const char* kSession =
    "INSERT INTO sessions (id, device_id, kind, started_at, tracks, targets, matches, dir) VALUES "
    "('11111111-1111-7111-8111-111111111111', 'd', 'full', 1, '[]', '[]', '[{\"map\":\"Dust\"}]', '/s');";
// Each searchable part holds a word the others lack: Café in the title, Counter-Strike as the
// game, ace and clutch as tags. A hit therefore shows which part was indexed.
constexpr const char* kClip =
    "INSERT INTO clips (id, session_id, range_start, range_end, title, game, game_id, created_at, origin, state, tags, "
    "starred, reviewed) VALUES ('22222222-2222-7222-8222-222222222222', '11111111-1111-7111-8111-111111111111', 0, 1, "
    "'Café rush', '{\"id\":\"cs2\",\"name\":\"Counter-Strike\"}', 'cs2', 5, '{}', '{\"type\":\"ready\"}', "
    "'[\"ace\",\"clutch\"]', 0, 0);";

TEST_F(LibraryOpenTest, DeletesCascadeAndTriggersKeepTheSearchText) {
  auto lib = open();
  lib.shutdown();
  RawDb raw(db_path());
  // SQLite enforces foreign keys per connection and leaves them off by default, so without this
  // line the deletes below would not cascade on the raw connection.
  ASSERT_EQ(raw.exec("PRAGMA foreign_keys = ON;"), "");
  ASSERT_EQ(raw.exec(kSession), "");
  ASSERT_EQ(raw.exec(kClip), "");
  const std::string s = "'11111111-1111-7111-8111-111111111111'";
  const std::string c = "'22222222-2222-7222-8222-222222222222'";
  // The two mute ranges share a session, but `m1` has no clip and `m2` belongs to one, which is
  // what the delete checks below tell apart.
  ASSERT_EQ(raw.exec("INSERT INTO segments VALUES (" + s + ", 0, 0, 1, 1, '/p', NULL);"
                     "INSERT INTO game_events (session_id, at, game, kind, source, confidence) VALUES (" + s + ", 1, 'g', '{}', '\"x\"', 1);"
                     "INSERT INTO mute_ranges VALUES ('m1', " + s + ", NULL, 't', 0, 1, 'user');"
                     "INSERT INTO mute_ranges VALUES ('m2', " + s + ", " + c + ", 't', 0, 1, 'user');"
                     "INSERT INTO upload_sessions (session_id, queued_at, segment_duration) VALUES (" + s + ", 1, 1);"
                     "INSERT INTO upload_segments (session_id, seq, start, duration, size, path) VALUES (" + s + ", 0, 0, 1, 1, '/p');"
                     "INSERT INTO clip_placements VALUES (" + c + ", 'cloud', 'present', 1, NULL, 1);"
                     "INSERT INTO upload_clips (clip_id, queued_at, path, size) VALUES (" + c + ", 1, '/c', 1);"
                     "INSERT INTO transfers VALUES ('t1', " + c + ", 'copy', 'a', 'b', '{}', 1, 1, 1, NULL);"),
            "");
  // The search text follows the title, tags, game and the session's maps; accents fold.
  const auto found = [&](const std::string& q) {
    return raw.one("SELECT count(*) FROM clips_fts WHERE clips_fts MATCH '" + q + "'").value_or("");
  };
  // The quoted word with a star is a prefix search, and it finds Café because accents are folded.
  EXPECT_EQ(found("\"cafe\"*"), "1");
  EXPECT_EQ(found("clutch"), "1");
  // The tokenizer splits Counter-Strike at the hyphen, so the first half matches alone.
  EXPECT_EQ(found("counter"), "1");
  EXPECT_EQ(found("dust"), "1");
  // An update must remove the old words from the index as well as add the new ones, hence the
  // search for the former title.
  ASSERT_EQ(raw.exec("UPDATE clips SET title = 'Night', tags = '[]' WHERE id = " + c), "");
  EXPECT_EQ(found("\"cafe\"*"), "0");
  EXPECT_EQ(found("night"), "1");
  // The maps live in the session's row, so a change there has to refresh the text of its clips
  // although no clip row is written.
  ASSERT_EQ(raw.exec("UPDATE sessions SET matches = '[{\"map\":\"Mirage\"}]' WHERE id = " + s), "");
  EXPECT_EQ(found("dust"), "0");
  EXPECT_EQ(found("mirage"), "1");
  ASSERT_EQ(raw.exec("UPDATE clips SET game_id = 'other' WHERE id = " + c), "");
  EXPECT_EQ(found("other"), "0");  // game_id alone does not refresh the text

  // A deleted session takes its segments, events, session mute ranges and upload rows, not its clip.
  ASSERT_EQ(raw.exec("DELETE FROM sessions WHERE id = " + s), "");
  // The expected "0000m21" reads as four zero counts for segments, events and the two upload
  // tables, then `m2` as the one mute range left, then 1 clip. The clip's range survives although
  // it names the deleted session.
  EXPECT_EQ(raw.one("SELECT (SELECT count(*) FROM segments) || (SELECT count(*) FROM game_events) || "
                    "(SELECT count(*) FROM upload_sessions) || (SELECT count(*) FROM upload_segments) || "
                    "(SELECT group_concat(id) FROM mute_ranges) || (SELECT count(*) FROM clips)"),
            "0000m21");
  // A deleted clip takes its placements, upload row, mute ranges and search text, not its transfers.
  ASSERT_EQ(raw.exec("DELETE FROM clips WHERE id = " + c), "");
  // The expected "00001" is zero placements, upload rows, mute ranges and search rows, then the
  // one transfer that outlives its clip.
  EXPECT_EQ(raw.one("SELECT (SELECT count(*) FROM clip_placements) || (SELECT count(*) FROM upload_clips) || "
                    "(SELECT count(*) FROM mute_ranges) || (SELECT count(*) FROM clips_fts) || "
                    "(SELECT count(*) FROM transfers)"),
            "00001");
}

TEST_F(LibraryOpenTest, ChecksRefuseAndChangeNumbersAreNeverReused) {
  auto lib = open();
  lib.shutdown();
  RawDb raw(db_path());
  // Each statement carries a value its table does not allow: the kind 'short', the state 'lost',
  // the kind 'teleport', the scope 'x' and a settings row numbered 2. Matching the message keeps a
  // failure of another sort, such as a wrong column count, from passing.
  for (const std::string& bad : std::vector<std::string>{
           "INSERT INTO sessions (id, device_id, kind, started_at, tracks, targets, dir) VALUES ('a', 'd', 'short', 1, '[]', '[]', '/');",
           "INSERT INTO clip_placements VALUES ('c', 'cloud', 'lost', 1, NULL, 1);",
           "INSERT INTO transfers VALUES ('t', 'c', 'teleport', 'a', 'b', '{}', 1, 1, 1, NULL);",
           "INSERT INTO scoped_settings VALUES ('x', '{}', 1);",
           "INSERT INTO settings VALUES (2, '{}');"}) {
    EXPECT_NE(raw.exec(bad).find("CHECK constraint failed"), std::string::npos) << bad;
  }
  // The deleted rows had the numbers 1 and 2. A plain rowid would start at 1 again once the table
  // is empty; here the next row gets 3, so a number never stands for two different changes.
  ASSERT_EQ(raw.exec("INSERT INTO changes (at, change) VALUES (1, 'a'), (1, 'b'); DELETE FROM changes;"
                     "INSERT INTO changes (at, change) VALUES (1, 'c');"),
            "");
  EXPECT_EQ(raw.one("SELECT seq FROM changes"), "3");
}

// The open runs script 2 and all later ones, so these values must also survive the rest of the
// upgrade. An audio track's plain source word becomes an object and gains a trackId; the video
// track and the unreadable list stay as they were.
TEST_F(LibraryOpenTest, ScriptTwoRewritesOldTracksAndTheSettingsRow) {
  make_fixture(db_path(), 1,
               "INSERT INTO settings VALUES (1, '{\"audio\":{\"tracks\":[]}}');"
               "INSERT INTO sessions (id, device_id, kind, started_at, tracks, targets, dir) VALUES ('a', 'd', 'full', 1, "
               "'[{\"index\":0,\"kind\":{\"type\":\"video\"}},{\"index\":1,\"kind\":{\"type\":\"audio\",\"source\":\"system\"}},"
               "{\"index\":2,\"kind\":{\"type\":\"audio\",\"source\":\"voiceChat\"}}]', '[]', '/');"
               "INSERT INTO sessions (id, device_id, kind, started_at, tracks, targets, dir) VALUES ('b', 'd', 'full', 1, "
               "'not json', '[]', '/');");
  auto lib = open();
  lib.shutdown();
  RawDb raw(db_path());
  EXPECT_EQ(raw.one("SELECT tracks FROM sessions WHERE id = 'a'"),
            "[{\"index\":0,\"kind\":{\"type\":\"video\"}},"
            "{\"index\":1,\"kind\":{\"type\":\"audio\",\"source\":{\"type\":\"desktop\",\"exclude\":[]},\"trackId\":\"desktop\"}},"
            "{\"index\":2,\"kind\":{\"type\":\"audio\",\"source\":{\"type\":\"app\",\"executables\":[]},\"trackId\":\"voice-chat\"}}]");
  EXPECT_EQ(raw.one("SELECT tracks FROM sessions WHERE id = 'b'"), "not json");
  // The settings row started with an empty track list and ends up with four tracks, compared in
  // list order.
  EXPECT_EQ(raw.column("SELECT json_extract(value, '$.id') || '=' || json_extract(value, '$.source.type') FROM "
                       "json_each((SELECT json_extract(value, '$.audio.tracks') FROM settings))"),
            "game=game,voice-chat=app,desktop=desktop,microphone=microphone");
}

TEST_F(LibraryOpenTest, ScriptThreeFillsPlacementsAndSearchText) {
  // The two clips differ in state: 'r' is ready, with a file but no size, and 'p' is pending, with
  // both.
  make_fixture(db_path(), 2,
               "INSERT INTO meta VALUES ('device_id', '33333333-3333-7333-8333-333333333333');"
               "INSERT INTO clips (id, session_id, range_start, range_end, title, created_at, origin, state, tags, starred, "
               "reviewed, size, file) VALUES ('r', 's', 0, 1, 'Ready one', 7, '{}', '{\"type\":\"ready\"}', '[]', 0, 0, NULL, '/r.mp4'),"
               "('p', 's', 0, 1, 'Pending', 8, '{}', '{\"type\":\"pending\"}', '[]', 0, 0, 5, '/p.mp4');");
  auto lib = open();
  lib.shutdown();
  RawDb raw(db_path());
  // Only the ready clip gets a placement, at the device id taken from `meta`. Its missing size
  // counts as 0 bytes, and its creation time 7 becomes the time of the placement.
  EXPECT_EQ(raw.column("SELECT clip_id || ' ' || location || ' ' || state || ' ' || bytes || ' ' || updated_at FROM clip_placements"),
            "r 33333333-3333-7333-8333-333333333333 present 0 7");
  EXPECT_EQ(raw.column("SELECT recorded_on FROM clips ORDER BY id"),
            "33333333-3333-7333-8333-333333333333,33333333-3333-7333-8333-333333333333");
  // Clips that were there before the search table existed are indexed by the upgrade itself, as no
  // insert trigger ran for them.
  EXPECT_EQ(raw.one("SELECT clip_id FROM clips_fts WHERE clips_fts MATCH 'ready'"), "r");
}

TEST_F(LibraryOpenTest, ScriptNineMovesOnlyTheOldFreshInstallToBalanced) {
  // The first row has 1080, 60, high and hevc together; the second has 30 fps and no codec. A
  // choice that differs must not be overwritten, so just the first changes its quality and keeps
  // its other values.
  make_fixture(db_path(), 8,
               "INSERT INTO scoped_settings VALUES ('pc', '{\"capture\":{\"height\":1080,\"fps\":60,\"quality\":\"high\",\"codec\":\"hevc\"}}', 1);"
               "INSERT INTO settings VALUES (1, '{\"capture\":{\"height\":1080,\"fps\":30,\"quality\":\"high\"}}');");
  auto lib = open();
  lib.shutdown();
  RawDb raw(db_path());
  EXPECT_EQ(raw.one("SELECT value FROM scoped_settings"),
            "{\"capture\":{\"height\":1080,\"fps\":60,\"quality\":\"balanced\",\"codec\":\"hevc\"}}");
  EXPECT_EQ(raw.one("SELECT json_extract(value, '$.capture.quality') FROM settings"), "high");
}

TEST_F(LibraryOpenTest, LibraryFilesArePrivate) {
  {
    // An empty file is a valid new database to SQLite, so this stands for a library file that
    // exists with wider permissions than it should have.
    std::ofstream(db_path()).flush();
    std::filesystem::permissions(db_path(), std::filesystem::perms(0644));
  }
  auto lib = open();
  EXPECT_EQ(mode_of(db_path()), 0600u);
  // SQLite gives the log and shared-memory files the mode of the main file when it creates them,
  // so the main file must be narrowed before that. They are checked while the library is open, as
  // a clean close may delete them.
  EXPECT_EQ(mode_of(db_path().string() + "-wal"), 0600u);
  EXPECT_EQ(mode_of(db_path().string() + "-shm"), 0600u);
  lib.shutdown();
  // All three names are cleared so that the second open creates the file itself and takes no mode
  // from an earlier one.
  std::filesystem::remove(db_path());
  std::filesystem::remove(db_path().string() + "-wal");
  std::filesystem::remove(db_path().string() + "-shm");
  auto fresh = open();
  EXPECT_EQ(mode_of(db_path()), 0600u);
  EXPECT_EQ(mode_of(db_path().string() + "-wal"), 0600u);
}

// What stands at the name of the library or a companion file and is no regular file is refused
// at the open, by its name, before SQLite takes it for a file and fails every write after.
TEST_F(LibraryOpenTest, ACompanionThatIsNoFileIsRefusedByName) {
  struct Case {
    const char* name;
    const char* suffix;
    bool fifo;  // else a link to /dev/zero
  };
  const Case cases[] = {
      {"a FIFO as the write-ahead log", "-wal", true},
      {"a link to /dev/zero as the write-ahead log", "-wal", false},
      {"a FIFO as the shared memory", "-shm", true},
      {"a link to /dev/zero as the library", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path().string() + suffix);
    // A companion case needs a real library file beside it, made by opening and closing one. For
    // the empty suffix the link takes the library's own name, so nothing is made first.
    if (std::string(c.suffix) != "") open().shutdown();
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(db_path().string() + suffix);
    const std::filesystem::path file = db_path().string() + c.suffix;
    // Removing a symlink deletes the link and not its target, so /dev/zero is untouched when a
    // case is cleared away.
    std::filesystem::remove(file);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", file);
    }
    auto lib = try_open();
    ASSERT_FALSE(lib.has_value());
    // The path appears twice in the message, and `{0}` fills both places. For a companion it must
    // be the path with its suffix, so that the user learns which file is in the way.
    EXPECT_EQ(lib.error().message(),
              fmt::format("database error: unable to open database file {0}: {0} is not a regular file", file.string()));
    std::filesystem::remove(file);
  }
}

// Another process must see the open library's hold on its shared-memory file; without it, the
// other process takes itself for the only reader, resets the file under the live connection,
// and the recorder dies of SIGBUS.
TEST_F(LibraryOpenTest, AnOpenLibraryKeepsItsLocksWhereOtherProcessesSeeThem) {
  {
    // The file starts with mode 0644, so the open has permissions to narrow. POSIX record locks
    // are dropped when the process closes any descriptor of the file, so handling the -shm file
    // through a second descriptor while SQLite has it locked would lose them.
    std::ofstream(db_path()).flush();
    std::filesystem::permissions(db_path(), std::filesystem::perms(0644));
  }
  auto lib = open();
  EXPECT_EQ(pragma(lib, "PRAGMA journal_mode"), "wal");
  const std::string shm = db_path().string() + "-shm";
  // A separate process has to ask, because F_GETLK does not report locks held by the caller
  // itself. Record locks are not inherited across fork, so the child sees the parent's as
  // another's.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through `_exit` on each path, so it runs no destructors or exit handlers on
    // its copy of the open library and the test runner.
    const int fd = ::open(shm.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) _exit(2);
    struct flock probe{};
    // A write lock conflicts with a shared one, so asking for it reveals any reader; a read lock
    // would be granted beside it and show nothing.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 128;  // the byte every connection holds a shared lock on while it has the file mapped
    probe.l_len = 1;
    if (fcntl(fd, F_GETLK, &probe) != 0) _exit(3);
    // F_GETLK sets the type to F_UNLCK when nothing conflicts. Exit code 0 thus means the lock is
    // held and 1 that it is gone, while 2 and 3 mean the file could not be opened or queried.
    _exit(probe.l_type == F_UNLCK ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the library's lock on its -shm file is gone";
}

}  // namespace
}  // namespace ovist_recorder::testing
