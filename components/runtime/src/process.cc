// Child processes: posix_spawn with its file actions, the pipes over Asio's descriptors, and
// the pidfd that tells when the child has exited.
#include "runtime/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <system_error>
#include <vector>

#include "runtime/select.h"
#include "runtime/task.h"
#include "runtime/time.h"

// Starts a program with stdin and stdout on pipes and stderr on /dev/null, and looks after it
// until it is reaped. Child::spawn wraps the parent's pipe ends in a PipeWriter and a PipeReader,
// which the caller takes out of the Child to talk to the program. The pidfd lets wait_for sleep on
// the event loop until the exit; wait_for and kill both go through try_reap, and pid_ turns -1
// after the reap, so a recycled pid is never waited for or signalled.
extern char** environ;

namespace ovist_runtime::process {
namespace {

std::string system_text(int err) { return std::system_category().message(err); }

// Both ends of a pipe, closed when dropped unless released.
struct PipeFds {
  int read = -1;
  int write = -1;
  ~PipeFds() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int release_read() { return std::exchange(read, -1); }
  int release_write() { return std::exchange(write, -1); }
};

int open_pipe(PipeFds& fds) {
  int ends[2];
  // O_CLOEXEC keeps both ends out of other programs started meanwhile; the copies that dup2 makes
  // in the child do not carry the flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  fds.read = ends[0];
  fds.write = ends[1];
  return 0;
}

// posix_spawn's two records, destroyed whatever happens.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

// Completes when all the bytes are written or an error ends it. Only a view is held, so the
// caller's bytes must outlive the task.
Task<std::expected<void, std::string>> PipeWriter::write_all(std::string_view bytes) {
  if (!fd_.is_open()) co_return std::unexpected(system_text(EBADF));
  auto written = co_await asio::async_write(fd_, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  if (const auto& ec = std::get<0>(written)) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

void PipeWriter::close() {
  boost::system::error_code ec;
  fd_.close(ec);
}

// Bytes read past a newline stay in pending_ for the next call. max_bytes leaves out the newline:
// with 5, "hello" and its newline pass (lf is 5), while a sixth character before the newline
// fails. After too_long pending_ is kept, so another call with the same limit fails again.
Task<std::expected<Line, std::variant<ReadLineError, std::string>>> PipeReader::read_line(std::size_t max_bytes) {
  using Failure = std::variant<ReadLineError, std::string>;
  char piece[8192];
  std::size_t searched = 0;
  for (;;) {
    const auto lf = pending_.find('\n', searched);
    if (lf != std::string::npos) {
      if (lf > max_bytes) co_return std::unexpected(Failure(ReadLineError::too_long));
      Line line{pending_.substr(0, lf + 1), false};
      pending_.erase(0, lf + 1);
      co_return line;
    }
    if (pending_.size() > max_bytes) co_return std::unexpected(Failure(ReadLineError::too_long));
    // What is buffered holds no newline, so the next search starts at the bytes about to arrive.
    searched = pending_.size();
    if (!fd_.is_open()) co_return std::unexpected(Failure(system_text(EBADF)));
    auto got = co_await fd_.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
    const auto ec = std::get<0>(got);
    if (ec == asio::error::eof) {
      Line line{std::move(pending_), true};
      pending_.clear();
      co_return line;
    }
    if (ec) co_return std::unexpected(Failure(ec.message()));
    pending_.append(piece, std::get<1>(got));
  }
}

void PipeReader::close() {
  boost::system::error_code ec;
  fd_.close(ec);
}

std::expected<Child, std::string> Child::spawn(const Executor& ex, const std::filesystem::path& program,
                                               std::span<const std::string> args) {
  PipeFds in;
  PipeFds out;
  if (int err = open_pipe(in)) return std::unexpected(system_text(err));
  if (int err = open_pipe(out)) return std::unexpected(system_text(err));

  SpawnSetup setup;
  // File actions run in the order added: the pipe ends must be duplicated onto 0 and 1 before
  // closefrom closes everything from 3 up.
  posix_spawn_file_actions_adddup2(&setup.actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored SIGPIPE and a signal mask survive exec, so both are reset for the child.
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (int err = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ))
    return std::unexpected(system_text(err));

  const int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) {
    // Saved first, since kill and waitpid may overwrite errno.
    const int err = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(system_text(err));
  }
  ::close(in.release_read());
  ::close(out.release_write());
  const Executor base = detail::base_executor(ex);
  // The child's ends were closed just above: with out.write still open here, the reader would see
  // no end of file after the child exits.
  return Child(pid, asio::posix::stream_descriptor(base, pidfd),
               PipeWriter(asio::posix::stream_descriptor(base, in.release_write())),
               PipeReader(asio::posix::stream_descriptor(base, out.release_read())));
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)) {}

// The child held so far is killed and reaped first, since overwriting pid_ would lose track of it.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    kill();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::move(o.pidfd_);
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
  }
  return *this;
}

// A moved-from optional still holds a value, so exchange empties the member and a second take
// returns nothing.
std::optional<PipeWriter> Child::take_stdin() { return std::exchange(stdin_, std::nullopt); }
std::optional<PipeReader> Child::take_stdout() { return std::exchange(stdout_, std::nullopt); }

bool Child::try_reap(int* status) {
  if (pid_ <= 0) return true;
  int got = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &got, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // Reaped now, or (ECHILD) by nobody else but already gone: either way nothing is left.
  if (status) *status = got;
  pid_ = -1;
  boost::system::error_code ec;
  pidfd_.close(ec);
  return true;
}

// The status is waitpid's raw one, to be read with WIFEXITED and the like: exit(3) arrives as 768.
// On a timeout the child keeps running and can be waited for again.
Task<std::optional<int>> Child::wait_for(std::chrono::steady_clock::duration timeout) {
  int status = 0;
  if (try_reap(&status)) co_return status;
  auto exited = [](asio::posix::stream_descriptor& fd) -> Task<void> {
    (void)co_await fd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
  };
  (void)co_await ovist_runtime::select(exited(pidfd_), time::sleep(timeout));
  // Whichever came first, the child may have exited by now.
  if (try_reap(&status)) co_return status;
  co_return std::nullopt;
}

// Blocks the calling thread until the child is gone. The pid cannot be reused before waitpid reaps
// it, so the fallback to a plain kill reaches the right process.
void Child::kill() {
  if (pid_ <= 0) return;
  if (try_reap(nullptr)) return;
  if (::pidfd_send_signal(pidfd_.native_handle(), SIGKILL, nullptr, 0) != 0) ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  boost::system::error_code ec;
  pidfd_.close(ec);
}

bool on_runtime_thread(const Executor& ex) {
  const Executor base = detail::base_executor(ex);
  // Null when the executor is not an io_context's, which counts as not being on the thread.
  const auto* io = base.target<asio::io_context::executor_type>();
  return io && io->running_in_this_thread();
}

}  // namespace ovist_runtime::process
