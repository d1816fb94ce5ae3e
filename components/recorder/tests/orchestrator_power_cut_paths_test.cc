// Every path that writes, replaces or deletes footage, its power cut at every file call or
// library write (power_cut_twin.h), in four kinds of cut: names not synced taken back, names
// kept, and names taken back with the library's unsynced writes kept, all or in part; and after
// each, a second cut of the same kind during the start that settles the first. After the last
// start every clip told ready is named and its file plays, every sealed segment of a journal is
// listed, no row names a file that is gone and no footage file is left that nothing names; a
// path's own promise is checked after every cut once the path has told it (an answer, an event),
// and what must hold wherever the cut fell after every cut. One table, run a family of paths a
// test: a saved replay, and one that is its volume's first clip; a cut while recording; a trim
// and an export; purge, this PC's copy dropped for the cloud's, retention, making room, a
// download from the cloud replacing the clip's file; a session's move and a clip's move between
// the two volumes; a restore from the trash (a session, a clip) and trashing; a clip edit, a mute
// range added and removed, a clip's first thumbnail; a capture's start, and one its capture
// refuses; a clip's filmstrip and a segment's strip; a segment sealed into its session's reopened
// journal with its peaks.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cloud_stand_in/cloud_stand_in.h"
#include "engine/cut.h"
#include "engine/derivatives/paths.h"
#include "engine/derivatives/peaks.h"
#include "engine/index.h"
#include "engine/media/job_error.h"
#include "engine/store.h"
#include "engine/transcode/export.h"
#include "gst_footage.h"
#include "orchestrator_kill_support.h"
#include "orchestrator_transfer_support.h"
#include "recorder/checksum.h"
#include "recorder/derivatives/specs.h"
#include "recorder/cloud/handle.h"
#include "recorder/library/jobs.h"
#include "recorder/library/journal_replay.h"
#include "recorder/library/mutes.h"
#include "recorder/library/sessions.h"
#include "recorder/library/settings.h"
#include "recorder/library/transfers.h"
#include "orchestrator_seams.h"
#include "orchestrator/clips/cut_queue.h"
#include "orchestrator/clips/export_leftovers.h"
#include "orchestrator/maintenance/retention.h"
#include "orchestrator/clips/replay.h"
#include "orchestrator/derivative_runs/runs.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/json.h"
#include "recorder/media/gst/engine_calls.h"
#include "recorder/media/gst/run_engine_job.h"
#include "recorder/media/simulated/jobs.h"
#include "clip_files_support.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace files = ovist_runtime::files;
namespace derivative_paths = ovist_engine::derivatives::paths;
using Inbox = ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>;

constexpr int kPathRanThrough = 3;
constexpr int kPathBroken = 4;
constexpr int kPathSegments = 3;
constexpr std::int64_t kPathSegmentUs = 2'000'000;
// The most footage files a cut may leave that nothing names, after the start that follows: those
// of the one item the work had under way (a clip's file and its thumbnail, a cut's part file).
// The start does not look for such files; what it must never do is let them pile up.
constexpr std::size_t kLeftoverCap = 2;
// The most derivative files a cut may leave that no index or record names: those of the one
// derivative under way, the sheets written before its index (one here), its index.vtt, and the
// temporary file of the one being written.
constexpr std::size_t kDerivativeLeftoverCap = 3;

// The rows of RawDb::rows, one a line.
std::vector<std::string> row_lines(const std::string& rows) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < rows.size();) {
    const auto lf = std::min(rows.find('\n', at), rows.size());
    out.push_back(rows.substr(at, lf - at));
    at = lf + 1;
  }
  return out;
}

struct CutMode {
  const char* name;
  power_cut::Cut cut;
  power_cut::KeepLibrary keep_library;
};
constexpr CutMode kCutModes[] = {
    {"forget names", power_cut::Cut::forget_names, power_cut::KeepLibrary::none},
    {"keep names", power_cut::Cut::keep_names, power_cut::KeepLibrary::none},
    {"forget names, keep library writes", power_cut::Cut::forget_names, power_cut::KeepLibrary::all},
    {"forget names, keep part of the library writes", power_cut::Cut::forget_names, power_cut::KeepLibrary::part}};

// One path of the table: `setup` builds it on the template's World, `work` runs it on a state of
// the child's (true when it ran through), `after` checks what a run that ran through must have
// left after the restart, `always` what must hold after the restart wherever the cut fell;
// `midway`, when given, whether what a cut or kill left, before the start that follows, lies
// inside the path's own footage calls: some cut must fall there, or the twins never reached them.
enum class Family {
  saved_replay,
  saved_replay_first_clip,
  cut_while_recording,
  edits,
  removals,
  retention_and_downloads,
  moves,
  trash_and_restore,
  clip_changes,
  capture_start,
  derivatives,
  session_peaks,
};

struct FootagePath {
  Family family;
  std::string name;
  std::function<void(World&)> setup;
  std::function<bool(World&, orch::Orchestrator&, Inbox&)> work;
  std::function<void(const fs::path& data)> after;
  std::function<void(orch::OrchestratorDeps&)> adjust;
  std::function<void(const fs::path& data)> always = nullptr;
  std::function<bool(const fs::path& data)> midway = nullptr;
};

// Where the child notes that a path has told its outcome (an answer, an event), beside the data
// folder: the note is no file of the recorder's, so a cut neither counts it nor takes it back.
fs::path told_note(const fs::path& data) { return fs::path(data.string() + ".told"); }

