// The library schema as the migrations build it. No script drops, renames or rebuilds a table;
// later scripts add tables, columns, indexes, triggers and a view, and rewrite data in place,
// skipping rows that do not match (or do not hold JSON) rather than failing.
#include "schema.h"

namespace ovist_recorder::library::schema {
namespace {

constexpr std::string_view kScript1 = R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  value TEXT NOT NULL
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('buffer', 'full')),
  game TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  sealed_until INTEGER NOT NULL DEFAULT 0,
  tracks TEXT NOT NULL,
  targets TEXT NOT NULL,
  matches TEXT NOT NULL DEFAULT '[]',
  dir TEXT NOT NULL
);
CREATE INDEX sessions_by_start ON sessions (started_at DESC, id DESC);
CREATE TABLE segments (
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  start INTEGER NOT NULL,
  duration INTEGER NOT NULL,
  size INTEGER NOT NULL,
  path TEXT NOT NULL,
  dropped_at INTEGER,
  PRIMARY KEY (session_id, seq)
);
CREATE TABLE game_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  game TEXT NOT NULL,
  kind TEXT NOT NULL,
  source TEXT NOT NULL,
  confidence REAL NOT NULL
);
CREATE INDEX game_events_by_session ON game_events (session_id, at);
CREATE TABLE clips (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  range_start INTEGER NOT NULL,
  range_end INTEGER NOT NULL,
  title TEXT NOT NULL,
  game TEXT,
  game_id TEXT,
  created_at INTEGER NOT NULL,
  origin TEXT NOT NULL,
  state TEXT NOT NULL,
  tags TEXT NOT NULL,
  starred INTEGER NOT NULL,
  reviewed INTEGER NOT NULL,
  deleted_at INTEGER,
  size INTEGER,
  file TEXT,
  thumbnail TEXT
);
CREATE INDEX clips_by_created ON clips (created_at DESC, id DESC);
CREATE INDEX clips_by_session ON clips (session_id);
CREATE TABLE jobs (
  id TEXT PRIMARY KEY,
  spec TEXT NOT NULL,
  placement TEXT NOT NULL,
  state TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX jobs_by_created ON jobs (created_at DESC, id DESC);
)sql";

// Audio tracks became a user-defined list: the settings row gets the four default tracks, and
// every session track of the old shape (a source name) gets a track id and a source object.
constexpr std::string_view kScript2 = R"sql(
UPDATE settings
SET value = json_set(value, '$.audio.tracks', json('[
  {"id":"game","name":"Game","source":{"type":"game"},"enabled":true,"gain":1.0},
  {"id":"voice-chat","name":"Voice chat","source":{"type":"app","executables":["Discord.exe"]},"enabled":true,"gain":1.0},
  {"id":"desktop","name":"Everything else","source":{"type":"desktop","exclude":[{"type":"game"},{"type":"trackedApps"}]},"enabled":true,"gain":1.0},
  {"id":"microphone","name":"Microphone","source":{"type":"microphone","device":null},"enabled":true,"gain":1.0}
]'))
WHERE CASE WHEN json_valid(value) THEN json_type(value, '$.audio') = 'object' ELSE 0 END;

UPDATE sessions
SET tracks = (
  SELECT json_group_array(json(
    CASE
      WHEN json_extract(t.value, '$.kind.type') = 'audio' AND json_type(t.value, '$.kind.source') = 'text' THEN
        json_set(t.value,
          '$.kind.trackId',
            CASE json_extract(t.value, '$.kind.source')
              WHEN 'game' THEN 'game'
              WHEN 'voiceChat' THEN 'voice-chat'
              WHEN 'microphone' THEN 'microphone'
              ELSE 'desktop'
            END,
          '$.kind.source', json(
            CASE json_extract(t.value, '$.kind.source')
              WHEN 'game' THEN '{"type":"game"}'
              WHEN 'voiceChat' THEN '{"type":"app","executables":[]}'
              WHEN 'microphone' THEN '{"type":"microphone","device":null}'
              ELSE '{"type":"desktop","exclude":[]}'
            END))
      ELSE t.value
    END))
  FROM (SELECT value FROM json_each(sessions.tracks) ORDER BY key) AS t)
WHERE CASE WHEN json_valid(tracks) AND json_type(tracks) = 'array' THEN
  EXISTS (SELECT 1 FROM json_each(sessions.tracks) AS e
          WHERE json_type(e.value) = 'object' AND json_type(e.value, '$.kind.source') = 'text')
ELSE 0 END;
)sql";

