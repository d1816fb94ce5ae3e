// Stopping a child process dead at the k-th file call or library commit of the work it runs, as a
// kill would (`_exit`, no clean-up), or cutting its power there (power_cut_twin.h: what was not
// synced is taken back too), and the recorder's pieces over a data folder that a restart brings
// up again. Shared by the kill tests of clip moves and session moves; the parent runs no threads
// while it forks (run_until_killed waits for the last ones to end).
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_twin.h"
#include "library_support.h"
#include "orchestrator_support.h"
#include "power_cut_twin.h"
#include "support/pinned_process.h"
#include "support/sole_thread.h"
#include "recorder/daemon/stored_state.h"
#include "recorder/library/settings.h"
#include "orchestrator_seams.h"
#include "recorder/volumes/marker.h"
#include "volume_support.h"
#include "memory_secret_key_store.h"

namespace ovist_recorder::testing {
namespace kill_points {

// The child's count of file calls and library commits since it was armed.
inline std::atomic<bool> g_armed{false};
inline std::atomic<int> g_events{0};
inline std::atomic<int> g_kill_at{0};

inline void counted() {
  if (g_armed.load() && g_events.fetch_add(1) + 1 == g_kill_at.load()) ::_exit(0);
}

inline int on_commit(void*, sqlite3*, const char*, int) {
  counted();
  return SQLITE_OK;
}

// From now on, the k-th counted event ends the process.
inline void arm(int k) {
  g_events = 0;
  g_kill_at = k;
  g_armed = true;
}

}  // namespace kill_points

// The real operations; each call counts once it has returned.
class KillingOps final : public ovist_runtime::files::FileOps {
  using Path = std::filesystem::path;
  template <class T>
  using R = ovist_runtime::files::IoResult<T>;
  template <class T>
  static T after(T r) {
    kill_points::counted();
    return r;
  }

 public:
  R<int> open_read(const Path& p) override { return after(real_.open_read(p)); }
  R<int> open_existing(const Path& p) override { return after(real_.open_existing(p)); }
  R<ovist_runtime::files::FileStatus> status(int fd) override { return after(real_.status(fd)); }
  R<std::size_t> read(int fd, char* b, std::size_t n) override { return after(real_.read(fd, b, n)); }
  R<void> set_mode(int fd, mode_t m) override { return after(real_.set_mode(fd, m)); }
  R<ovist_runtime::files::FileStatus> folder_status(const Path& p) override { return after(real_.folder_status(p)); }
  R<void> create_directory(const Path& p, mode_t m) override { return after(real_.create_directory(p, m)); }
  R<int> create_new(const Path& p, mode_t m) override { return after(real_.create_new(p, m)); }
  R<std::size_t> write(int fd, std::string_view d) override { return after(real_.write(fd, d)); }
  R<std::size_t> write_at(int fd, std::string_view d, std::uint64_t at) override { return after(real_.write_at(fd, d, at)); }
  R<void> truncate(int fd, std::uint64_t size) override { return after(real_.truncate(fd, size)); }
  R<void> sync(int fd) override { return after(real_.sync(fd)); }
  R<void> close(int fd) override { return after(real_.close(fd)); }
  R<void> rename(const Path& a, const Path& b) override { return after(real_.rename(a, b)); }
  R<void> rename_no_replace(const Path& a, const Path& b) override { return after(real_.rename_no_replace(a, b)); }
  R<void> remove(const Path& p) override { return after(real_.remove(p)); }
  R<void> remove_folder(const Path& p) override { return after(real_.remove_folder(p)); }
  R<void> sync_directory(const Path& p) override { return after(real_.sync_directory(p)); }
  R<int> lock_directory(const Path& p) override { return after(real_.lock_directory(p)); }

 private:
  ovist_runtime::files::PosixFileOps real_;
};

// One run of the recorder's pieces over a data folder: its runtime, the held folder, the
// library with the stored state restored (and repaired) as the daemon start does, the replay's
// file calls through `restore_files` (the real ones when null).
struct World {
  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
  std::optional<DataDirLock> lock;
  std::optional<library::Library> lib;
  daemon::StoredState stored;
  std::shared_ptr<BackendTwin> backend = std::make_shared<BackendTwin>();
  events::EventStream events;
  // Applied last to what deps() hands the orchestrator.
  std::function<void(orch::OrchestratorDeps&)> adjust;