// Notes, once `ok`, that the child's path has told its outcome; `ok` again. What the path
// promises must hold after a cut at any later point, not only when the path ran to its end.
bool told(const orch::Orchestrator& state, bool ok) {
  if (ok) {
    const int fd = ::open(told_note(fs::path(state.config.data_dir)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  return ok;
}

// A command answered by the child's state, as a client's request is: true when it was answered
// with success, which it has then told.
bool answered(World& w, orch::Orchestrator& state, api::Command command) {
  return told(state, w.wait(orch::answers::dispatch(state, std::move(command))).has_value());
}

// The file calls of `inner`, each passed on; a folder's removal under `watched` is noted in
// `note` first, past the twins, so that what a cut left shows it was reached.
class RemovalNotingOps final : public files::FileOps {
  using Path = fs::path;
  template <class T>
  using R = files::IoResult<T>;

 public:
  RemovalNotingOps(std::shared_ptr<files::FileOps> inner, Path watched, Path note)
      : inner_(std::move(inner)), watched_(std::move(watched)), note_(std::move(note)) {}
  R<int> open_read(const Path& p) override { return inner_->open_read(p); }
  R<int> open_existing(const Path& p) override { return inner_->open_existing(p); }
  R<files::FileStatus> status(int fd) override { return inner_->status(fd); }
  R<std::size_t> read(int fd, char* b, std::size_t n) override { return inner_->read(fd, b, n); }
  R<void> set_mode(int fd, mode_t m) override { return inner_->set_mode(fd, m); }
  R<files::FileStatus> folder_status(const Path& p) override { return inner_->folder_status(p); }
  R<void> create_directory(const Path& p, mode_t m) override { return inner_->create_directory(p, m); }
  R<int> create_new(const Path& p, mode_t m) override { return inner_->create_new(p, m); }
  R<std::size_t> write(int fd, std::string_view d) override { return inner_->write(fd, d); }
  R<std::size_t> write_at(int fd, std::string_view d, std::uint64_t at) override { return inner_->write_at(fd, d, at); }
  R<void> truncate(int fd, std::uint64_t size) override { return inner_->truncate(fd, size); }
  R<void> sync(int fd) override { return inner_->sync(fd); }
  R<void> close(int fd) override { return inner_->close(fd); }
  R<void> rename(const Path& a, const Path& b) override { return inner_->rename(a, b); }
  R<void> rename_no_replace(const Path& a, const Path& b) override { return inner_->rename_no_replace(a, b); }
  R<void> remove(const Path& p) override { return inner_->remove(p); }
  R<void> remove_folder(const Path& p) override {
    if (p.parent_path() == watched_) {
      const int fd = ::open(note_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    return inner_->remove_folder(p);
  }
  R<void> sync_directory(const Path& p) override { return inner_->sync_directory(p); }
  R<int> lock_directory(const Path& p) override { return inner_->lock_directory(p); }

 private:
  std::shared_ptr<files::FileOps> inner_;
  Path watched_, note_;
};

class PowerCutPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    footage_ = tmp_.path() / "footage";
    ASSERT_TRUE(make_segments(footage_, kPathSegments)) << "gst-launch made no segments";
  }

  fs::path segment_source(int i) const { return footage_ / fmt::format("{:08}.mp4", i); }
  pl::SegmentInfo segment(const SessionId& id, int i) const {
    return pl::SegmentInfo{id, SegmentSeq{static_cast<std::uint32_t>(i)}, MediaTime{i * kPathSegmentUs}, MediaTime{kPathSegmentUs},
                           Bytes{fs::file_size(segment_source(i))}};
  }

  // The template: two volumes, and the path's own footage.
  void build(const FootagePath& path) {
    template_ = tmp_.path() / "template";
    fs::remove_all(template_);
    fs::create_directories(template_ / "A" / "clips");
    fs::create_directories(template_ / "A" / "thumbnails");
    World w(template_);
    mark_two_volumes(w, template_, a_, b_);
    device_ = w.stored.device_id;
    if (path.setup) path.setup(w);
  }

  // A session on A with its journal and its first `sealed` segments (every one unless told)
  // sealed, and its rows, ended; with a microphone track when `mic`.
  SessionId sealed_session(World& w, UnixMillis ended_at, bool mic = false, int sealed = kPathSegments) {
    const auto id = SessionId::generate();
    auto ops = std::make_shared<files::PosixFileOps>();
    auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(template_ / "A" / "sessions", ops);
    auto index = ovist_engine::index::create_session(store, id, std::nullopt);
    EXPECT_TRUE(index.has_value());
    library::sessions::NewSession s;
    s.id = id;
    s.device_id = device_;
    s.kind = pl::SessionKind::full;
    s.started_at = UnixMillis{ended_at.value - kPathSegments * 2000};
    s.dir = template_ / "A" / "sessions" / id.to_string();
    if (mic) {
      pl::TrackInfo info;
      info.index = 1;
      const ovist_protocol::settings::AudioTrackSource source(ovist_protocol::settings::AudioTrackSource::Game{});
      info.kind = pl::TrackKind(pl::AudioTrack{ovist_protocol::AudioTrackId{"mic"}, source, 48000, 2});
      info.label = "mic";
      s.tracks.push_back(std::move(info));
    }
    EXPECT_TRUE(w.wait(library::sessions::insert_session(*w.lib, s)));
    EXPECT_TRUE(w.wait(library::sessions::set_session_volume(*w.lib, id, a_)));
    for (int i = 0; i < sealed; ++i) {
      const auto info = segment(id, i);
      fs::copy_file(segment_source(i), store->path(ovist_engine::SegmentKey{id, info.seq}));
      EXPECT_TRUE((*index)->seal(info).has_value());
      EXPECT_TRUE(w.wait(library::sessions::insert_segment(*w.lib, info, store->path(ovist_engine::SegmentKey{id, info.seq}))));
    }
    EXPECT_TRUE(w.wait(library::sessions::end_session(*w.lib, id, ended_at)));
    return id;
  }

  pl::Clip clip_of(const SessionId& session, pl::ClipState state) const {
    pl::Clip c;
    c.id = ClipId::generate();
    c.session_id = session;
    c.range = pl::MediaRange{MediaTime{0}, MediaTime{2 * kPathSegmentUs}};
    c.title = "Clip";
    c.created_at = UnixMillis{2000};
    c.origin = pl::ClipOrigin{pl::HotkeyOrigin{}};
    c.state = std::move(state);
    c.recorded_on = device_;
    return c;
  }
  // A ready clip whose file (a whole MP4) and thumbnail (unless `with_thumbnail` is false) lie
  // on A, present there.
  pl::Clip ready_clip(World& w, const SessionId& session, std::vector<pl::MediaPlacement> elsewhere = {},
                      bool with_thumbnail = true) {
    auto c = clip_of(session, pl::ClipState{pl::ClipReady{}});
    const auto file = template_ / "A" / "clips" / (c.id.to_string() + "-first.mp4");
    std::optional<fs::path> thumbnail;
    if (with_thumbnail) {
      thumbnail = template_ / "A" / "thumbnails" / (c.id.to_string() + ".jpg");
      put(*thumbnail, "thumbnail");
    }
    fs::copy_file(segment_source(0), file);
    c.placements.push_back(pl::MediaPlacement{pl::PlacementLocation::device(device_, a_), pl::PlacementState::present,
                                              fs::file_size(file), std::nullopt, UnixMillis{1}});
    for (auto& p : elsewhere) c.placements.push_back(std::move(p));
    EXPECT_TRUE(w.wait(library::clips::insert_clip(*w.lib, c)));
    EXPECT_TRUE(w.wait(set_clip_files(*w.lib, c.id, file, thumbnail)));
    return c;
  }
  // The cut job of `clip` as queueing it leaves it.
  static ovist_protocol::jobs::Job cut_job_of(const pl::Clip& clip) {
    return ovist_protocol::jobs::Job{ovist_protocol::JobId::generate(),
                     ovist_protocol::jobs::JobSpec(ovist_protocol::jobs::JobSpecKinds::Cut{clip.session_id, clip.range, ovist_protocol::jobs::CutPrecision::keyframe, clip.id}),
                     ovist_protocol::jobs::Placement(ovist_protocol::jobs::PlacementKinds::Local{}), ovist_protocol::jobs::JobState(ovist_protocol::jobs::JobStateKinds::Queued{}),
                     UnixMillis{3000}, UnixMillis{3000}};
  }
  ovist_protocol::jobs::Job cut_job(World& w, const pl::Clip& clip) {
    auto job = cut_job_of(clip);
    EXPECT_TRUE(w.wait(library::jobs::insert_job(*w.lib, job)));
    return job;
  }
  // The files of this recorder's cancelled export, and one of another recorder's export of the
  // same clip in the shared folder, which no job here names.
  std::vector<std::string> own_exports() const {
    const auto stem = clip_.id.to_string() + "-" + export_.to_string();
    return {stem + ".gif", stem + ".mp4", stem + ".mp4.part"};
  }
  std::string others_export() const { return clip_.id.to_string() + "-" + others_job_.to_string() + ".gif"; }
  fs::path output_of(const fs::path& data, const ClipId& clip, const ovist_protocol::jobs::Job& job) const {
    return data / "A" / "clips" / fmt::format("{}-{}.mp4", clip.to_string(), job.id.to_string());
  }

  // The cut's end on the orchestrator, as a finished job reports it.
  static bool finish(World& w, orch::Orchestrator& state, const ovist_protocol::jobs::Job& job, const ClipId& clip,
                     const ovist_engine::cut::CutResult<ovist_engine::cut::CutOutcome>& made) {
    if (!made) return false;
    media::JobOutputs::Cut cut{made->path, pl::MediaRange{made->start, made->end}, made->size};
    w.wait(orch::clips::finish_cut(state, job, clip, std::move(cut), std::nullopt));
    return true;
  }
  static bool settle_removals(World& w, orch::Orchestrator& state) {
    return w.wait([](orch::Orchestrator* o) -> ovist_runtime::Task<bool> {
      while (o->removals_under_way->count() > 0) co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
      co_return true;
    }(&state));
  }
  // A ready clip of a sealed session, trimmed to its first segment: the trim's new range stored,
  // pending until its cut ends, and the cut's job queued.
  void start_trim(World& w) {
    session_ = sealed_session(w, UnixMillis{10'000});
    clip_ = ready_clip(w, session_);
    clip_.range = pl::MediaRange{MediaTime{0}, MediaTime{kPathSegmentUs}};
    clip_.state = pl::ClipState{pl::ClipPending{}};
    EXPECT_TRUE(w.wait(library::clips::update_clip_media(*w.lib, clip_)));
    job_ = cut_job(w, clip_);
  }

  // The paths of the table, over the ids their setups make.
  std::vector<FootagePath> paths() {
    std::vector<FootagePath> out;
    out.push_back({Family::saved_replay, "a saved replay",
                   [this](World& w) {
                     session_ = sealed_session(w, UnixMillis{10'000});
                     clip_ = clip_of(session_, pl::ClipState{pl::ClipPending{}});
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox& inbox) {
                     // As a saved replay goes: the clip and its cut job stored and the cut started
                     // by the state, run by the GStreamer backend's job body over the engine with
                     // the request the state made, its end handed back to the state.
                     if (!w.wait(orch::clips::queue_new_clip(state, clip_, ovist_protocol::jobs::CutPrecision::keyframe)))
                       return false;
                     auto running = take_job<media::MediaJobs::CutFromSegments>(w);
                     if (!running) return false;
                     const auto job = running->request.job_id;
                     auto made = media::gst::run_job(running->request, nullptr, std::make_shared<std::atomic<bool>>(false),
                                                     media::gst::engine_calls());
                     const auto* cut = made ? std::get_if<media::JobOutputs::Cut>(&*made) : nullptr;
                     if (!cut) {
                       std::fprintf(stderr, "the cut failed: %s\n",
                                    made ? media::debug_form(*made).c_str() : made.error().display().c_str());
                       return false;
                     }
                     const auto file = cut->path;
                     (void)running->finish.send(std::move(made));
                     running.reset();
                     return told(state, pump_until(w, state, inbox, [job](orch::Orchestrator& o) { return !o.jobs.contains(job); })) &&
                            made_through_seam(file);
                   },
                   [this](const fs::path& data) {
                     // Ready with its file in the clips folder, and the digest taken while the cut
                     // was written is its file's.
                     RawDb raw(data / "library.sqlite3");
                     const auto id = clip_.id.to_string();
                     EXPECT_EQ(raw.one("SELECT json_extract(state, '$.type') FROM clips WHERE id = '" + id + "'"), "ready");
                     const auto file = raw.one("SELECT file FROM clips WHERE id = '" + id + "'");
                     ASSERT_TRUE(file.has_value()) << "the clip told ready keeps its file";
                     EXPECT_EQ(fs::path(*file).parent_path(), data / "A" / "clips");
                     EXPECT_TRUE(fs::path(*file).filename().string().starts_with(id + "-")) << *file;
                     ASSERT_TRUE(fs::exists(*file)) << *file;
                     EXPECT_EQ(raw.one("SELECT checksum FROM clip_placements WHERE clip_id = '" + id + "' AND location <> 'cloud'"),
                               checksum::sha256_hex(slurp(*file)));
                   },
                   nullptr});
    out.push_back({Family::saved_replay_first_clip, "a saved replay, the volume's first clip",
                   [this](World& w) {
                     fs::remove_all(template_ / "A" / "clips");
                     session_ = sealed_session(w, UnixMillis{10'000});
                     clip_ = clip_of(session_, pl::ClipState{pl::ClipPending{}});
                     EXPECT_TRUE(w.wait(library::clips::insert_clip(*w.lib, clip_)));
                     job_ = cut_job(w, clip_);
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     // The clips folder is made as a cut's start makes it, then the cut is written in it.
                     const auto data = fs::path(state.config.data_dir);
                     if (!orch::clips::clips_folder(state)) return false;
                     auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(data / "A" / "sessions", state.files);
                     std::vector<pl::SegmentInfo> segments{segment(session_, 0), segment(session_, 1)};
                     auto made = ovist_engine::cut::cut(store, segments, clip_.range.start, clip_.range.end,
                                                        ovist_engine::cut::CutPrecision::keyframe,
                                                        output_of(data, clip_.id, job_), {}, {},
                                                        ovist_engine::cut::WriteOptions{state.files});
                     return told(state, finish(w, state, job_, clip_.id, made));
                   },
                   [this](const fs::path& data) { expect_ready(data, clip_.id, output_of(data, clip_.id, job_)); },
                   nullptr});
    out.push_back({Family::cut_while_recording, "a cut while recording",
                   [this](World&) {
                     // The ids only: the child's recording makes the rows.
                     session_ = SessionId::generate();
                     clip_ = clip_of(session_, pl::ClipState{pl::ClipPending{}});
                     job_ = cut_job_of(clip_);
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     // As the capture does: the session's row, each segment's file synced and
                     // journaled, then its row; then a clip of what is sealed.
                     const auto data = fs::path(state.config.data_dir);
                     auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(data / "A" / "sessions", state.files);
                     auto index = ovist_engine::index::create_session(store, session_, std::nullopt);
                     if (!index) return false;
                     library::sessions::NewSession s;
                     s.id = session_;
                     s.device_id = device_;
                     s.kind = pl::SessionKind::full;
                     s.started_at = UnixMillis{1000};
                     s.dir = data / "A" / "sessions" / session_.to_string();
                     if (!w.wait(library::sessions::insert_session(state.library, s))) return false;
                     for (int i = 0; i < kPathSegments; ++i) {
                       const auto info = segment(session_, i);
                       const auto file = store->path(ovist_engine::SegmentKey{session_, info.seq});
                       auto fd = state.files->create_new(file, 0644);
                       if (!fd || !state.files->write(*fd, slurp(segment_source(i))) || !state.files->close(*fd)) return false;
                       if (!(*index)->seal(info)) return false;
                       if (!w.wait(library::sessions::insert_segment(state.library, info, file))) return false;
                     }
                     if (!w.wait(library::clips::insert_clip(state.library, clip_))) return false;
                     if (!w.wait(library::jobs::insert_job(state.library, job_))) return false;
                     auto made = ovist_engine::cut::cut(store, {segment(session_, 0), segment(session_, 1)}, clip_.range.start,
                                                        clip_.range.end, ovist_engine::cut::CutPrecision::keyframe,
                                                        output_of(data, clip_.id, job_), {}, {},
                                                        ovist_engine::cut::WriteOptions{state.files});
                     return told(state, finish(w, state, job_, clip_.id, made));
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT COUNT(*) FROM segments WHERE session_id = '" + session_.to_string() + "'"),
                               std::to_string(kPathSegments));
                     expect_ready(data, clip_.id, output_of(data, clip_.id, job_));
                   },
                   nullptr});
    out.push_back({Family::edits, "a trim",
                   [this](World& w) { start_trim(w); },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     const auto data = fs::path(state.config.data_dir);
                     auto made = ovist_engine::cut::cut_file(
                         data / "A" / "clips" / (clip_.id.to_string() + "-first.mp4"), MediaTime{0}, clip_.range.start,
                         clip_.range.end, ovist_engine::cut::CutPrecision::keyframe, output_of(data, clip_.id, job_), {}, {},
                         ovist_engine::cut::WriteOptions{state.files});
                     return told(state, finish(w, state, job_, clip_.id, made)) && settle_removals(w, state);
                   },
                   [this](const fs::path& data) { expect_ready(data, clip_.id, output_of(data, clip_.id, job_)); },
                   nullptr});
    // The same trim as the simulated backend cuts it: its output bears the backend's own
    // extension, and the start that follows a cut finds it under that name.
    out.push_back({Family::edits, "a trim the simulated backend cuts",
                   [this](World& w) { start_trim(w); },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     const auto data = fs::path(state.config.data_dir);
                     media::MediaJobs::CutFromFile asked{data / "A" / "clips" / (clip_.id.to_string() + "-first.mp4"),
                                                         MediaTime{0}, clip_.range,
                                                         ovist_protocol::jobs::CutPrecision::keyframe,
                                                         output_of(data, clip_.id, job_).replace_extension()};
                     auto made = w.wait(media::simulated::run_job(media::MediaJob(std::move(asked)), nullptr, nullptr));
                     const auto* cut = made ? std::get_if<media::JobOutputs::Cut>(&*made) : nullptr;
                     if (!cut) return false;
                     w.wait(orch::clips::finish_cut(state, job_, clip_.id, *cut, std::nullopt));
                     return told(state, true) && settle_removals(w, state);
                   },
                   [this](const fs::path& data) {
                     expect_ready(data, clip_.id, output_of(data, clip_.id, job_).replace_extension("sim"));
                   },
                   nullptr,
                   [this](const fs::path& data) {
                     // Wherever the cut fell: ready, with its new file or its old one, whole.
                     RawDb raw(data / "library.sqlite3");
                     const auto id = clip_.id.to_string();
                     EXPECT_EQ(raw.one("SELECT json_extract(state, '$.type') FROM clips WHERE id = '" + id + "'"), "ready");
                     const fs::path file = raw.one("SELECT file FROM clips WHERE id = '" + id + "'").value_or("");
                     EXPECT_TRUE(file == output_of(data, clip_.id, job_).replace_extension("sim") ||
                                 file == data / "A" / "clips" / (id + "-first.mp4"))
                         << file;
                     EXPECT_TRUE(fs::exists(file)) << file;
                   }});
    out.push_back({Family::removals, "purge",
                   [this](World& w) {
                     session_ = sealed_session(w, UnixMillis{10'000});
                     clip_ = ready_clip(w, session_);
                     EXPECT_TRUE(w.wait(library::clips::delete_clip(*w.lib, {clip_.id}, UnixMillis{1})));
                   },
                   [](World& w, orch::Orchestrator& state, Inbox&) {
                     w.wait(orch::maintenance::purge_clips(state));
                     return told(state, true) && settle_removals(w, state);
                   },
                   [this](const fs::path& data) { expect_no_clip(data, clip_.id); },
                   nullptr});
    out.push_back({Family::removals, "this PC's copy dropped for the cloud's",
                   [this](World& w) {
                     session_ = sealed_session(w, UnixMillis{10'000});
                     clip_ = ready_clip(w, session_, {pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::present,
                                                                         1, std::string("sum"), UnixMillis{1}}});
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     orch::own_copies::RemovalContext ctx{state.library, state.device_id, {}, state.events.sender(),
                                                          state.files, state.blocking, state.removals_under_way};
                     auto dropped = w.wait(orch::own_copies::remove_placement(std::move(ctx), clip_.id,
                                                                              pl::PlacementLocation::device(device_, a_)));
                     return told(state, dropped.has_value()) && settle_removals(w, state);
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT COUNT(*) FROM clip_placements WHERE clip_id = '" + clip_.id.to_string() +
                                       "' AND location <> 'cloud'"),
                               "0");
                   },
                   nullptr});
    out.push_back({Family::retention_and_downloads, "retention",
                   [this](World& w) { session_ = sealed_session(w, UnixMillis{10'000}); },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     const auto data = fs::path(state.config.data_dir);
                     const library::sessions::EndedSessionRow row{session_, UnixMillis{10'000},
                                                                  data / "A" / "sessions" / session_.to_string(), Bytes{1},
                                                                  a_, std::nullopt};
                     return told(state, w.wait(orch::maintenance::delete_session(state, state, state, state, row))) &&
                            settle_removals(w, state);
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sessions WHERE id = '" + session_.to_string() + "'"), "0")
                         << "a session retention removed is not taken back";
                   },
                   nullptr,
                   [this](const fs::path& data) {
                     // Wherever the cut fell between its delete and the end of its folder's
                     // removal: the session as it was, or gone with its folder.
                     RawDb raw(data / "library.sqlite3");
                     const auto id = session_.to_string();
                     const auto started = raw.one("SELECT started_at FROM sessions WHERE id = '" + id + "'");
                     if (started) {
                       EXPECT_EQ(*started, std::to_string(10'000 - kPathSegments * 2000)) << "not taken back as a new session";
                       EXPECT_EQ(raw.one("SELECT COUNT(*) FROM segments WHERE session_id = '" + id + "'"),
                                 std::to_string(kPathSegments));
                     } else {
                       EXPECT_FALSE(fs::exists(data / "A" / "sessions" / id)) << "the start finishes the removal";
                     }
                   }});
    out.push_back({Family::removals, "making room",
                   [this](World& w) {
                     session_ = sealed_session(w, UnixMillis{10'000});
                     clip_ = ready_clip(w, session_);
                     auto& disk = w.stored.scopes.pc.disk;
                     disk.volume_policy = pl::VolumePolicy{std::nullopt, pl::WhenFull::delete_oldest};
                     disk.volumes->pop_back();  // A alone
                     EXPECT_TRUE(w.wait(library::settings::write_scope(*w.lib, w.stored.scopes.pc, UnixMillis{2})));
                   },
                   [](World& w, orch::Orchestrator& state, Inbox&) {
                     w.wait(orch::volume_upkeep::make_room(state));
                     return told(state, true) && settle_removals(w, state);
                   },
                   [this](const fs::path& data) { expect_no_clip(data, clip_.id); },
                   [](orch::OrchestratorDeps& d) {
                     d.disk_space = std::make_shared<FakeDiskSpace>(volumes::DriveSpace{1, 1ull << 40});
                     d.config.min_free_bytes = 1ull << 30;
                   }});
    out.push_back({Family::removals, "a found session purged from the trash",
                   [this](World& w) {
                     // Taken in from a folder another recorder writes to: the folder is not this
                     // recorder's to remove, whatever the cut leaves of its row.
                     session_ = sealed_session(w, UnixMillis{10'000});
                     const auto id = session_.to_string();
                     const auto from = template_ / "A" / "sessions" / id;
                     const auto to = template_ / "other" / "sessions" / id;
                     fs::create_directories(to.parent_path());
                     fs::rename(from, to);
                     RawDb raw(template_ / "library.sqlite3");
                     for (const auto& sql : {"UPDATE sessions SET found = 1, deleted_at = 1, dir = '{1}' WHERE id = '{0}'",
                                             "UPDATE segments SET path = replace(path, '{2}', '{1}') WHERE session_id = '{0}'"})
                       EXPECT_EQ(raw.exec(fmt::format(fmt::runtime(sql), id, to.string(), from.string())), "");
                   },
                   [](World& w, orch::Orchestrator& state, Inbox&) {
                     w.wait(orch::maintenance::apply_retention(state));
                     return told(state, true) && settle_removals(w, state);
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sessions WHERE id = '" + session_.to_string() + "'"), "0");
                   },
                   nullptr,
                   [this](const fs::path& data) {
                     const auto folder = data / "other" / "sessions" / session_.to_string();
                     EXPECT_TRUE(fs::exists(folder / ovist_engine::index::kJournalName));
                     for (int i = 0; i < kPathSegments; ++i) {
                       const auto file = ovist_engine::store::segment_file(folder.parent_path(),
                                                                           ovist_engine::SegmentKey{session_, SegmentSeq{static_cast<std::uint32_t>(i)}});
                       EXPECT_TRUE(fs::exists(file) && fs::file_size(file) == fs::file_size(segment_source(i))) << file;
                     }
                   }});
    out.push_back({Family::removals, "a start's removal of its own given-up exports",
                   [this](World& w) {
                     session_ = sealed_session(w, UnixMillis{10'000});
                     clip_ = ready_clip(w, session_);
                     ovist_protocol::jobs::JobSpecKinds::Export spec;
                     spec.clip_id = clip_.id;
                     ovist_protocol::jobs::Job job{ovist_protocol::JobId::generate(), ovist_protocol::jobs::JobSpec(spec),
                                                   ovist_protocol::jobs::Placement(ovist_protocol::jobs::PlacementKinds::Local{}),
                                                   ovist_protocol::jobs::JobState(ovist_protocol::jobs::JobStateKinds::Cancelled{}),
                                                   UnixMillis{3000}, UnixMillis{3000}};
                     EXPECT_TRUE(w.wait(library::jobs::insert_job(*w.lib, job)));
                     export_ = job.id;
                     fs::create_directories(template_ / "A" / "exports");
                     for (const auto& name : own_exports()) put(template_ / "A" / "exports" / name, "cancelled");
                     put(template_ / "A" / "exports" / others_export(), "the other recorder's");
                   },
                   [](World& w, orch::Orchestrator& state, Inbox&) {
                     w.wait(orch::clips::clear_given_up_exports(state));
                     return told(state, true) && settle_removals(w, state);
                   },
                   [this](const fs::path& data) {
                     for (const auto& name : own_exports()) EXPECT_FALSE(fs::exists(data / "A" / "exports" / name)) << name;
                   },
                   nullptr,
                   [this](const fs::path& data) {
                     EXPECT_EQ(slurp(data / "A" / "exports" / others_export()), "the other recorder's");
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT json_extract(state, '$.type') FROM jobs WHERE id = '" + export_.to_string() + "'"),
                               "cancelled");
                   }});
    out.push_back({Family::edits, "an export",
                   [this](World& w) {
                     // The first export of the volume: its folder is made on the way.
                     session_ = sealed_session(w, UnixMillis{10'000});
                     clip_ = ready_clip(w, session_);
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox& inbox) {
                     const ovist_protocol::jobs::ExportPreset preset{ovist_protocol::jobs::ExportPresetKinds::FullQuality{}};
                     ovist_protocol::jobs::JobSpec spec(ovist_protocol::jobs::JobSpecKinds::Export{clip_.id, preset, {}, std::nullopt});
                     auto created = w.wait(orch::clips::create_job(state, std::move(spec),
                                                                   ovist_protocol::jobs::Placement(ovist_protocol::jobs::PlacementKinds::Local{})));
                     if (!created) return false;
                     auto running = take_job<media::MediaJobs::MakeExport>(w);
                     if (!running) return false;
                     // As the media worker runs it, through the state's file calls.
                     const auto& asked = std::get<media::MediaJobs::MakeExport>(*running->request.job);
                     auto output = asked.output;
                     output.replace_extension("mp4");
                     if (!ovist_engine::media::prepare_output(output, state.files.get())) return false;
                     auto made = ovist_engine::transcode::exports::export_clip(
                         asked.source, {}, preset, {}, output, {}, std::make_shared<std::atomic<bool>>(false), state.files);
                     if (!made) return false;
                     (void)running->finish.send(media::MediaResult<media::JobOutput>(media::JobOutput(media::JobOutputs::Export{made->path, made->bytes})));
                     running.reset();
                     export_ = created->id;
                     // Its end is stored before the job leaves the table.
                     return told(state, pump_until(w, state, inbox, [this](orch::Orchestrator& o) { return !o.jobs.contains(export_); }));
                   },
                   [this](const fs::path& data) {
                     // The export is done; every start's check finds its file.
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT json_extract(state, '$.type') FROM jobs WHERE json_extract(spec, '$.type') = 'export'"),
                               "done");
                   },
                   nullptr});
    out.push_back({Family::retention_and_downloads, "a download from the cloud replacing the clip's file",
                   [this](World& w) {
                     // A copy on A found damaged (its placement failed, its file still named) and a
                     // whole one in the cloud, downloaded to B.
                     session_ = sealed_session(w, UnixMillis{10'000});
                     clip_ = clip_of(session_, pl::ClipState{pl::ClipReady{}});
                     const auto file = template_ / "A" / "clips" / (clip_.id.to_string() + "-first.mp4");
                     fs::copy_file(segment_source(1), file);
                     const auto bytes = slurp(segment_source(0));
                     clip_.placements.push_back(pl::MediaPlacement{pl::PlacementLocation::device(device_, a_), pl::PlacementState::failed,
                                                                   fs::file_size(file), std::nullopt, UnixMillis{1}});
                     clip_.placements.push_back(pl::MediaPlacement{pl::PlacementLocation::cloud(), pl::PlacementState::present,
                                                                   bytes.size(), checksum::sha256_hex(bytes), UnixMillis{1}});
                     EXPECT_TRUE(w.wait(library::clips::insert_clip(*w.lib, clip_)));
                     EXPECT_TRUE(w.wait(set_clip_files(*w.lib, clip_.id, file, std::nullopt)));
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox& inbox) {
                     // The cloud's stand-in lives in the child, which alone runs threads.
                     CloudStandIn cloud;
                     const auto token = cloud.add_device(device_);
                     cloud.add_download("/v1/clips/" + clip_.id.to_string() + "/video", {slurp(segment_source(0)), false, {}});
                     state.cloud_link = cloud::CloudHandle::create(cloud::CloudHandle::Init{
                         .lib = state.library,
                         .events = state.events.sender(),
                         .device_id = device_,
                         .link = library::cloud_link::CloudLink{cloud.url(), token, cloud.url()},
                         .logs_dir = fs::path(state.config.data_dir) / "logs",
                         .sync_clip_list = false,
                         .http = nullptr,
                         .clock = nullptr,
                         .timeouts = cloud::client::Timeouts{std::chrono::milliseconds(10'000), std::chrono::seconds(10)}});
                     orch::transfers::StartRequest asked{clip_.id, pl::PlacementLocation::cloud(), pl::PlacementLocation::device(device_, b_),
                                                         std::nullopt, pl::TransferKind::copy};
                     return transfer_to_end(w, state, inbox, std::move(asked));
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_TRUE(fs::path(raw.one("SELECT file FROM clips WHERE id = '" + clip_.id.to_string() + "'").value_or(""))
                                     .string()
                                     .starts_with((data / "B").string()))
                         << "the download is the clip's file";
                     EXPECT_EQ(raw.one("SELECT state FROM clip_placements WHERE clip_id = '" + clip_.id.to_string() +
                                       "' AND location = '" + pl::PlacementLocation::device(device_, b_).to_key() + "'"),
                               "present");
                   },
                   nullptr});
    out.push_back({Family::moves, "a session's move",
                   [this](World& w) { session_ = sealed_session(w, minute_ago()); },
                   [this](World& w, orch::Orchestrator& state, Inbox& inbox) {
                     auto started = w.wait(orch::session_moves::start_move(state, session_, b_));
                     if (!started) return false;
                     return told(state, pump_until(w, state, inbox, [](orch::Orchestrator& o) { return o.moving_sessions.empty(); })) &&
                            settle_removals(w, state);
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT volume_id FROM sessions WHERE id = '" + session_.to_string() + "'"), b_.to_string());
                     EXPECT_EQ(raw.one("SELECT COUNT(*) FROM segments WHERE session_id = '" + session_.to_string() + "' AND path LIKE '" +
                                       (data / "B").string() + "/%'"),
                               std::to_string(kPathSegments));
                   },
                   nullptr});
    out.push_back({Family::moves, "a clip's move",
                   [this](World& w) {
                     session_ = sealed_session(w, minute_ago());
                     clip_ = ready_clip(w, session_);
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox& inbox) {
                     orch::transfers::StartRequest asked{clip_.id, pl::PlacementLocation::device(device_, a_),
                                                         pl::PlacementLocation::device(device_, b_), std::nullopt,
                                                         pl::TransferKind::move};
                     return transfer_to_end(w, state, inbox, std::move(asked));
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_TRUE(fs::path(raw.one("SELECT file FROM clips WHERE id = '" + clip_.id.to_string() + "'").value_or(""))
                                     .string()
                                     .starts_with((data / "B").string()))
                         << "the clip lies on B";
                   },
                   nullptr});
    // Each told through is on the disk: a lost restore would leave the item in the trash with
    // its old trash time, and the start's retention or purge would remove it for good.
    out.push_back({Family::trash_and_restore, "a session's restore from the trash",
                   [this](World& w) {
                     session_ = sealed_session(w, minute_ago());
                     EXPECT_EQ(w.wait(library::sessions::trash_session(*w.lib, {session_}, UnixMillis{20'000})).value_or(
                                   std::vector<SessionId>{}),
                               std::vector{session_});
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     return answered(w, state, api::Command(api::commands::RestoreSessions{{session_}}));
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT deleted_at IS NULL FROM sessions WHERE id = '" + session_.to_string() + "'"), "1")
                         << "the session restored stays out of the trash";
                     EXPECT_TRUE(fs::exists(data / "A" / "sessions" / session_.to_string()));
                   },
                   nullptr});
    out.push_back({Family::trash_and_restore, "a clip's restore from the trash",
                   [this](World& w) {
                     session_ = sealed_session(w, minute_ago());
                     clip_ = ready_clip(w, session_);
                     EXPECT_TRUE(w.wait(library::clips::delete_clip(*w.lib, {clip_.id}, UnixMillis{1})));
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     return answered(w, state, api::Command(api::commands::RestoreClips{{clip_.id}}));
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT deleted_at IS NULL FROM clips WHERE id = '" + clip_.id.to_string() + "'"), "1")
                         << "the clip restored stays out of the trash";
                   },
                   nullptr});
    out.push_back({Family::trash_and_restore, "a session trashed",
                   [this](World& w) { session_ = sealed_session(w, minute_ago()); },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     return answered(w, state, api::Command(api::commands::DeleteSessions{{session_}}));
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT deleted_at IS NOT NULL FROM sessions WHERE id = '" + session_.to_string() + "'"),
                               "1")
                         << "the session trashed stays in the trash";
                   },
                   nullptr});
    out.push_back({Family::clip_changes, "a clip edit",
                   [this](World& w) {
                     session_ = sealed_session(w, minute_ago());
                     clip_ = ready_clip(w, session_);
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     pl::ClipPatch patch;
                     patch.title = "Edited";
                     patch.starred = true;
                     return answered(w, state, api::Command(api::commands::UpdateClip{clip_.id, patch}));
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT title || ',' || starred FROM clips WHERE id = '" + clip_.id.to_string() + "'"),
                               "Edited,1");
                   },
                   nullptr});
    out.push_back({Family::clip_changes, "a mute range added",
                   [this](World& w) { session_ = sealed_session(w, minute_ago(), true); },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     const pl::MuteTarget target(pl::SessionMutes{session_});
                     return answered(w, state,
                                     api::Command(api::commands::AddMuteRange{
                                         target, ovist_protocol::AudioTrackId{"mic"},
                                         pl::MediaRange{MediaTime{0}, MediaTime{kPathSegmentUs}}}));
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT COUNT(*) FROM mute_ranges WHERE session_id = '" + session_.to_string() + "'"), "1")
                         << "the speech muted stays muted";
                   },
                   nullptr});
    out.push_back({Family::clip_changes, "a mute range removed",
                   [this](World& w) {
                     session_ = sealed_session(w, minute_ago(), true);
                     mute_ = ovist_protocol::MuteRangeId::generate();
                     const pl::MuteTarget target(pl::SessionMutes{session_});
                     EXPECT_TRUE(w.wait(library::mutes::add_mute_range(
                         *w.lib, target,
                         {pl::MuteRange{mute_, ovist_protocol::AudioTrackId{"mic"},
                                        pl::MediaRange{MediaTime{0}, MediaTime{kPathSegmentUs}}, pl::MuteSource::user}})));
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox&) {
                     return answered(w, state, api::Command(api::commands::RemoveMuteRange{mute_}));
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT COUNT(*) FROM mute_ranges WHERE session_id = '" + session_.to_string() + "'"), "0");
                   },
                   nullptr});
    out.push_back({Family::clip_changes, "a clip's first thumbnail",
                   [this](World& w) {
                     session_ = sealed_session(w, minute_ago());
                     clip_ = ready_clip(w, session_, {}, false);
                     clip_file_ = template_ / "A" / "clips" / (clip_.id.to_string() + "-first.mp4");
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox& inbox) {
                     const auto data = fs::path(state.config.data_dir);
                     auto clip = clip_;
                     clip.state = pl::ClipState{pl::ClipReady{}};
                     auto queued = w.wait(orch::clips::queue_thumbnail(state, clip, data / "A" / "clips" / clip_file_.filename(),
                                                                      ovist_protocol::jobs::ThumbnailPick{}));
                     if (!queued) return false;
                     auto running = take_job<media::MediaJobs::MakeDerivative>(w);
                     if (!running) return false;
                     // As the media worker makes it: the GStreamer runner's job body over the
                     // engine, with the request the state made.
                     auto made = media::gst::run_job(running->request, nullptr, std::make_shared<std::atomic<bool>>(false),
                                                     media::gst::engine_calls());
                     const auto* picked = made ? std::get_if<media::JobOutputs::Thumbnail>(&*made) : nullptr;
                     if (!picked) {
                       std::fprintf(stderr, "the thumbnail failed: %s\n",
                                    made ? media::debug_form(*made).c_str() : made.error().display().c_str());
                       return false;
                     }
                     const auto output = picked->path;
                     thumbnail_job_ = queued->id;
                     (void)running->finish.send(std::move(made));
                     running.reset();
                     return told(state, pump_until(w, state, inbox, [this](orch::Orchestrator& o) { return !o.jobs.contains(thumbnail_job_); })) &&
                            made_through_seam(output);
                   },
                   [this](const fs::path& data) {
                     RawDb raw(data / "library.sqlite3");
                     const auto thumbnail = raw.one("SELECT thumbnail FROM clips WHERE id = '" + clip_.id.to_string() + "'");
                     ASSERT_TRUE(thumbnail.has_value()) << "the clip told it has a thumbnail keeps it";
                     EXPECT_TRUE(whole_jpeg(*thumbnail)) << *thumbnail;
                   },
                   nullptr});
    // Beside it, a folder the library does not name whose journal names another session: not
    // proved a stopped start's, so no start removes it.
    const auto stranger = SessionId::generate().to_string();
    // As a start does: the folder noted as this recorder's, the folder and its journal, then
    // (once the capture runs) the row.
    const auto start_work = [this](World& w, orch::Orchestrator& state, Inbox&) {
      const auto data = fs::path(state.config.data_dir);
      const auto dir = data / "A" / "sessions" / session_.to_string();
      if (!w.wait(library::sessions::note_own_folder(state.library, session_, dir))) return false;
      auto made = state.segment_indexes.create_session_dir(data / "A" / "sessions", session_, std::nullopt);
      if (!made) return false;
      library::sessions::NewSession s;
      s.id = session_;
      s.device_id = device_;
      s.kind = pl::SessionKind::full;
      s.started_at = UnixMillis{1000};
      s.dir = dir;
      return told(state, w.wait(library::sessions::insert_session(state.library, s)).has_value());
    };
    const auto start_after = [this](const fs::path& data) {
      RawDb raw(data / "library.sqlite3");
      EXPECT_EQ(raw.one("SELECT started_at FROM sessions WHERE id = '" + session_.to_string() + "'"), "1000");
    };
    // Wherever the start stopped: no session of nothing taken in, and no folder of its own left
    // that nothing names.
    const auto start_always = [this](const fs::path& data) {
      RawDb raw(data / "library.sqlite3");
      const auto started = raw.one("SELECT started_at FROM sessions WHERE id = '" + session_.to_string() + "'");
      if (started) {
        EXPECT_EQ(*started, "1000") << "the session told started, not one taken in";
      } else {
        EXPECT_FALSE(fs::exists(data / "A" / "sessions" / session_.to_string())) << "no folder left behind";
      }
    };
    // The session's folder made, its journal not yet.
    const auto start_midway = [this](const fs::path& data) {
      const auto dir = data / "A" / "sessions" / session_.to_string();
      return fs::exists(dir) && !fs::exists(dir / ovist_engine::index::kJournalName);
    };
    out.push_back({Family::capture_start, "a capture's start",
                   [this, stranger](World&) {
                     session_ = SessionId::generate();
                     const auto other = SessionId::generate();
                     auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(
                         template_ / "A" / "sessions", std::make_shared<files::PosixFileOps>());
                     EXPECT_TRUE(ovist_engine::index::create_session(store, other, std::nullopt).has_value());
                     fs::rename(template_ / "A" / "sessions" / other.to_string(), template_ / "A" / "sessions" / stranger);
                   },
                   start_work,
                   start_after,
                   nullptr,
                   [this, stranger, start_always](const fs::path& data) {
                     start_always(data);
                     EXPECT_TRUE(fs::exists(data / "A" / "sessions" / stranger / ovist_engine::index::kJournalName))
                         << "a folder whose journal names another session stays";
                   },
                   start_midway});
    // Beside it, another recorder's capture on the same library folder, still in its first
    // segment: its folder, its journal naming its own session and sealing nothing, and the
    // segment it writes. Nothing proves it this recorder's, so no start touches it.
    const auto live = SessionId::generate();
    out.push_back({Family::capture_start, "a capture's start beside another recorder's live capture",
                   [this, live](World&) {
                     session_ = SessionId::generate();
                     auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(
                         template_ / "A" / "sessions", std::make_shared<files::PosixFileOps>());
                     EXPECT_TRUE(ovist_engine::index::create_session(store, live, std::nullopt).has_value());
                     put(store->path(ovist_engine::SegmentKey{live, SegmentSeq{0}}), slurp(segment_source(0)).substr(0, 1000));
                   },
                   start_work,
                   start_after,
                   nullptr,
                   [this, live, start_always](const fs::path& data) {
                     start_always(data);
                     const auto dir = data / "A" / "sessions" / live.to_string();
                     EXPECT_EQ(slurp(dir / ovist_engine::index::kJournalName),
                               slurp(template_ / "A" / "sessions" / live.to_string() / ovist_engine::index::kJournalName))
                         << "its journal as it was";
                     EXPECT_EQ(slurp(dir / "00000000.mp4"), slurp(segment_source(0)).substr(0, 1000)) << "its segment as it was";
                     RawDb raw(data / "library.sqlite3");
                     EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sessions WHERE id = '" + live.to_string() + "'"), "0")
                         << "not taken in";
                   },
                   start_midway});
    // A start whose capture is refused once its folder and journal are on the disk: the start
    // removes that folder again, and whatever of it a cut leaves the next start removes. Beside
    // it lies an ended session with its footage, which nothing touches.
    out.push_back({Family::capture_start, "a capture's start the capture refuses",
                   [this](World& w) { session_ = sealed_session(w, minute_ago()); },
                   [](World& w, orch::Orchestrator& state, Inbox& inbox) {
                     state.hardware_encoder = ovist_protocol::status::EncoderInfo{};
                     state.cpu_encoder = ovist_protocol::status::EncoderInfo{};
                     w.backend->capture_start_held = true;
                     if (!w.wait(orch::capture::start_recording(state, pl::SessionKind::full))) return false;
                     // The folder and its journal are made; the capture's start is asked for and
                     // waits.
                     const bool asked = w.wait([](BackendTwin* backend) -> ovist_runtime::Task<bool> {
                       for (int i = 0; i < 10'000 && backend->capture_starts.load() == 0; ++i)
                         co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
                       co_return backend->capture_starts.load() > 0;
                     }(w.backend.get()));
                     if (!asked) return false;
                     // The start's clean-up removes the folder through the state's file calls.
                     const auto data = fs::path(state.config.data_dir);
                     state.files = std::make_shared<RemovalNotingOps>(state.files, data / "A" / "sessions",
                                                                      removal_note(data));
                     w.backend->capture_start_held = false;
                     const bool failed = pump_until(w, state, inbox, [](orch::Orchestrator& o) {
                       return std::holds_alternative<orch::capture::slots::Blocked>(o.capture);
                     });
                     if (failed) note(failed_note(data));
                     return told(state, failed);
                   },
                   [this](const fs::path& data) { expect_only_the_ended_session(data); },
                   nullptr,
                   [this](const fs::path& data) { expect_only_the_ended_session(data); },
                   [](const fs::path& data) {
                     // The folder's removal reached through the file seam, the start's failure not
                     // yet told: the cut fell in the clean-up.
                     return fs::exists(removal_note(data)) && !fs::exists(failed_note(data));
                   }});
    out.push_back({Family::derivatives, "a clip's filmstrip",
                   [this](World& w) {
                     session_ = sealed_session(w, minute_ago());
                     clip_ = ready_clip(w, session_);
                     clip_file_ = template_ / "A" / "clips" / (clip_.id.to_string() + "-first.mp4");
                   },
                   [this](World& w, orch::Orchestrator& state, Inbox& inbox) {
                     // As a finished cut starts them: the clip's derivatives queued, the first (its
                     // filmstrip) run by the GStreamer backend's job body over the engine with the
                     // request the state made, its end handed back to the state.
                     const auto data = fs::path(state.config.data_dir);
                     orch::derivative_runs::start_clip_derivatives(state, state, state, clip_,
                                                                   data / "A" / "clips" / clip_file_.filename());
                     return told(state, run_derivative(w, state, inbox)) && made_through_seam(clip_derivatives(data));
                   },
                   [this](const fs::path& data) {
                     const auto folder = clip_derivatives(data);
                     EXPECT_TRUE(fs::exists(derivative_paths::index_json(folder, ovist_protocol::jobs::FilmstripLevel::strip)))
                         << "the filmstrip told made is there";
                   },
                   nullptr,
                   [this](const fs::path& data) { expect_filmstrips_whole(clip_derivatives(data)); }});
    out.push_back({Family::derivatives, "a segment's strip",
                   [this](World& w) { session_ = sealed_session(w, minute_ago()); },
                   [this](World& w, orch::Orchestrator& state, Inbox& inbox) {
                     // As a capture's sealed segment starts them: the recording's specs of the first
                     // segment queued, the first (its strip) run as a clip's filmstrip is.
                     const auto data = fs::path(state.config.data_dir);
                     auto index = w.wait(orch::clips::open_segment_store(state, state, session_));
                     if (!index) return false;
                     w.wait(orch::derivative_runs::segment_sealed(state, state, state, *index, segment(session_, 0),
                                                                  derivatives::SegmentDerivativeMode::recording));
                     return told(state, run_derivative(w, state, inbox)) && made_through_seam(session_derivatives(data));
                   },
                   [this](const fs::path& data) {
                     const auto record = derivative_paths::strip_json(session_derivatives(data),
                                                                      ovist_protocol::jobs::FilmstripLevel::strip, 0);
                     EXPECT_TRUE(fs::exists(record)) << "the strip told made is there";
                   },
                   nullptr,
                   [this](const fs::path& data) { expect_strips_whole(session_derivatives(data)); }});
    out.push_back({Family::session_peaks, "a segment sealed into a reopened journal, with its peaks",
                   [this](World& w) { session_ = sealed_session(w, minute_ago(), false, kPathSegments - 1); },
                   [this](World& w, orch::Orchestrator& state, Inbox& inbox) { return seal_with_peaks(w, state, inbox); },
                   [this](const fs::path& data) { expect_sealed_with_peaks(data); },
                   nullptr,
                   [this](const fs::path& data) { expect_peaks_readable(data); }});
    return out;
  }

  // Where the child of a refused capture's start notes that the start's clean-up removes a
  // session folder through the file seam, and that the start's failure is told; in the data
  // folder, files no path of the recorder's reads, written past the twins.
  static fs::path removal_note(const fs::path& data) { return data / "capture-folder-removal.note"; }
  static fs::path failed_note(const fs::path& data) { return data / "capture-failed.note"; }
  static void note(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  // No row nor folder of a start that did not run, no session taken in from its journal, and the
  // ended session whole: its row, its segments' rows and files.
  void expect_only_the_ended_session(const fs::path& data) {
    RawDb raw(data / "library.sqlite3");
    EXPECT_EQ(raw.rows("SELECT id FROM sessions"), session_.to_string()) << "no session of the refused start";
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM segments WHERE session_id = '" + session_.to_string() + "' AND dropped_at IS NULL"),
              std::to_string(kPathSegments));
    std::vector<std::string> folders;
    for (const auto& dir : fs::directory_iterator(data / "A" / "sessions")) folders.push_back(dir.path().filename().string());
    EXPECT_EQ(folders, std::vector{session_.to_string()}) << "no folder of the refused start left";
    for (const auto& path : row_lines(raw.rows("SELECT path FROM segments WHERE session_id = '" + session_.to_string() + "'")))
      EXPECT_TRUE(fs::exists(path)) << "a segment of the ended session: " << path;
  }

  fs::path journal_of(const fs::path& data) const {
    return data / "A" / "sessions" / session_.to_string() / ovist_engine::index::kJournalName;
  }
  fs::path peaks_folder(const fs::path& data) const {
    return data / "A" / "derivatives" / "sessions" / session_.to_string() / "peaks";
  }
  // The session's last segment sealed into its journal, reopened through the state's segment
  // indexes, and its row; then the segment's derivatives as the runs queue them for it and the
  // media worker makes them (the simulated runner, through the file seam the job carries). Told
  // once the end of its peaks job is handled.
  bool seal_with_peaks(World& w, orch::Orchestrator& state, Inbox& inbox) {
    const auto data = fs::path(state.config.data_dir);
    auto index = state.segment_indexes.open_session_dir(journal_of(data).parent_path(), session_);
    if (!index) return false;
    const auto info = segment(session_, kPathSegments - 1);
    const auto file = (*index)->store()->path(ovist_engine::SegmentKey{session_, info.seq});
    auto fd = state.files->create_new(file, 0644);
    if (!fd || !state.files->write(*fd, slurp(segment_source(kPathSegments - 1))) || !state.files->close(*fd)) return false;
    if (!(*index)->seal(info)) return false;
    if (!w.wait(library::sessions::insert_segment(state.library, info, file))) return false;
    w.wait(orch::derivative_runs::segment_sealed(state, state, state, *index, info,
                                                 orch::derivative_runs::SegmentDerivativeMode::adopted));
    bool peaks_done = false;
    while (state.derivatives.running) {
      auto running = take_job<media::MediaJobs::MakeDerivative>(w);
      if (!running) return false;
      const bool peaks = running->request.spec.is<ovist_protocol::jobs::JobSpecKinds::Peaks>();
      auto made = w.wait(media::simulated::run_job(*running->request.job, nullptr, nullptr, running->request.files));
      if (peaks && !made) return false;
      (void)running->finish.send(std::move(made));
      running.reset();
      const auto ticket = state.derivatives.run_count;
      if (!pump_until(w, state, inbox, [ticket](orch::Orchestrator& o) {
            return !o.derivatives.running || o.derivatives.run_count != ticket;
          }))
        return false;
      peaks_done = peaks_done || peaks;
    }
    return told(state, peaks_done);
  }
  // Every peaks file of the session, whatever a cut left: none, an empty one (made, nothing kept
  // in it), or one whose header reads and whose pairs are all there; the header of each.
  std::vector<ovist_engine::derivatives::peaks::WaveformHeader> expect_peaks_readable(const fs::path& data) {
    namespace peaks = ovist_engine::derivatives::peaks;
    std::vector<peaks::WaveformHeader> out;
    std::error_code ec;
    files::PosixFileOps posix;
    for (fs::directory_iterator it(peaks_folder(data), ec), end; !ec && it != end; it.increment(ec)) {
      if (fs::file_size(it->path()) == 0) continue;
      auto read = peaks::read_file(posix, it->path(), std::size_t{64} << 20);
      EXPECT_TRUE(read) << it->path() << ": " << read.error().display();
      if (!read) continue;
      const std::uint64_t width = read->header.bits == ovist_protocol::jobs::PeakBits::eight ? 2 : 4;
      EXPECT_GE(read->bytes.size(), peaks::kHeaderSize + read->header.length * width)
          << it->path() << ": a header longer than its pairs";
      out.push_back(read->header);
    }
    return out;
  }
  // The segment told sealed stays in its journal, and the peaks told done cover the session to
  // its last segment's end.
  void expect_sealed_with_peaks(const fs::path& data) {
    auto read = ovist_engine::index::read_journal(std::make_shared<files::PosixFileOps>(), journal_of(data), false);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_TRUE(read->state.sealed.contains(kPathSegments - 1)) << "the segment told sealed stays in its journal";
    EXPECT_TRUE(fs::exists(peaks_folder(data) / "1-100.dat"));
    const auto headers = expect_peaks_readable(data);
    EXPECT_FALSE(headers.empty());
    for (const auto& header : headers)
      EXPECT_GE(ovist_engine::derivatives::peaks::covered_us(header), kPathSegments * kPathSegmentUs)
          << "peaks told done are kept";
  }

  // Hands the state's messages to it until `done` holds; false when the inbox closes.
  template <class Done>
  static bool pump_until(World& w, orch::Orchestrator& state, Inbox& inbox, Done done) {
    return w.wait([](orch::Orchestrator* o, Inbox* rx, Done* until) -> ovist_runtime::Task<bool> {
      while (!(*until)(*o)) {
        auto message = co_await rx->recv();
        if (!message) co_return false;
        co_await orch::handle_message(*o, std::move(*message));
      }
      co_return true;
    }(&state, &inbox, &done));
  }
  // A transfer to its end, the removals it left under way included.
  static bool transfer_to_end(World& w, orch::Orchestrator& state, Inbox& inbox, orch::transfers::StartRequest asked) {
    auto started = w.wait(orch::transfers::start(state, std::move(asked)));
    if (!started) return false;
    return told(state, pump_until(w, state, inbox, [](orch::Orchestrator& o) { return o.running_transfers.empty(); })) &&
           settle_removals(w, state);
  }
  // The started media job of kind J, once the state has handed it to the backend.
  template <class J>
  static std::optional<BackendTwin::RunningJob> take_job(World& w) {
    return w.wait([](BackendTwin* backend) -> ovist_runtime::Task<std::optional<BackendTwin::RunningJob>> {
      for (int i = 0; i < 10'000; ++i) {
        auto job = backend->take_job_if([](const media::JobRequest& r) { return r.job && std::holds_alternative<J>(*r.job); });
        if (job) co_return job;
        co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
      }
      co_return std::nullopt;
    }(w.backend.get()));
  }
  static UnixMillis minute_ago() {
    return UnixMillis{std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
                      60'000};
  }

  // What must hold after any start: the library whole, every clip told ready named with its file
  // there, no row naming a file that is gone, every sealed segment of each journal listed.
  void expect_footage_named(const fs::path& data) {
    RawDb raw(data / "library.sqlite3");
    EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM clips WHERE json_extract(state, '$.type') = 'ready' AND file IS NULL AND "
                      "EXISTS (SELECT 1 FROM clip_placements p WHERE p.clip_id = clips.id AND p.location <> 'cloud')"),
              "0");
    for (const auto& sql : {"SELECT file FROM clips WHERE file IS NOT NULL", "SELECT thumbnail FROM clips WHERE thumbnail IS NOT NULL",
                            "SELECT path FROM segments WHERE dropped_at IS NULL",
                            "SELECT json_extract(state, '$.output') FROM jobs WHERE json_extract(state, '$.type') = 'done' AND "
                            "json_extract(spec, '$.type') IN ('export', 'exportSequence')"})
      for (const auto& path : row_lines(raw.rows(sql))) EXPECT_TRUE(fs::exists(path)) << sql << ": " << path;
    for (const auto* volume : {"A", "B"}) {
      const auto sessions = data / volume / "sessions";
      if (fs::exists(sessions)) expect_journals_listed(raw, sessions);
    }
  }
  // The footage files left on either volume that no row names: of the clips' and thumbnails'
  // folders each file that is no clip's file or thumbnail, of a session's folder each file that
  // is neither its journal nor a listed segment.
  static std::vector<std::string> unnamed_files(const fs::path& data) {
    RawDb raw(data / "library.sqlite3");
    std::set<std::string> named;
    for (const auto& sql : {"SELECT file FROM clips WHERE file IS NOT NULL", "SELECT thumbnail FROM clips WHERE thumbnail IS NOT NULL",
                            "SELECT path FROM segments WHERE dropped_at IS NULL"})
      for (const auto& path : row_lines(raw.rows(sql))) named.insert(fs::path(path).lexically_normal().string());
    std::vector<std::string> unnamed;
    auto look = [&](const fs::path& folder) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const auto name = it->path().filename().string();
        if (name == ovist_engine::index::kJournalName || name == library::kRemovedJournalName) continue;
        if (!named.contains(it->path().lexically_normal().string())) unnamed.push_back(it->path().string());
      }
    };
    for (const auto* volume : {"A", "B"}) {
      look(data / volume / "clips");
      look(data / volume / "thumbnails");
      std::error_code ec;
      for (fs::directory_iterator it(data / volume / "sessions", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory()) look(it->path());
    }
    return unnamed;
  }
  // Every sealed segment of each journal in `sessions` is listed.
  void expect_journals_listed(RawDb& raw, const fs::path& sessions) {
    for (const auto& dir : fs::directory_iterator(sessions)) {
      const auto journal = dir.path() / ovist_engine::index::kJournalName;
      if (!fs::exists(journal)) continue;
      // A journal whose first line never reached the disk names nothing.
      auto read = ovist_engine::index::read_journal(std::make_shared<files::PosixFileOps>(), journal, false);
      if (!read) continue;
      for (const auto& [seq, s] : read->state.sealed)
        EXPECT_EQ(raw.one(fmt::format("SELECT COUNT(*) FROM segments WHERE session_id = '{}' AND seq = {}",
                                      s.session_id.to_string(), seq)),
                  "1")
            << "sealed segment " << seq << " of " << dir.path();
    }
  }
  void expect_ready(const fs::path& data, const ClipId& clip, const fs::path& file) {
    RawDb raw(data / "library.sqlite3");
    EXPECT_EQ(raw.one("SELECT json_extract(state, '$.type') FROM clips WHERE id = '" + clip.to_string() + "'"), "ready");
    EXPECT_EQ(raw.one("SELECT file FROM clips WHERE id = '" + clip.to_string() + "'"), file.string());
  }
  void expect_no_clip(const fs::path& data, const ClipId& clip) {
    RawDb raw(data / "library.sqlite3");
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM clips WHERE id = '" + clip.to_string() + "'"), "0");
  }
  // Every ready clip's file plays.
  void expect_playable(const fs::path& data) {
    RawDb raw(data / "library.sqlite3");
    for (const auto& file : row_lines(raw.rows("SELECT file FROM clips WHERE json_extract(state, '$.type') = 'ready' AND file IS NOT NULL")))
      EXPECT_NE(run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "'").find("h264"),
                std::string::npos)
          << file;
  }

  // The derivative job the state started, run by the GStreamer backend's job body over the engine
  // with the request the state made, its end handed back and handled: true once it was.
  static bool run_derivative(World& w, orch::Orchestrator& state, Inbox& inbox) {
    auto running = take_job<media::MediaJobs::MakeDerivative>(w);
    if (!running || !state.derivatives.running) return false;
    const auto ticket = state.derivatives.running->ticket;
    auto made = media::gst::run_job(running->request, nullptr, std::make_shared<std::atomic<bool>>(false),
                                    media::gst::engine_calls());
    if (!made) {
      std::fprintf(stderr, "the derivative failed: %s\n", made.error().display().c_str());
      return false;
    }
    (void)running->finish.send(std::move(made));
    running.reset();
    return pump_until(w, state, inbox, [ticket](orch::Orchestrator& o) {
      return !o.derivatives.running || o.derivatives.running->ticket != ticket;
    });
  }
  fs::path session_derivatives(const fs::path& data) const {
    return data / "A" / "derivatives" / "sessions" / session_.to_string();
  }
  // Each strip record of the derivative folder's levels is whole, and so is the image it names.
  static void expect_strips_whole(const fs::path& folder) {
    for (const auto level : {ovist_protocol::jobs::FilmstripLevel::strip, ovist_protocol::jobs::FilmstripLevel::storyboard}) {
      std::error_code ec;
      const auto dir = derivative_paths::kind_dir(folder, level);
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.size() != 13 || !name.ends_with(".json")) continue;
        auto record = ovist_protocol::json::from_json<ovist_protocol::jobs::SegmentStrip>(slurp(it->path()));
        ASSERT_TRUE(record.has_value()) << it->path() << " is whole";
        if (record->file) {
          EXPECT_TRUE(whole_jpeg(dir / *record->file)) << it->path() << " names " << *record->file;
        }
      }
    }
  }
  fs::path clip_derivatives(const fs::path& data) const {
    return data / "A" / "derivatives" / "clips" / clip_.id.to_string();
  }
  // A JPEG file from its start marker to its end marker.
  static bool whole_jpeg(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    const auto bytes = slurp(file);
    return bytes.size() > 4 && bytes.starts_with("\xFF\xD8") && bytes.ends_with("\xFF\xD9");
  }
  // The index of a filmstrip level when its index.json is there and whole.
  static std::optional<ovist_protocol::jobs::FilmstripIndex> filmstrip_index(const fs::path& folder,
                                                                             ovist_protocol::jobs::FilmstripLevel level) {
    const auto json = derivative_paths::index_json(folder, level);
    std::error_code ec;
    if (!fs::exists(json, ec)) return std::nullopt;
    auto index = ovist_protocol::json::from_json<ovist_protocol::jobs::FilmstripIndex>(slurp(json));
    if (!index) return std::nullopt;
    return std::move(*index);
  }
  // Each filmstrip level of the derivative folder whose index is there is whole: the index reads,
  // its index.vtt is there and every sheet it names is a whole JPEG.
  static void expect_filmstrips_whole(const fs::path& folder) {
    for (const auto level : {ovist_protocol::jobs::FilmstripLevel::strip, ovist_protocol::jobs::FilmstripLevel::storyboard}) {
      const auto json = derivative_paths::index_json(folder, level);
      if (!fs::exists(json)) continue;
      const auto index = filmstrip_index(folder, level);
      ASSERT_TRUE(index.has_value()) << json << " is whole";
      EXPECT_FALSE(index->sheets.empty()) << json;
      EXPECT_TRUE(fs::exists(derivative_paths::index_vtt(folder, level))) << json;
      for (const auto& sheet : index->sheets)
        EXPECT_TRUE(whole_jpeg(derivative_paths::kind_dir(folder, level) / sheet)) << json << " names " << sheet;
    }
  }
  // The derivative files left on either volume that no index or record names: of a filmstrip
  // level the files its index does not name (all of them when it has none), of a strip level
  // the files no whole strip record names, of a derivative folder anything but its poster and
  // its peaks files.
  static std::vector<std::string> unnamed_derivative_files(const fs::path& data) {
    namespace jobs = ovist_protocol::jobs;
    std::vector<std::string> unnamed;
    auto each_file = [](const fs::path& dir, auto f) {
      std::error_code ec;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) f(it->path());
    };
    auto look = [&](const fs::path& folder) {
      each_file(folder, [&](const fs::path& file) {
        if (file.filename() != "poster.jpg") unnamed.push_back(file.string());
      });
      each_file(folder / "peaks", [&](const fs::path& file) {
        if (file.extension() != ".dat") unnamed.push_back(file.string());
      });
      for (const auto level : {jobs::FilmstripLevel::strip, jobs::FilmstripLevel::storyboard}) {
        std::set<std::string> named;
        if (const auto index = filmstrip_index(folder, level)) {
          named = {"index.json", "index.vtt"};
          named.insert(index->sheets.begin(), index->sheets.end());
        }
        const auto dir = derivative_paths::kind_dir(folder, level);
        each_file(dir, [&](const fs::path& file) {
          const auto name = file.filename().string();
          if (name.size() != 13 || !name.ends_with(".json")) return;
          auto record = ovist_protocol::json::from_json<jobs::SegmentStrip>(slurp(file));
          if (!record) return;
          named.insert(name);
          if (record->file) named.insert(*record->file);
        });
        each_file(dir, [&](const fs::path& file) {
          if (!named.contains(file.filename().string())) unnamed.push_back(file.string());
        });
      }
    };
    for (const auto* volume : {"A", "B"})
      for (const auto* owners : {"clips", "sessions"}) {
        std::error_code ec;
        for (fs::directory_iterator it(data / volume / "derivatives" / owners, ec), end; !ec && it != end; it.increment(ec))
          if (it->is_directory()) look(it->path());
      }
    return unnamed;
  }
  // In the child: every file and folder under `root` was made through the file seam (the twin
  // noted its creation or a rename onto it), so a power cut reaches it.
  static bool made_through_seam(const fs::path& root) {
    std::set<std::string> made;
    for (const auto& call : power_cut::Disk::get().calls())
      if (call.kind == power_cut::Call::create || call.kind == power_cut::Call::make_folder ||
          call.kind == power_cut::Call::rename)
        made.insert(call.path);
    bool all = true;
    std::error_code ec;
    std::vector<fs::path> entries{root};
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    for (const auto& entry : entries) {
      if (made.contains(power_cut::key_of(entry))) continue;
      std::fprintf(stderr, "made outside the file seam: %s\n", entry.c_str());
      all = false;
    }
    return all;
  }

  void cut_every_step(Family family);

  TempDir tmp_;
  fs::path footage_, template_;
  VolumeId a_, b_;
  DeviceId device_;
  SessionId session_;
  pl::Clip clip_;
  ovist_protocol::jobs::Job job_;
  ovist_protocol::JobId export_;
  const ovist_protocol::JobId others_job_ = ovist_protocol::JobId::generate();
  ovist_protocol::JobId thumbnail_job_;
  ovist_protocol::MuteRangeId mute_;
  fs::path clip_file_;
};

// The paths of `family`, each cut at every step in each kind of cut.
void PowerCutPathsTest::cut_every_step(Family family) {
  for (const auto& path : paths()) {
    if (path.family != family) continue;
    SCOPED_TRACE(path.name);
    build(path);
    if (HasFatalFailure()) return;
    for (const auto& mode : kCutModes) {
      int through_at = 0;
      fs::path last;
      // The most footage and derivative files a cut left that nothing names, after the start
      // that follows.
      std::vector<std::string> most_unnamed, most_unnamed_derivatives;
      bool fell_midway = false;
      for (int k = 1; k < 2000 && !through_at; ++k) {
        SCOPED_TRACE(fmt::format("power cut after event {} ({})", k, mode.name));
        const auto data = tmp_.path() / fmt::format("k{}", k);
        copy_world(template_, data);
        fs::remove(told_note(data));
        const int code = run_until_killed([&] {
          work_until_cut(data, k, mode.cut, path.work, kPathRanThrough, kPathBroken, mode.keep_library, path.adjust);
        });
        ASSERT_TRUE(code == 0 || code == kPathRanThrough) << "the child ended with " << code;
        if (code == kPathRanThrough) through_at = k;
        if (path.midway && path.midway(data)) fell_midway = true;
        // The start that settles the cut has its power cut too, somewhere along its way, of the
        // same kind.
        const int again = run_until_killed(
            [&] { start_until_cut(data, 1 + (k * 7) % 60, mode.cut, kPathRanThrough, kPathBroken, mode.keep_library); });
        ASSERT_TRUE(again == 0 || again == kPathRanThrough) << "the second start ended with " << again;
        {
          World w(data);
          w.adjust = path.adjust;
          start_over(w, data, std::make_shared<files::PosixFileOps>());
        }
        expect_footage_named(data);
        if (const auto left = unnamed_files(data); left.size() > most_unnamed.size()) most_unnamed = left;
        if (const auto left = unnamed_derivative_files(data); left.size() > most_unnamed_derivatives.size())
          most_unnamed_derivatives = left;
        if (path.always) path.always(data);
        // What the path told holds wherever the cut fell after it told.
        if (code == kPathRanThrough || fs::exists(told_note(data))) path.after(data);
        if (HasFailure()) return;
        if (!last.empty()) fs::remove_all(last);
        last = data;
      }
      EXPECT_GT(through_at, 3) << "the path ran through without a cut";
      EXPECT_TRUE(!path.midway || fell_midway) << "no cut fell inside the path's own footage calls";
      std::printf("%s, %s: at most %zu footage files left that nothing names%s%s\n", path.name.c_str(), mode.name,
                  most_unnamed.size(), most_unnamed.empty() ? "" : ", as ", most_unnamed.empty() ? "" : most_unnamed.front().c_str());
      std::fflush(stdout);  // before the next child is forked with a copy of the buffer
      EXPECT_LE(most_unnamed.size(), kLeftoverCap) << "footage files nothing names, the first: " << most_unnamed.back();
      if (!most_unnamed_derivatives.empty())
        std::printf("%s, %s: at most %zu derivative files left that nothing names, as %s\n", path.name.c_str(), mode.name,
                    most_unnamed_derivatives.size(), most_unnamed_derivatives.front().c_str());
      std::fflush(stdout);
      EXPECT_LE(most_unnamed_derivatives.size(), kDerivativeLeftoverCap)
          << "derivative files nothing names, the first: " << most_unnamed_derivatives.front();
      ASSERT_FALSE(last.empty());
      expect_playable(last);
      fs::remove_all(last);
    }
  }
}

TEST_F(PowerCutPathsTest, ASavedReplayCutAtEveryStepIsNamedReadyOnceTold) { cut_every_step(Family::saved_replay); }

TEST_F(PowerCutPathsTest, AVolumesFirstSavedReplayCutAtEveryStepIsNamedReadyOnceTold) {
  cut_every_step(Family::saved_replay_first_clip);
}

TEST_F(PowerCutPathsTest, ACutWhileRecordingCutAtEveryStepLeavesItsSegmentsAndClipNamed) {
  cut_every_step(Family::cut_while_recording);
}

TEST_F(PowerCutPathsTest, ATrimOrAnExportCutAtEveryStepLeavesItsFootageNamed) { cut_every_step(Family::edits); }

TEST_F(PowerCutPathsTest, EveryRemovalCutAtEveryStepLeavesNoRowNamingAGoneFile) { cut_every_step(Family::removals); }

TEST_F(PowerCutPathsTest, ARetentionOrADownloadReplacingAFileCutAtEveryStepLeavesNoRowNamingAGoneFile) {
  cut_every_step(Family::retention_and_downloads);
}

TEST_F(PowerCutPathsTest, BothMovesCutAtEveryStepLeaveTheirFootageNamed) { cut_every_step(Family::moves); }

TEST_F(PowerCutPathsTest, ARestoreOrATrashCutAtEveryStepHoldsOnceAnswered) { cut_every_step(Family::trash_and_restore); }

TEST_F(PowerCutPathsTest, AClipEditAMuteRangeOrAFirstThumbnailCutAtEveryStepHoldsOnceTold) {
  cut_every_step(Family::clip_changes);
}

TEST_F(PowerCutPathsTest, ACaptureStartCutAtEveryStepLeavesNoEmptySessionNorFolder) { cut_every_step(Family::capture_start); }

TEST_F(PowerCutPathsTest, AClipsFilmstripOrASegmentsStripCutAtEveryStepIsWholeOnceToldAndNamesNoGoneImage) {
  cut_every_step(Family::derivatives);
}

TEST_F(PowerCutPathsTest, ASegmentSealedIntoAReopenedJournalWithItsPeaksCutAtEveryStepKeepsWhatItTold) {
  cut_every_step(Family::session_peaks);
}

// What that path writes reaches the twin, so a cut can take it back: the reopened journal's line
// for the segment is written and synced before the segment's row is stored, and each peaks file
// is synced after its last write, its folder after the file was made.
TEST_F(PowerCutPathsTest, AReopenedJournalsLineAndTheSessionsPeaksGoThroughTheFileSeamSynced) {
  using C = power_cut::Call;
  for (const auto& path : paths()) {
    if (path.family != Family::session_peaks) continue;
    build(path);
    ASSERT_FALSE(HasFatalFailure());
    const auto data = tmp_.path() / "calls";
    copy_world(template_, data);
    const auto calls = calls_of(data, path.work);
    const auto journal = power_cut::key_of(journal_of(data));
    auto find = [&](std::size_t from, const std::function<bool(const C&)>& pred) {
      for (std::size_t i = from; i < calls.size(); ++i)
        if (pred(calls[i])) return i;
      return calls.size();
    };
    const auto line = find(0, [&](const C& c) { return c.kind == C::file_write && c.path == journal; });
    ASSERT_LT(line, calls.size()) << "the segment's line goes through the seam";
    const auto synced = find(line, [&](const C& c) { return c.kind == C::file_sync && c.path == journal; });
    const auto row = find(0, [](const C& c) { return c.kind == C::statement && c.path.starts_with("INSERT INTO segments"); });
    EXPECT_LT(synced, row) << "the line is synced before the row is stored";
    ASSERT_LT(row, calls.size());
    const auto folder = power_cut::key_of(peaks_folder(data));
    std::set<std::string> peaks_files;
    for (const auto& c : calls)
      if (c.kind == C::file_write && fs::path(c.path).parent_path() == folder) peaks_files.insert(c.path);
    EXPECT_FALSE(peaks_files.empty()) << "the peaks files go through the seam";
    for (const auto& file : peaks_files) {
      std::size_t last_write = 0;
      for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].kind == C::file_write && calls[i].path == file) last_write = i;
      EXPECT_LT(find(last_write, [&](const C& c) { return c.kind == C::file_sync && c.path == file; }), calls.size())
          << file << " is synced after its last write";
      const auto made = find(0, [&](const C& c) { return c.kind == C::create && c.path == file; });
      ASSERT_LT(made, calls.size()) << file;
      EXPECT_LT(find(made, [&](const C& c) { return c.kind == C::folder_sync && c.path == folder; }), calls.size())
          << file << ": its name is synced";
    }
  }
}

// A capture's start killed at every step, as a person's kill -9 stops it while the screen cast
// dialog waits: nothing is lost that reached the file system, so the folder and its journal stay
// without the session's row. The next start takes in no empty session and leaves no folder.
TEST_F(PowerCutPathsTest, ACaptureStartKilledAtEveryStepLeavesNoEmptySessionNorFolder) {
  for (const auto& path : paths()) {
    if (path.family != Family::capture_start) continue;
    build(path);
    ASSERT_FALSE(HasFatalFailure());
    int through_at = 0;
    bool fell_midway = false;
    for (int k = 1; k < 200 && !through_at; ++k) {
      SCOPED_TRACE(fmt::format("killed after event {}", k));
      const auto data = tmp_.path() / fmt::format("kill{}", k);
      copy_world(template_, data);
      const int code = run_until_killed([&] { work_until_killed(data, k, path.work, kPathRanThrough, kPathBroken); });
      ASSERT_TRUE(code == 0 || code == kPathRanThrough) << "the child ended with " << code;
      if (code == kPathRanThrough) through_at = k;
      if (path.midway(data)) fell_midway = true;
      {
        World w(data);
        start_over(w, data, std::make_shared<files::PosixFileOps>());
      }
      expect_footage_named(data);
      path.always(data);
      if (code == kPathRanThrough) path.after(data);
      if (HasFailure()) return;
      fs::remove_all(data);
    }
    EXPECT_GT(through_at, 3) << "the start ran through without a kill";
    EXPECT_TRUE(fell_midway) << "no kill fell inside the path's own footage calls";
  }
}

// A cut whose output reached its final name before the power went is taken back by the start,
// which then does what a finished cut's end does: the clip's thumbnail is asked for.
TEST_F(PowerCutPathsTest, AClipTheStartTakesBackGetsItsThumbnailAskedFor) {
  FootagePath path{Family::saved_replay, "a cut whose row was lost",
                   [this](World& w) {
                     session_ = sealed_session(w, UnixMillis{10'000});
                     clip_ = clip_of(session_, pl::ClipState{pl::ClipPending{}});
                     EXPECT_TRUE(w.wait(library::clips::insert_clip(*w.lib, clip_)));
                     job_ = cut_job(w, clip_);
                     fs::copy_file(segment_source(0), output_of(template_, clip_.id, job_));
                   },
                   nullptr, nullptr, nullptr};
  build(path);
  const auto data = tmp_.path() / "taken-back";
  copy_world(template_, data);
  {
    World w(data);
    ASSERT_EQ(w.stored.taken_back_clips, std::vector{clip_.id});
    start_over(w, data, std::make_shared<files::PosixFileOps>());
  }
  RawDb raw(data / "library.sqlite3");
  EXPECT_EQ(raw.one("SELECT json_extract(state, '$.type') FROM clips WHERE id = '" + clip_.id.to_string() + "'"), "ready");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM jobs WHERE json_extract(spec, '$.type') = 'pickThumbnail' AND "
                    "json_extract(spec, '$.clipId') = '" + clip_.id.to_string() + "'"),
            "1");
}

}  // namespace
}  // namespace ovist_recorder::testing
