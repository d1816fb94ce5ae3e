// Starting, watching and stopping the recorder process.
#include "recorder/supervisor.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "process/spawn_attributes.h"
#include "recorder/probe.h"
#include "protocol/text/utf8.h"
#include "runtime/files/private_folder.h"
#include "runtime/files/read_file.h"

extern char** environ;

namespace ovist_desktop::recorder {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kClosing = "the app is closing";

// The data directory as the recorder will want it: made 0700 whatever the umask, a folder a
// `umask 002` system left writable by the user's own private group made 0700 (said on standard
// error), any other write access of others refused with the recorder's own text.
std::expected<void, std::string> private_data_dir(const fs::path& data_dir) {
  namespace files = ovist_runtime::files;
  files::PosixFileOps ops;
  if (auto made = files::create_private_folder(ops, data_dir); !made)
    return std::unexpected(fmt::format("couldn't create {}: {}", data_dir.string(), made.error().message));
  auto checked = files::make_folder_private(ops, data_dir);
  if (!checked) return std::unexpected(checked.error().message);
  if (*checked)
    std::fprintf(stderr, "the data directory %s was writable by the user's own group (%04o); made it 0700\n",
                 data_dir.c_str(), static_cast<unsigned>(**checked));
  return {};
}
}  // namespace

std::expected<fs::path, std::string> recorder_exe() {
  if (const char* bin = std::getenv("OVIST_RECORDER_BIN")) return fs::path(bin);
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("couldn't locate the app: {}", ec.message()));
  const fs::path exe = self.parent_path() / "ovist-recorder";
  if (!fs::is_regular_file(exe, ec)) return std::unexpected(fmt::format("the recorder isn't running and {} is missing", exe.string()));
  return exe;
}

std::vector<std::string> dev_args(BuildKind kind, const fs::path& data_dir) {
  if (kind == BuildKind::release) return {};
  return {"--port", std::to_string(kDevelopmentPort), "--library-dir", (data_dir / "Library").string()};
}

std::string exit_status_text(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = sigabbrev_np(sig);
    return fmt::format("killed by signal {} ({})", sig, abbrev ? fmt::format("SIG{}", abbrev) : std::string("unknown"));
  }
  return fmt::format("exit code: {}", WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

std::string log_tail(const fs::path& log) {
  // A FIFO or link in place of the log is refused, never waited on, and no more than the tail is
  // read however far the file grows meanwhile.
  auto tail = ovist_runtime::files::read_regular_file_tail(log, {.max_bytes = 2048});
  if (!tail) return {};
  return std::string(ovist_protocol::text::trim_white_space(ovist_protocol::text::lossy_utf8(tail->bytes)));
}

Supervisor::~Supervisor() {
  std::lock_guard guard(lock_);
  if (child_ && child_->input >= 0) close(child_->input);
}

void Supervisor::check_exited() {
  if (!child_) return;
  int status = 0;
  const pid_t r = waitpid(child_->pid, &status, WNOHANG);
  if (r == 0) return;  // still running
  if (child_->input >= 0) close(child_->input);
  child_.reset();
  if (r == -1) return;  // the question failed: the slot empties, nothing to report
  stopped_ = fmt::format("the recorder stopped ({}). End of {}:\n{}", exit_status_text(status), log_path().string(), log_tail(log_path()));
}

void Supervisor::note_answered() {
  if (!child_) return;
  child_->silent_since.reset();
  if (child_->answered) return;
  child_->answered = true;
  rotate_log_ = true;
}

std::optional<pid_t> Supervisor::child_pid() {
  std::lock_guard guard(lock_);
  if (!child_) return std::nullopt;
  return child_->pid;
}

std::expected<void, std::string> Supervisor::ensure_running() {
  std::lock_guard guard(lock_);
  return start_locked();
}

std::expected<void, std::string> Supervisor::start_locked() {
  if (closing_) return std::unexpected(std::string(kClosing));
  check_exited();
  if (child_) return {};
  if (probe(data_dir_).answered) {
    rotate_log_ = true;
    return {};
  }
  auto exe = recorder_exe();
  if (!exe) return std::unexpected(exe.error());

  if (auto ok = private_data_dir(data_dir_); !ok) return std::unexpected(ok.error());
  const fs::path logs = data_dir_ / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return std::unexpected(fmt::format("couldn't create {}: {}", logs.string(), ec.message()));
  const fs::path log = log_path();
  // The log of a recorder that ran is kept beside until a start answers again, however many
  // starts fail meanwhile (each failed start's log gives way to the next one's).
  if (rotate_log_) fs::rename(log, logs / "recorder.1.log", ec);  // an older one is replaced; errors don't matter
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) return std::unexpected(fmt::format("couldn't create {}: {}", log.string(), system_error(errno)));

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int err = errno;
    close(log_fd);
    return std::unexpected(fmt::format("couldn't open the recorder log: {}", system_error(err)));
  }

  std::vector<std::string> args{exe->string(), "--data-dir", data_dir_.string(), "run", "--supervised"};
  for (auto& a : dev_args(kind_, data_dir_)) args.push_back(std::move(a));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "NO_COLOR=", 9) != 0) env_store.emplace_back(*e);
  env_store.emplace_back("NO_COLOR=1");
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const process::SpawnAttributes attr;
  pid_t pid = -1;
  const int err = posix_spawn(&pid, args[0].c_str(), &actions, attr.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  close(log_fd);
  if (err != 0) {
    close(pipe_fds[1]);
    return std::unexpected(fmt::format("couldn't start {}: {}", args[0], system_error(err)));
  }
  child_ = Child{pid, pipe_fds[1], false, std::nullopt};
  stopped_.reset();
  rotate_log_ = false;
  return {};
}

