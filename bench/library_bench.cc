// Library figures on this machine's disk (WAL, each commit synced, the library's default):
// segment inserts awaited one after another through the handle, and search latency over 100,000
// clips for word queries and for game and map names, with the full-text condition by rowid beside
// the clip-id form.
// Prints the figures; run in a Release build: bench_library [folder] (default: a temporary one);
// HALVANE_BENCH_KEEP=1 keeps the library afterwards.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "recorder/data_dir_lock.h"
#include "runtime/files/file_ops.h"
#include "recorder/library/clips.h"
#include "recorder/library/library.h"
#include "recorder/library/sessions.h"
#include "recorder/library/sql.h"
#include "recorder/platform/secret_key_store.h"
#include "runtime/runtime.h"
#include "memory_secret_key_store.h"

namespace {

namespace lib = ovist_recorder::library;
namespace pl = ovist_protocol::library;
namespace games = ovist_protocol::games;
using ovist_protocol::UnixMillis;
using Clock = std::chrono::steady_clock;

// The run fills one library in a fresh folder and then times searches over it. One main thread
// drives it: run() blocks on each task, so operations never overlap, and the first failure ends
// the process. The stages build on each other: segment inserts come first, then sessions and
// clips, then queries cut from titles kept while seeding, so each word query has a clip it was
// taken from. Every session and clip carries the same device id.
constexpr int kClips = 100'000;
constexpr int kSessions = 400;
constexpr int kWords = 3'000;
constexpr int kSegments = 5'000;
// With 200 samples the p95 is index 190 of the sorted times, so nine slower ones lie above it.
constexpr int kQueries = 200;

// The code below indexes these arrays with a literal % 4 and % 8, so a change in length has to be
// made there too.
const char* const kGames[] = {"Valorant", "Overwatch", "Fortnite", "Minecraft"};
const char* const kMaps[] = {"Ascent", "Bind", "Haven", "Split", "Lotus", "Pearl", "Icebox", "Breeze"};

// A fixed vocabulary of pronounceable words.
std::vector<std::string> vocabulary() {
  const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "zi", "pa",
                                   "qu", "xo", "by", "de", "fu", "gi", "ho", "ju", "wy", "cel"};
  std::vector<std::string> out;
  for (int i = 0; static_cast<int>(out.size()) < kWords; ++i) {
    std::string w;
    // Writes i + 400 in base 20, lowest digit first, one syllable a digit. The 400 (20 * 20) gives
    // each word exactly three syllables: i = 0 gives digits 0, 0, 1 and "kakalo", i = 2999 gives
    // 19, 9, 8 and "celpazi". Without it i = 0 would give an empty word.
    for (int n = i + 400; n > 0; n /= 20) w += syllables[n % 20];
    out.push_back(w);
  }
  return out;
}

// Takes the vector by value because it sorts it. The index is capped at the last element, so p = 1
// gives the maximum; ms must not be empty, or size() - 1 wraps around.
double percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
}