  explicit World(const std::filesystem::path& data, std::shared_ptr<ovist_runtime::files::FileOps> restore_files = nullptr) {
    auto held = DataDirLock::acquire(data);
    if (!held) throw std::runtime_error("cannot hold the data folder");
    lock.emplace(std::move(*held));
    auto opened = rt.block_on([](const DataDirLock& l) -> ovist_runtime::Task<std::optional<library::LibraryResult<library::Library>>> {
      co_return co_await library::Library::open(l, std::make_shared<platform::MemorySecretKeyStore>(),
                                                std::make_shared<ovist_runtime::files::PosixFileOps>());
    }(*lock));
    if (!*opened) throw std::runtime_error((*opened).error().message());
    lib.emplace(std::move(**opened));
    auto restored = rt.block_on(daemon::restore_stored_state(*lib, data / "footage", std::move(restore_files)));
    if (!restored) throw std::runtime_error(restored.error().message());
    stored = std::move(*restored);
  }
  orch::OrchestratorDeps deps(const std::filesystem::path& data, std::shared_ptr<ovist_runtime::files::FileOps> ops) {
    auto d = test_deps(*lib, stored.scopes, data, backend, events, rt.blocking(), stored.device_id);
    d.files = std::move(ops);
    d.disk_space = std::make_shared<FakeDiskSpace>();
    d.mounts = std::make_shared<FakeMounts>();
    d.taken_back_clips = stored.taken_back_clips;
    if (adjust) adjust(d);
    return d;
  }
  // Every library commit from now on counts as an event.
  void count_commits() {
    (void)wait(lib->call([](library::Db& db) -> library::LibraryResult<void> {
      sqlite3_wal_hook(db.conn.raw(), &kill_points::on_commit, nullptr);
      return {};
    }));
  }
  template <class T>
  T wait(ovist_runtime::Task<T> task) {
    return rt.block_on(std::move(task));
  }
};

// Two volume folders under `root` in the stored PC settings, "A" (record, the library folder)
// and "B" (overflow), their markers written; their ids into `a` and `b`.
inline void mark_two_volumes(World& w, const std::filesystem::path& root, ovist_protocol::VolumeId& a,
                             ovist_protocol::VolumeId& b) {
  namespace pl = ovist_protocol::library;
  for (auto [folder, id, role] : {std::tuple{"A", &a, pl::VolumeRole::record}, std::tuple{"B", &b, pl::VolumeRole::overflow}}) {
    pl::StorageVolume v;
    v.id = *id = ovist_protocol::VolumeId::generate();
    v.path = (root / folder).string();
    v.label = folder;
    v.role = role;
    ovist_runtime::files::PosixFileOps posix;
    ASSERT_TRUE(volumes::write_marker(posix, v.path, v.id));
    auto& list = w.stored.scopes.pc.disk.volumes;
    if (!list) list.emplace();
    list->push_back(v);
  }
  w.stored.scopes.pc.disk.library_dir = (root / "A").string();
  ASSERT_TRUE(w.wait(library::settings::write_scope(*w.lib, w.stored.scopes.pc, ovist_protocol::UnixMillis{1})));
}

// A copy of the data folder `from` at `to` in which every stored path names the copy.
inline void copy_world(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  RawDb raw(to / "library.sqlite3");
  for (const auto& sql : {"UPDATE clips SET file = replace(file, '{0}', '{1}'), thumbnail = replace(thumbnail, '{0}', '{1}')",
                          "UPDATE sessions SET dir = replace(dir, '{0}', '{1}')",
                          "UPDATE segments SET path = replace(path, '{0}', '{1}')",
                          "UPDATE scoped_settings SET value = replace(value, '{0}', '{1}')"})
    EXPECT_EQ(raw.exec(fmt::format(fmt::runtime(sql), from.string(), to.string())), "");
}

// The child's side of a kill test: the recorder's pieces over `data`, an orchestrator state of
// its own (file calls through KillingOps, library commits counted), armed to end at event k;
// `work(world, state, inbox)` then runs, and the process ends with `ran_through` when it returns
// true, `broken` otherwise or when anything throws.
template <class Work>
[[noreturn]] void work_until_killed(const std::filesystem::path& data, int k, Work work, int ran_through, int broken) {
  try {
    World w(data);
    auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(orch::kRequestCapacity);
    orch::Orchestrator state(w.deps(data, std::make_shared<KillingOps>()), std::move(tx));
    state.executor = w.rt.executor();
    w.wait(orch::volume_upkeep::refresh(state));
    w.count_commits();
    kill_points::arm(k);
    ::_exit(work(w, state, rx) ? ran_through : broken);
  } catch (...) {
    ::_exit(broken);
  }
}

// The same with the power cut at the k-th file call or library write instead, or after `work`
// returns when it comes first (the power goes before anything more reaches the disk). The twins
// are installed before the library opens, so the writes of the start-up are taken back too when
// they were never synced. `keep_library`: what the cut does to the library's unsynced writes; `adjust`
// changes what the orchestrator is given.
template <class Work>
[[noreturn]] void work_until_cut(const std::filesystem::path& data, int k, power_cut::Cut cut, Work work, int ran_through,
                                 int broken, power_cut::KeepLibrary keep_library = power_cut::KeepLibrary::none,
                                 std::function<void(orch::OrchestratorDeps&)> adjust = nullptr) {
  try {
    auto& disk = power_cut::Disk::get();
    disk.start(data.string() + ".graves");
    power_cut::vfs::install();
    World w(data, std::make_shared<power_cut::PowerCutOps>());
    w.adjust = std::move(adjust);
    auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(orch::kRequestCapacity);
    orch::Orchestrator state(w.deps(data, std::make_shared<power_cut::PowerCutOps>()), std::move(tx));
    state.executor = w.rt.executor();
    w.wait(orch::volume_upkeep::refresh(state));
    disk.arm(k, cut, 0, keep_library);
    const bool through = work(w, state, rx);
    disk.m.lock();
    disk.cut_now(cut, through ? ran_through : broken);
  } catch (...) {
    ::_exit(broken);
  }
}

// The recorder's start over `data` as the daemon runs it (the library's repair and replay, then
// the orchestrator's recovery: its first answer comes only once that is over), its files through
// `ops`. The media jobs the start queues by itself fail at once: nothing here answers them, and a
// shutdown would wait its whole drain time for them.
inline void start_over(World& w, const std::filesystem::path& data, std::shared_ptr<ovist_runtime::files::FileOps> ops) {
  w.backend->refuse_jobs = true;
  auto [senders, inputs] = orch::make_inputs();
  auto spawned = orch::spawn(w.rt.executor(), w.deps(data, std::move(ops)), std::move(inputs));
  EXPECT_TRUE(w.wait(orch::request(spawned.handle, api::commands::GetStatus{})).has_value());
  w.wait(orch::shutdown(spawned.handle));
  (void)w.wait([](ovist_runtime::JoinHandle<void>* t) -> ovist_runtime::Task<bool> {
    (void)co_await t->join();
    co_return true;
  }(&spawned.task));
}

// A second power cut, at the k-th file call or library write of the start that settles the
// first one (or right after it), doing to the library's unsynced writes what `keep_library` says;
// ends with `ran_through` when the start came first.
[[noreturn]] inline void start_until_cut(const std::filesystem::path& data, int k, power_cut::Cut cut, int ran_through,
                                         int broken, power_cut::KeepLibrary keep_library = power_cut::KeepLibrary::none) {
  try {
    auto& disk = power_cut::Disk::get();
    disk.start(data.string() + ".graves2");
    power_cut::vfs::install();
    disk.arm(k, cut, 0, keep_library);
    World w(data, std::make_shared<power_cut::PowerCutOps>());
    start_over(w, data, std::make_shared<power_cut::PowerCutOps>());
    disk.m.lock();
    disk.cut_now(cut, ran_through);
  } catch (...) {
    ::_exit(broken);
  }
}

// The calls `work(world, state, inbox)` makes through both twins, in this process and without a
// cut, with the statements the library runs noted among them; taken before the library closes,
// whose last checkpoint syncs again. `work` returns whether it ran through.
template <class Work>
std::vector<power_cut::Call> calls_of(const std::filesystem::path& data, Work work) {
  auto& disk = power_cut::Disk::get();
  disk.start(data.string() + ".graves");
  power_cut::vfs::install();
  std::vector<power_cut::Call> calls;
  {
    World w(data);
    auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(orch::kRequestCapacity);
    orch::Orchestrator state(w.deps(data, std::make_shared<power_cut::PowerCutOps>()), std::move(tx));
    state.executor = w.rt.executor();
    w.wait(orch::volume_upkeep::refresh(state));
    (void)w.wait(w.lib->call([](library::Db& db) -> library::LibraryResult<void> {
      sqlite3_trace_v2(db.conn.raw(), SQLITE_TRACE_STMT, &power_cut::note_statement, nullptr);
      return {};
    }));
    disk.clear_calls();
    EXPECT_TRUE(work(w, state, rx)) << "the work ran through";
    calls = disk.calls();
  }
  power_cut::vfs::uninstall();
  return calls;
}

// Of a whole move's calls: the library's switch (the statement that begins with `switch_sql`) is
// committed, its frames written to the write-ahead log and synced before the first removal of a
// path the old copy holds (`old` tells), and the log is synced at least `syncs` times in all (the
// library syncs every commit but the few it says need not be).
inline void expect_switch_synced_before_loss(const std::vector<power_cut::Call>& calls, const std::filesystem::path& data,
                                             std::string_view switch_sql, const std::function<bool(const std::string&)>& old,
                                             std::ptrdiff_t syncs) {
  using C = power_cut::Call;
  const auto wal = (data / "library.sqlite3-wal").string();
  auto find = [&](std::size_t from, const std::function<bool(const C&)>& pred) {
    for (std::size_t i = from; i < calls.size(); ++i)
      if (pred(calls[i])) return i;
    return calls.size();
  };
  const auto wal_sync = [&](const C& c) { return c.kind == C::db_sync && c.path == wal; };
  const auto switch_at = find(0, [&](const C& c) { return c.kind == C::statement && c.path.starts_with(switch_sql); });
  ASSERT_LT(switch_at, calls.size()) << "the switch ran";
  const auto commit_at = find(switch_at, [](const C& c) { return c.kind == C::statement && c.path == "COMMIT"; });
  const auto frames_at = find(commit_at, [&](const C& c) { return c.kind == C::db_write && c.path == wal; });
  const auto synced_at = find(frames_at, wal_sync);
  const auto first_loss =
      find(0, [&](const C& c) { return (c.kind == C::remove || c.kind == C::remove_folder) && old(c.path); });
  ASSERT_LT(first_loss, calls.size()) << "the old copy went";
  EXPECT_LT(commit_at, frames_at);
  EXPECT_LT(frames_at, synced_at) << "the switch's frames are written, then synced";
  EXPECT_LT(synced_at, first_loss) << "before the old copy loses anything";
  EXPECT_GE(std::count_if(calls.begin(), calls.end(), wal_sync), syncs);
}

// Where each thread of the child `child` waits, printed for the failure that follows: its
// kernel wait and system call from /proc, then every thread's stack as gdb reads it (under a
// deadline of its own, so a debugger that cannot attach holds up nothing). The child is not
// reaped yet, so its pid is still its own.
inline void print_where_child_waits(const ovist_runtime::testing::PinnedProcess& child) {
  const pid_t pid = child.pid();
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    const auto line = [&](const char* name) {
      std::string text;
      if (FILE* f = std::fopen((task.path() / name).c_str(), "re")) {
        char buf[256];
        if (std::fgets(buf, sizeof buf, f)) text = buf;
        std::fclose(f);
      }
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    };
    fmt::print(stderr, "child {} thread {} ({}): waits in {}, syscall {}\n", pid, task.path().filename().string(),
               line("comm"), line("wchan"), line("syscall"));
  }
  std::fflush(stderr);
  // The program through /proc: it still reads there when the binary was built again meanwhile.
  const auto command = fmt::format(
      "timeout -k 5 60 gdb -nx -q -batch -ex 'set pagination off' -ex 'thread apply all bt' /proc/{0}/exe {0} </dev/null 2>&1",
      pid);
  FILE* gdb = ::popen(command.c_str(), "r");
  if (!gdb) {
    fmt::print(stderr, "child {}: no stacks, gdb could not be started\n", pid);
    return;
  }
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, gdb)) > 0;) std::fwrite(buf, 1, n, stderr);
  const int status = ::pclose(gdb);
  if (status != 0)
    fmt::print(stderr, "child {}: gdb ended with {} {}\n", pid, WIFEXITED(status) ? "exit code" : "wait status",
               WIFEXITED(status) ? WEXITSTATUS(status) : status);
  std::fflush(stderr);
}