std::expected<void, std::string> Supervisor::replace_hung() {
  const Child hung = *std::exchange(child_, std::nullopt);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(times_.hung).count();
  // A stopped process keeps SIGTERM pending, and a hung one may never act on it.
  ::kill(hung.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + times_.term;
  int status = 0;
  pid_t r = 0;
  while ((r = waitpid(hung.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(times_.stop_poll);
  const bool killed = r == 0;
  if (killed) {
    ::kill(hung.pid, SIGKILL);
    waitpid(hung.pid, &status, 0);
  }
  if (hung.input >= 0) close(hung.input);
  // Said at the end of its log, which the fresh start keeps as recorder.1.log.
  const std::string note = fmt::format("halvane: the recorder (pid {}) didn't answer for {} s; ended it with {}\n", hung.pid, seconds,
                                       killed ? fmt::format("SIGKILL, {} s after SIGTERM", std::chrono::duration_cast<std::chrono::seconds>(times_.term).count())
                                              : std::string("SIGTERM"));
  if (const int fd = open(log_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); fd >= 0) {
    [[maybe_unused]] const auto written = write(fd, note.data(), note.size());
    close(fd);
  }
  std::fputs(note.c_str(), stderr);
  rotate_log_ = true;
  return start_locked();
}

std::expected<void, std::string> Supervisor::wait_ready() {
  auto since = std::chrono::steady_clock::now();
  const auto answered = [this] {
    if (!probe(data_dir_).answered) return false;
    std::lock_guard guard(lock_);
    note_answered();
    return true;
  };
  if (answered()) return {};
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (closing_) return std::unexpected(std::string(kClosing));
      check_exited();
      if (!child_ && stopped_) return std::unexpected(*stopped_);
      const auto now = std::chrono::steady_clock::now();
      if (child_ && child_->answered) {
        // Ours answered once and is still there: stopped or hung. It has the hung deadline, not
        // the start-up one; then a fresh one has the start-up wait anew.
        if (!child_->silent_since) child_->silent_since = now;
        if (now - *child_->silent_since >= times_.hung) {
          if (auto fresh = replace_hung(); !fresh) return fresh;
          since = std::chrono::steady_clock::now();
        }
      } else if (now - since >= times_.ready) {
        return std::unexpected(fmt::format("the recorder didn't start within {} s; see {}",
                                           std::chrono::duration_cast<std::chrono::seconds>(times_.ready).count(), log_path().string()));
      }
    }
    std::this_thread::sleep_for(times_.poll);
    if (answered()) return {};
  }
}

std::expected<void, std::string> Supervisor::start() {
  const std::uint64_t asked = starts_.load();
  std::lock_guard one_start(start_lock_);
  // Another caller's start ran while this one waited for its turn: its outcome is this one's.
  if (starts_.load() != asked) return last_start_;
  auto outcome = ensure_running();
  if (outcome) outcome = wait_ready();
  last_start_ = outcome;
  starts_.fetch_add(1);
  return outcome;
}

void Supervisor::resume() {
  std::lock_guard guard(lock_);
  closing_ = false;
}

void Supervisor::stop() {
  std::optional<Child> child;
  {
    std::lock_guard guard(lock_);
    closing_ = true;
    child = std::exchange(child_, std::nullopt);
  }
  if (!child) return;
  if (child->input >= 0) close(child->input);
  const auto deadline = std::chrono::steady_clock::now() + times_.stop;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = waitpid(child->pid, &status, WNOHANG);
    if (r != 0) return;  // ended, or the question failed
    std::this_thread::sleep_for(times_.stop_poll);
  }
  kill(child->pid, SIGKILL);
  waitpid(child->pid, &status, 0);
}

}  // namespace ovist_desktop::recorder
