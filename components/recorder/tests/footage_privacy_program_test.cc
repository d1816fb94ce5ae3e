// The footage of the running program is this user's alone: everything `ovist-recorder run`
// makes in the library folder (sessions and the replay buffer, clips, thumbnails, derivatives,
// journals, the volume marker) is 0700 or 0600 under any umask, and another user can open none of
// it, while an export keeps the modes the user shares it with. A library an older recorder left
// with 0755 folders and 0644 files is brought to those modes at start, once, with one log line.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "library_support.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/jobs/placement.h"
#include "recording_program.h"

namespace ovist_recorder::testing::footage_privacy {
namespace {

namespace jobs = ovist_protocol::jobs;
using ovist_protocol::MediaTime;

constexpr uid_t kNobody = 65534;

// The umask of this process while the object lives (a spawned recorder inherits it).
class Umask {
 public:
  explicit Umask(mode_t mask) : before_(::umask(mask)) {}
  ~Umask() { ::umask(before_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t before_;
};

struct Entry {
  fs::path path;
  bool folder = false;
  unsigned mode = 0;
};

// Every folder and file below `root` (links not followed), without the `exports` folder's.
std::vector<Entry> entries_under(const fs::path& root) {
  std::vector<Entry> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == root / "exports") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) continue;
    out.push_back(Entry{it->path(), it->is_directory(), mode_of(it->path())});
  }
  return out;
}

// Which of `paths` user 65534 can open for reading (a folder: to list it), in a child that has
// become that user. Only root can become another user.
std::vector<fs::path> opened_by_another_user(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(p.string());
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    for (std::uint32_t i = 0; i < names.size(); ++i) {
      const int fd = ::open(names[i].c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      ::close(fd);
      if (::write(pipe_fds[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::vector<fs::path> opened;
  std::uint32_t i = 0;
  while (::read(pipe_fds[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i))
    if (i < paths.size()) opened.push_back(paths[i]);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child as another user failed: " << status;
  return opened;
}

// Checks `root` and everything below it (exports aside) for footage's modes, and, as root,
// that another user opens none of it while it does open `control`, a 0644 file beside the
// library: a path the walk to the library shares, so a refusal is the library's own doing.
void expect_private(const fs::path& root, const fs::path& control) {
  EXPECT_EQ(mode_of(root), 0700u) << root;
  const auto entries = entries_under(root);
  std::vector<fs::path> paths{control, root};
  for (const auto& e : entries) {
    EXPECT_EQ(e.mode, e.folder ? 0700u : 0600u) << e.path;
    paths.push_back(e.path);
  }
  if (::geteuid() != 0) return;
  const auto opened = opened_by_another_user(paths);
  ASSERT_FALSE(opened.empty()) << "another user cannot open " << control << " either: the check proves nothing";
  EXPECT_EQ(opened.front(), control);
  for (std::size_t i = 1; i < opened.size(); ++i) ADD_FAILURE() << "another user opened " << opened[i];
}

bool has_file_in(const std::vector<Entry>& entries, const fs::path& folder) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Entry& e) { return !e.folder && e.path.parent_path() == folder; });
}

class FootagePrivacy : public RecordingProgram, public ::testing::WithParamInterface<mode_t> {
 protected:
  // The folders up to the library open to every user, and a file there that every user reads.
  fs::path open_the_way() {
    fs::permissions(tmp_.path(), fs::perms(0755));
    const fs::path control = tmp_.path() / "control";
    std::ofstream(control) << "readable";
    fs::permissions(control, fs::perms(0644));
    return control;
  }

  // A session with a few segments, a saved replay made ready, and an export of it done.
  void record_save_and_export() {
    EXPECT_EQ(body(next_id(), R"({"type":"startSession"})").serialize(), R"({"type":"empty"})");
    ASSERT_TRUE(until([](const auto& e) {
      const auto* s = segment_of(e);
      return s && s->seq.value == 3;
    }));
    const auto saved = body(next_id(), R"({"type":"saveReplay","seconds":2})");
    ASSERT_TRUE(saved.get<api::bodies::Clip>());
    const pl::Clip clip = saved.get<api::bodies::Clip>()->clip;
    ASSERT_TRUE(until([&](const auto& e) {
      const auto* c = e.template get<Ev::ClipUpdated>();
      return c && c->clip.id == clip.id && c->clip.state.template is<pl::ClipReady>();
    }));
    // The clip's thumbnail job, queued once the cut is done.
    ASSERT_TRUE(until([&](const auto& e) {
      const auto* j = e.template get<Ev::JobUpdated>();
      if (!j) return false;
      const auto* thumbnail = j->job.spec.template get<jobs::JobSpecKinds::PickThumbnail>();
      return thumbnail && thumbnail->clip_id == clip.id && j->job.state.template is<jobs::JobStateKinds::Done>();
    }));
    const jobs::JobSpecKinds::Export spec{clip.id, jobs::ExportPreset(jobs::ExportPresetKinds::FullQuality{}),
                                          {pl::MediaRange{MediaTime{0}, MediaTime{1'000'000}}}, std::nullopt};
    const auto created = body(next_id(), R"({"type":"createJob","spec":)" +
                                             ovist_protocol::json::to_json(jobs::JobSpec(spec)) + R"(,"placement":)" +
                                             ovist_protocol::json::to_json(jobs::Placement(jobs::PlacementKinds::Local{})) +
                                             "}");
    const auto* job = created.get<api::bodies::Job>();
    ASSERT_NE(job, nullptr) << created.serialize();
    const auto id = job->job.id;
    const auto done = until([&](const auto& e) {
      const auto* j = e.template get<Ev::JobUpdated>();
      return j && j->job.id == id && (j->job.state.template is<jobs::JobStateKinds::Done>() ||
                                      j->job.state.template is<jobs::JobStateKinds::Failed>());
    });
    ASSERT_TRUE(done);
    const auto* finished = events_[*done].get<Ev::JobUpdated>()->job.state.get<jobs::JobStateKinds::Done>();
    ASSERT_NE(finished, nullptr) << "the export failed";
    ASSERT_TRUE(finished->output);
    export_ = *finished->output;
    EXPECT_EQ(body(next_id(), R"({"type":"stopSession"})").serialize(), R"({"type":"empty"})");
  }

  fs::path export_;
};

TEST_P(FootagePrivacy, WhatTheRecorderMakesIsThisUsersAloneButTheExport) {
  const fs::path control = open_the_way();
  std::optional<Umask> mask(GetParam());
  launch();
  mask.reset();
  ASSERT_NO_FATAL_FAILURE(record_save_and_export());
  // Judged once the program is gone, so that no file is renamed or removed under the walk.
  stop();

  const auto entries = entries_under(library());
  // The kinds of footage the steps made are all there.
  EXPECT_TRUE(has_file_in(entries, library() / "clips")) << "no clip";
  EXPECT_TRUE(has_file_in(entries, library() / "thumbnails")) << "no thumbnail";
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [](const Entry& e) { return e.path.filename() == "index.jsonl"; }))
      << "no session journal";
  expect_private(library(), control);

  // The export is the user's to share: the modes any program gives under this umask.
  ASSERT_TRUE(fs::exists(export_)) << export_;
  EXPECT_EQ(export_.parent_path(), library() / "exports");
  EXPECT_EQ(mode_of(export_), 0644u & ~GetParam());
  EXPECT_EQ(mode_of(library() / "exports"), 0755u & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Umasks, FootagePrivacy, ::testing::Values(mode_t{0}, mode_t{022}),
                         [](const ::testing::TestParamInfo<mode_t>& umask) {
                           return "umask_" + std::to_string(umask.param);
                         });

class OlderLibrary : public RecordingProgram {};

// What an older recorder left: folders 0755 and files 0644, an export, and a link to a file
// outside the library that must stay as it is.
TEST_F(OlderLibrary, IsMadePrivateAtStartOnceExportsAndWhatLinksLeadToAside) {
  fs::permissions(tmp_.path(), fs::perms(0755));
  const fs::path control = tmp_.path() / "control";
  std::ofstream(control) << "readable";
  fs::permissions(control, fs::perms(0644));
  // Not named as a session: the start's journal replay leaves it alone.
  const fs::path session = library() / "sessions" / "older";
  const std::vector<fs::path> folders{library(), library() / "clips", session, library() / "thumbnails",
                                      library() / "derivatives" / "clips" / "c1", library() / "exports"};
  const std::vector<fs::path> files{library() / "clips" / "a.mp4", session / "index.jsonl",
                                    session / "00000001.mp4", library() / "thumbnails" / "a.jpg",
                                    library() / "derivatives" / "clips" / "c1" / "index.json",
                                    library() / "exports" / "shared.mp4"};
  for (const auto& f : folders) fs::create_directories(f);
  for (const auto& f : files) std::ofstream(f) << "x";
  fs::create_symlink(control, library() / "clips" / "link.mp4");
  for (auto it = fs::recursive_directory_iterator(library()); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms(it->is_directory() ? 0755 : 0644));
  fs::permissions(library(), fs::perms(0755));
  // Four folders, one more above the derivatives' clip folder, and five files of footage.
  const std::size_t footage = 1 + 1 + 2 + 1 + 3 + 5;

  launch();
  ASSERT_TRUE(process_->wait_for_output("footage made readable by this user only changed=" + std::to_string(footage)))
      << process_->out();
  stop();
  expect_private(library(), control);
  EXPECT_EQ(mode_of(library() / "exports"), 0755u);
  EXPECT_EQ(mode_of(library() / "exports" / "shared.mp4"), 0644u);
  EXPECT_EQ(mode_of(control), 0644u);
  EXPECT_EQ(RawDb(data() / "library.sqlite3").one("SELECT value FROM meta WHERE key = 'footage_private'"),
            std::optional<std::string>("[\"" + library().string() + "\"]"));

  // Later starts leave alone what the user changed since.
  fs::permissions(library() / "clips" / "a.mp4", fs::perms(0640));
  launch();
  EXPECT_TRUE(body(next_id(), R"({"type":"listClips","filter":{"includeDeleted":false}})").get<api::bodies::Clips>());
  stop();
  EXPECT_EQ(mode_of(library() / "clips" / "a.mp4"), 0640u);
  EXPECT_EQ(process_->out().find("footage made readable by this user only"), std::string::npos) << process_->out();
}

}  // namespace
}  // namespace ovist_recorder::testing::footage_privacy