using ovist_runtime::testing::alone_within;
using ovist_runtime::testing::own_threads;

// Forks a child that runs `child` (which ends the process itself), once this process runs no
// other thread; its exit code, -1 when it was killed by a signal or had not ended within `limit`
// (then where its threads wait is printed), or when other threads stayed 30 s (no child then).
inline int run_until_killed(const std::function<void()>& child, std::chrono::seconds limit = std::chrono::seconds(60)) {
  if (!alone_within(std::chrono::seconds(30))) {
    ADD_FAILURE() << "threads still run beside the test's after 30 s, so no child is forked:"
                  << ovist_runtime::testing::own_threads_line();
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    child();
    ::_exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "no child could be forked: " << std::strerror(errno);
    return -1;
  }
  auto pinned = ovist_runtime::testing::PinnedProcess::forked(pid);
  if (!pinned) {
    // Nothing to judge it by: it is stopped and reaped by its pid, which no reap freed yet.
    ADD_FAILURE() << "no pidfd for the child " << pid << ": " << std::strerror(errno);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return -1;
  }
  if (!pinned->ends_within(limit)) {
    print_where_child_waits(*pinned);
    (void)pinned->signal(SIGKILL);
    (void)pinned->reap();
    return -1;
  }
  const auto ended = pinned->reap();
  return ended && ended->si_code == CLD_EXITED ? ended->si_status : -1;
}

}  // namespace ovist_recorder::testing