// The account library: placements, the change log, transfers, the two settings scopes and the
// full-text search. Search rows carry their clip's rowid, so a lookup needs no scan (the library
// never runs VACUUM, which could renumber rowids).
constexpr std::string_view kScript3 = R"sql(
ALTER TABLE clips ADD COLUMN recorded_on TEXT;
ALTER TABLE clips ADD COLUMN title_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE clips ADD COLUMN starred_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE clips ADD COLUMN reviewed_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE clips ADD COLUMN deleted_changed_at INTEGER NOT NULL DEFAULT 0;
UPDATE clips SET recorded_on = (SELECT value FROM meta WHERE key = 'device_id');

CREATE TABLE clip_placements (
  clip_id TEXT NOT NULL REFERENCES clips (id) ON DELETE CASCADE,
  location TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('copying', 'present', 'removing', 'failed')),
  bytes INTEGER NOT NULL,
  checksum TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (clip_id, location)
);
CREATE INDEX clip_placements_by_location ON clip_placements (location, state);
INSERT INTO clip_placements (clip_id, location, state, bytes, checksum, updated_at)
SELECT id, recorded_on, 'present', COALESCE(size, 0), NULL, created_at
FROM clips
WHERE file IS NOT NULL AND recorded_on IS NOT NULL
  AND CASE WHEN json_valid(state) THEN json_extract(state, '$.type') = 'ready' ELSE 0 END;

CREATE TABLE changes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  at INTEGER NOT NULL,
  change TEXT NOT NULL
);

CREATE TABLE transfers (
  id TEXT PRIMARY KEY,
  clip_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('copy', 'move')),
  from_location TEXT NOT NULL,
  to_location TEXT NOT NULL,
  state TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX transfers_by_created ON transfers (created_at DESC, id DESC);

CREATE TABLE scoped_settings (
  scope TEXT PRIMARY KEY CHECK (scope IN ('account', 'pc')),
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE VIRTUAL TABLE clips_fts USING fts5 (clip_id UNINDEXED, body, tokenize = 'unicode61 remove_diacritics 2');

CREATE VIEW clip_search_text (clip_id, body) AS
SELECT c.id,
  c.title
  || ' ' || COALESCE((SELECT group_concat(t.value, ' ') FROM json_each(CASE WHEN json_valid(c.tags) THEN c.tags ELSE '[]' END) AS t), '')
  || ' ' || COALESCE(CASE WHEN json_valid(c.game) THEN json_extract(c.game, '$.name') END, '')
  || ' ' || COALESCE(c.game_id, '')
  || ' ' || COALESCE((SELECT group_concat(json_extract(m.value, '$.map'), ' ')
                      FROM sessions AS s, json_each(CASE WHEN json_valid(s.matches) THEN s.matches ELSE '[]' END) AS m
                      WHERE s.id = c.session_id), '')
FROM clips AS c;

INSERT INTO clips_fts (rowid, clip_id, body)
SELECT c.rowid, v.clip_id, v.body FROM clips AS c JOIN clip_search_text AS v ON v.clip_id = c.id;

CREATE TRIGGER clips_fts_insert AFTER INSERT ON clips BEGIN
  INSERT INTO clips_fts (rowid, clip_id, body)
  SELECT NEW.rowid, clip_id, body FROM clip_search_text WHERE clip_id = NEW.id;
END;
CREATE TRIGGER clips_fts_update AFTER UPDATE OF title, tags, game ON clips BEGIN
  DELETE FROM clips_fts WHERE rowid = OLD.rowid;
  INSERT INTO clips_fts (rowid, clip_id, body)
  SELECT NEW.rowid, clip_id, body FROM clip_search_text WHERE clip_id = NEW.id;
END;
CREATE TRIGGER clips_fts_delete AFTER DELETE ON clips BEGIN
  DELETE FROM clips_fts WHERE rowid = OLD.rowid;
END;
CREATE TRIGGER clips_fts_matches AFTER UPDATE OF matches ON sessions BEGIN
  DELETE FROM clips_fts WHERE rowid IN (SELECT rowid FROM clips WHERE session_id = NEW.id);
  INSERT INTO clips_fts (rowid, clip_id, body)
  SELECT c.rowid, v.clip_id, v.body
  FROM clips AS c JOIN clip_search_text AS v ON v.clip_id = c.id
  WHERE c.session_id = NEW.id;
END;
)sql";