// T is deduced from the task. On an error std::exit skips the rest of main, including the shutdown
// and the removal of the folder, so a failed run leaves its library behind.
template <class T>
T run(ovist_runtime::Runtime& rt, ovist_runtime::Task<lib::LibraryResult<T>> op) {
  auto r = rt.block_on(std::move(op));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::exit(1);
  }
  // A void result has no value to move out, so this line has to vanish at compile time for it.
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The clip-id form of the full-text condition, for comparison: one page, same order.
lib::LibraryResult<std::size_t> id_form_page(lib::Db& db, const std::string& expr) {
  // LIMIT 51 asks for one row beyond a page of 50.
  auto st = db.conn.prepare(fmt::format(
      "SELECT {} FROM clips WHERE deleted_at IS NULL AND id IN (SELECT clip_id FROM clips_fts WHERE clips_fts MATCH "
      "?1) ORDER BY created_at DESC, id DESC LIMIT 51",
      lib::clips::kClipColumns));
  if (!st) return std::unexpected(st.error());
  if (auto b = lib::sql::bind(*st, 1, expr); !b) return std::unexpected(b.error());
  std::vector<lib::clips::ClipRow> rows;
  for (;;) {
    // Three outcomes: an error, true with a row to read, or false at the end of the rows.
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto row = lib::clips::clip_from_row(*st);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  // Drops the extra row before the placements are read, so they are read for the page alone.
  if (rows.size() > 50) rows.resize(50);
  if (auto p = lib::clips::read_placements(db.conn, rows); !p) return std::unexpected(p.error());
  return rows.size();
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  // The process id keeps runs that share a base folder apart.
  const fs::path dir = base / fmt::format("halvane-library-bench-{}", ::getpid());
  fs::create_directories(dir);
  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
  auto held = ovist_recorder::DataDirLock::acquire(dir);
  if (!held) {
    std::fprintf(stderr, "cannot lock %s\n", dir.c_str());
    return 1;
  }
  // The result is wrapped twice: the coroutine fills the optional on every return, so *opened
  // needs no check of its own, and !*opened below tests whether the library opened.
  auto opened = rt.block_on([](const ovist_recorder::DataDirLock& l)
                                -> ovist_runtime::Task<std::optional<lib::LibraryResult<lib::Library>>> {
    co_return co_await lib::Library::open(l, std::make_shared<ovist_recorder::platform::MemorySecretKeyStore>(),
                                          std::make_shared<ovist_runtime::files::PosixFileOps>());
  }(*held));
  if (!*opened) {
    std::fprintf(stderr, "%s\n", opened->error().message().c_str());
    return 1;
  }
  lib::Library library = std::move(**opened);
  const auto device = ovist_protocol::DeviceId::generate();
  run(rt, library.set_meta("device_id", device.to_string()));
  std::printf("library in %s\n", dir.c_str());

  // Segment inserts, each awaited before the next.
  {
    const auto session = ovist_protocol::SessionId::generate();
    lib::sessions::NewSession s;
    s.id = session;
    s.device_id = device;
    s.started_at = UnixMillis{1};
    s.dir = dir / session.to_string();
    run(rt, lib::sessions::insert_session(library, s));
    const auto start = Clock::now();
    for (int i = 0; i < kSegments; ++i) {
      // Segments abut: i = 3 starts at 6,000,000 and lasts 2,000,000. The LL matters in the second
      // loop, where i = 9,999 gives 19,998,000,000, too large for 32 bits. Only rows are written;
      // no media file is created at these paths.
      pl::SegmentInfo seg{session, ovist_protocol::SegmentSeq{static_cast<std::uint32_t>(i)},
                          ovist_protocol::MediaTime{i * 2'000'000LL}, ovist_protocol::MediaTime{2'000'000},
                          ovist_protocol::Bytes{4'000'000}};
      run(rt, lib::sessions::insert_segment(library, seg, s.dir / fmt::format("{}.mp4", i)));
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("insert_segment, one after another: %.0f a second (%d in %.2f s; goal at least 5000)\n",
                kSegments / secs, kSegments, secs);
    // The same statements without the hand-over to the worker, for how much the handle costs.
    const auto direct = Clock::now();
    // Sequence numbers go on from kSegments, so these rows do not repeat those of the first loop.
    run(rt, library.call([session, root = s.dir](lib::Db& db) -> lib::LibraryResult<void> {
      for (int i = kSegments; i < 2 * kSegments; ++i) {
        // One transaction a segment, inside the loop: a single one around it would share one
        // commit among all the rows and spoil the comparison.
        auto tx = lib::Transaction::begin(db.conn);
        if (!tx) return std::unexpected(tx.error());
        auto st = db.conn.prepare("INSERT INTO segments (session_id, seq, start, duration, size, path) VALUES (?1, ?2, "
                                  "?3, ?4, ?5, ?6)");
        if (!st) return std::unexpected(st.error());
        if (auto b = lib::sql::bind_all(*st, session, static_cast<std::int64_t>(i),
                                        ovist_protocol::MediaTime{i * 2'000'000LL}, ovist_protocol::MediaTime{2'000'000},
                                        ovist_protocol::Bytes{4'000'000}, root / fmt::format("{}.mp4", i));
            !b)
          return b;
        if (auto r = st->run(); !r) return r;
        // sealed_until becomes the end of the segment, (i + 1) * 2,000,000, and MAX keeps it from
        // moving back.
        auto up = db.conn.prepare("UPDATE sessions SET sealed_until = MAX(sealed_until, ?2) WHERE id = ?1");
        if (!up) return std::unexpected(up.error());
        if (auto b = lib::sql::bind_all(*up, session, ovist_protocol::MediaTime{(i + 1) * 2'000'000LL}); !b) return b;
        if (auto r = up->run(); !r) return r;
        if (auto c = tx->commit(); !c) return c;
      }
      return {};
    }));
    const double direct_secs = std::chrono::duration<double>(Clock::now() - direct).count();
    std::printf("  the same transactions in one body: %.0f a second\n", kSegments / direct_secs);
  }

  // 100,000 clips over sessions with one map each and four games.
  const auto words = vocabulary();
  // The fixed seed repeats titles, tags and queries from run to run. All draws share this
  // generator, so an extra one shifts everything after it.
  std::mt19937 rng(7);
  auto word = [&] { return words[rng() % words.size()]; };
  std::vector<std::string> titles;
  {
    const auto start = Clock::now();
    std::vector<ovist_protocol::SessionId> sessions;
    for (int i = 0; i < kSessions; ++i) {
      lib::sessions::NewSession s;
      s.id = ovist_protocol::SessionId::generate();
      s.device_id = device;
      s.started_at = UnixMillis{1000 + i};
      s.dir = dir / s.id.to_string();
      run(rt, lib::sessions::insert_session(library, s));
      games::MatchSummary m;
      // Clip i goes to session i % 400, and 400 is a multiple of 8, so its map is kMaps[i % 8]:
      // 12,500 clips a map, against 25,000 a game.
      m.map = kMaps[i % 8];
      run(rt, lib::sessions::set_matches(library, s.id, {m}));
      sessions.push_back(s.id);
    }
    std::vector<pl::Clip> clips;
    clips.reserve(kClips);
    for (int i = 0; i < kClips; ++i) {
      pl::Clip c;
      c.id = ovist_protocol::ClipId::generate();
      c.session_id = sessions[static_cast<std::size_t>(i) % sessions.size()];
      c.range = pl::MediaRange{ovist_protocol::MediaTime{0}, ovist_protocol::MediaTime{1'000'000}};
      // Three to five words; the two-word queries below rely on at least three.
      const int n = 3 + static_cast<int>(rng() % 3);
      for (int w = 0; w < n; ++w) c.title += (w ? " " : "") + word();
      for (int t = static_cast<int>(rng() % 3); t > 0; --t) c.tags.push_back(word());
      const char* g = kGames[i % 4];
      c.game = games::GameRef{ovist_protocol::GameId{std::string(g) + "-id"}, g};
      // Each clip gets its own time, so newest-first order has no ties.
      c.created_at = UnixMillis{1'700'000'000'000LL + i};
      c.origin = pl::ClipOrigin{pl::TimelineCutOrigin{}};
      c.state = pl::ClipState{pl::ClipReady{}};
      c.recorded_on = device;
      // Copies the title of every tenth clip, 10,000 in all; this has to come before c is moved
      // away.
      if (i % 10 == 0) titles.push_back(c.title);
      clips.push_back(std::move(c));
    }
    // One transaction holds all the clips, so seeding pays for a single commit.
    run(rt, library.call([clips = std::move(clips)](lib::Db& db) -> lib::LibraryResult<void> {
      auto tx = lib::Transaction::begin(db.conn);
      if (!tx) return std::unexpected(tx.error());
      for (const auto& c : clips)
        if (auto r = lib::clips::insert_clip_row(db.conn, c); !r) return r;
      return tx->commit();
    }));
    std::printf("seeded %d clips in %.1f s\n", kClips,
                std::chrono::duration<double>(Clock::now() - start).count());
  }

  auto time_search = [&](const std::vector<std::string>& texts) {
    std::vector<double> ms;
    for (const auto& text : texts) {
      pl::LibraryQuery q;
      q.text = text;
      const auto start = Clock::now();
      run(rt, lib::clips::search(library, q));
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
  };
  auto time_id_form = [&](const std::vector<std::string>& texts) {
    std::vector<double> ms;
    for (const auto& text : texts) {
      // Built before the clock starts, so the time covers the hand-over, the query and reading the
      // page.
      const auto expr = *lib::clips::match_expression(text);
      const auto start = Clock::now();
      run(rt, library.call([expr](lib::Db& db) { return id_form_page(db, expr); }));
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
  };
  auto matches = [&](const std::string& text) {
    const auto expr = *lib::clips::match_expression(text);
    return run(rt, library.call([expr](lib::Db& db) -> lib::LibraryResult<std::int64_t> {
      auto st = db.conn.prepare("SELECT COUNT(*) FROM clips_fts WHERE clips_fts MATCH ?1");
      if (!st) return std::unexpected(st.error());
      if (auto b = lib::sql::bind(*st, 1, expr); !b) return std::unexpected(b.error());
      // COUNT(*) yields exactly one row even when nothing matches, so only an error needs
      // checking.
      if (auto r = st->step(); !r) return std::unexpected(r.error());
      return lib::sql::int_column(*st, 0);
    }));
  };

  std::vector<std::string> one, two, names;
  for (int i = 0; i < kQueries; ++i) {
    const auto& title = titles[rng() % titles.size()];
    // For "kakalo celpazi mimimi" the spaces are at 6 and 14, giving "kakalo" and "kakalo
    // celpazi".
    const auto space = title.find(' ');
    one.push_back(title.substr(0, space));
    const auto second = title.find(' ', space + 1);
    two.push_back(title.substr(0, second));
    // Odd i takes a game name and even i a map name, 100 of each.
    names.push_back(i % 2 ? kGames[i % 4] : kMaps[i % 8]);
  }
  std::printf("a game name matches %.1f %% of the clips, a map name %.1f %%\n",
              100.0 * static_cast<double>(matches(kGames[0])) / kClips,
              100.0 * static_cast<double>(matches(kMaps[0])) / kClips);
  // Holds the texts by reference, so the vectors must outlive the rows. The goal is only printed;
  // missing it does not change the exit code.
  struct Row {
    const char* what;
    const std::vector<std::string>& texts;
    double goal;
  };
  std::printf("%-26s %12s %12s %12s %16s\n", "search (ms)", "p50", "p95", "goal p95", "clip-id form p95");
  for (const Row& row : {Row{"one word", one, 20}, Row{"two words", two, 20}, Row{"game or map name", names, 50}}) {
    (void)time_search(row.texts);  // warm the cache
    const auto ms = time_search(row.texts);
    const auto peer = time_id_form(row.texts);
    std::printf("%-26s %12.2f %12.2f %12.0f %16.2f\n", row.what, percentile(ms, 0.5), percentile(ms, 0.95), row.goal,
                percentile(peer, 0.95));
  }

  // Shut down before the folder holding its files is removed.
  library.shutdown();
  // Only the variable's presence counts, so a value of 0 keeps the library too.
  if (std::getenv("HALVANE_BENCH_KEEP") == nullptr) {
    std::error_code ec;
    // The error_code form does not throw on a file system error, so a failed clean-up still ends
    // with 0.
    fs::remove_all(dir, ec);
  }
  return 0;
}