constexpr std::string_view kScript4 = R"sql(
CREATE TABLE mute_ranges (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  clip_id TEXT,
  track_id TEXT NOT NULL,
  range_start INTEGER NOT NULL,
  range_end INTEGER NOT NULL,
  source TEXT NOT NULL
);
CREATE INDEX mute_ranges_by_target ON mute_ranges (session_id, clip_id, range_start);
CREATE INDEX mute_ranges_by_clip ON mute_ranges (clip_id) WHERE clip_id IS NOT NULL;
CREATE TRIGGER mute_ranges_clip_purged AFTER DELETE ON clips BEGIN
  DELETE FROM mute_ranges WHERE clip_id = OLD.id;
END;
CREATE TRIGGER mute_ranges_session_deleted AFTER DELETE ON sessions BEGIN
  DELETE FROM mute_ranges WHERE session_id = OLD.id AND clip_id IS NULL;
END;
)sql";

constexpr std::string_view kScript5 = R"sql(
ALTER TABLE sessions ADD COLUMN volume_id TEXT;
CREATE TABLE volumes (
  id TEXT PRIMARY KEY,
  last_seen INTEGER NOT NULL
);
)sql";

constexpr std::string_view kScript6 = R"sql(
CREATE TABLE upload_sessions (
  session_id TEXT PRIMARY KEY REFERENCES sessions (id) ON DELETE CASCADE,
  queued_at INTEGER NOT NULL,
  segment_duration INTEGER NOT NULL,
  announced INTEGER NOT NULL DEFAULT 0,
  ended_at INTEGER,
  duration INTEGER,
  end_sent INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  retry_at INTEGER,
  last_error TEXT
);
CREATE TABLE upload_segments (
  session_id TEXT NOT NULL REFERENCES upload_sessions (session_id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  start INTEGER NOT NULL,
  duration INTEGER NOT NULL,
  size INTEGER NOT NULL,
  path TEXT NOT NULL,
  sha256 TEXT,
  acked_at INTEGER,
  failed TEXT,
  PRIMARY KEY (session_id, seq)
);
CREATE TABLE upload_clips (
  clip_id TEXT PRIMARY KEY REFERENCES clips (id) ON DELETE CASCADE,
  queued_at INTEGER NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  retry_at INTEGER,
  last_error TEXT,
  failed TEXT
);
)sql";

constexpr std::string_view kScript7 = R"sql(
ALTER TABLE transfers ADD COLUMN peer TEXT;
)sql";

constexpr std::string_view kScript8 = R"sql(
CREATE TABLE upload_strips (
  session_id TEXT NOT NULL REFERENCES upload_sessions (session_id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  sent INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (session_id, seq)
);
ALTER TABLE upload_sessions ADD COLUMN peaks_made_until INTEGER;
ALTER TABLE upload_sessions ADD COLUMN peaks_sent_until INTEGER;
ALTER TABLE upload_sessions ADD COLUMN derivatives_settled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE upload_sessions ADD COLUMN peaks_final_sent INTEGER NOT NULL DEFAULT 0;
ALTER TABLE upload_sessions ADD COLUMN derivatives_declined TEXT;
ALTER TABLE upload_sessions ADD COLUMN derivatives_attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE upload_sessions ADD COLUMN derivatives_retry_at INTEGER;
)sql";

// The old fresh-install capture (1080p60 at High) becomes the Balanced preset.
constexpr std::string_view kScript9 = R"sql(
UPDATE scoped_settings
SET value = json_set(value, '$.capture.quality', 'balanced')
WHERE scope = 'pc' AND CASE WHEN json_valid(value) THEN
  json_extract(value, '$.capture.height') = 1080 AND json_extract(value, '$.capture.fps') = 60
  AND json_extract(value, '$.capture.quality') = 'high'
ELSE 0 END;
UPDATE settings
SET value = json_set(value, '$.capture.quality', 'balanced')
WHERE CASE WHEN json_valid(value) THEN
  json_extract(value, '$.capture.height') = 1080 AND json_extract(value, '$.capture.fps') = 60
  AND json_extract(value, '$.capture.quality') = 'high'
ELSE 0 END;
)sql";

constexpr std::string_view kScript10 = R"sql(
ALTER TABLE sessions ADD COLUMN deleted_at INTEGER;
)sql";

// A segment the cloud named in the reply to its own upload, rather than only in a session status.
constexpr std::string_view kScript11 = R"sql(
ALTER TABLE upload_segments ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 0;
)sql";

// The session moves under way: what the start-up clean-up may touch of a move that a restart
// or a power cut stopped.
constexpr std::string_view kScript12 = R"sql(
CREATE TABLE session_moves (
  session_id TEXT PRIMARY KEY,
  from_dir TEXT NOT NULL,
  from_volume TEXT,
  to_dir TEXT NOT NULL,
  to_volume TEXT NOT NULL,
  started_at INTEGER NOT NULL
);
)sql";

// The session folders this recorder made that its sessions table may not name: a capture's
// start, noted before its folder is made, and a deleted session's folder until its removal
// ends. Only these the start-up takes in or removes without a row; a folder in a library folder
// another recorder shares is no proof of anything. And the sessions an older start-up took in
// from a folder it did not know (stamped with this PC, no tracks, which no capture leaves):
// kept for the user, never removed by retention, a cap or making room.
constexpr std::string_view kScript13 = R"sql(
CREATE TABLE own_session_folders (
  session_id TEXT PRIMARY KEY,
  dir TEXT NOT NULL
);
ALTER TABLE sessions ADD COLUMN found INTEGER NOT NULL DEFAULT 0;
UPDATE sessions SET found = 1
WHERE CASE WHEN json_valid(tracks) THEN json_type(tracks) = 'array' AND json_array_length(tracks) = 0 ELSE 0 END;
)sql";

// When each note was made: a volume's marker written after it (a start marking the bare mount
// point of a drive that is away) proves nothing of where the noted folder lay. Older notes have
// none.
constexpr std::string_view kScript14 = R"sql(
ALTER TABLE own_session_folders ADD COLUMN noted_at INTEGER;
)sql";

// The stamp of the volume's marking each noted folder, and each found session's folder, lay
// under (`.ovist-volume-stamp` beside the marker): only that marking, read again, proves the
// folder gone. A marker's time proves nothing (a clock set back, a marker written at a bare
// mount point). Older rows have none until their folder is seen under a stamped marking.
constexpr std::string_view kScript15 = R"sql(
ALTER TABLE own_session_folders ADD COLUMN marked_under TEXT;
ALTER TABLE sessions ADD COLUMN found_under TEXT;
)sql";

// A clip keeps the tracks of its file in its own row, as its session listed them when the clip
// was made: the session may leave the library long before the clip does. Clips whose session is
// gone already have none; so do clips of another device.
constexpr std::string_view kScript16 = R"sql(
ALTER TABLE clips ADD COLUMN tracks TEXT;
UPDATE clips SET tracks = (SELECT s.tracks FROM sessions AS s WHERE s.id = clips.session_id);
)sql";

}  // namespace

const std::array<std::string_view, kVersion>& migrations() {
  static constexpr std::array<std::string_view, kVersion> kScripts = {
      kScript1, kScript2, kScript3, kScript4, kScript5, kScript6, kScript7, kScript8, kScript9, kScript10, kScript11, kScript12,
      kScript13, kScript14, kScript15, kScript16};
  return kScripts;
}

}  // namespace ovist_recorder::library::schema
