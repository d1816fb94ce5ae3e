// Child processes that talk over pipes: started with posix_spawn, standard input and output as
// close-on-exec pipes read and written asynchronously, standard error to /dev/null, and exit
// waits with a deadline through a pidfd. Shaped by the Steam ticket helper, which the account
// link runs once per ticket and must never leave running or unreaped.
#pragma once

#include "runtime/waiter.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ovist_runtime::process {

// The write end of a child's standard input. Move-only; one task at a time.
class PipeWriter {
 public:
  explicit PipeWriter(asio::posix::stream_descriptor fd) : fd_(std::move(fd)) {}
  // Writes every byte; the system's text on failure. Cancellable.
  Task<std::expected<void, std::string>> write_all(std::string_view bytes);
  // The child sees the end of its input once no other end is open.
  void close();
  bool is_open() const { return fd_.is_open(); }

 private:
  asio::posix::stream_descriptor fd_;
};

// A line read from a pipe: the bytes up to and including the first line feed, or up to the end
// of output. `ended` is set when the output ended before a line feed.
struct Line {
  std::string bytes;
  bool ended = false;
};

enum class ReadLineError { too_long };

// The read end of a child's standard output. Move-only; one task at a time.
class PipeReader {
 public:
  explicit PipeReader(asio::posix::stream_descriptor fd) : fd_(std::move(fd)) {}
  // Reads in pieces of 8 KiB until a line feed or the end of output; a line of more than
  // `max_bytes` ends the read as `too_long` (nothing more is read), a failed read with the
  // system's text. Cancellable: what was read is kept for the next call.
  Task<std::expected<Line, std::variant<ReadLineError, std::string>>> read_line(std::size_t max_bytes);
  void close();

 private:
  asio::posix::stream_descriptor fd_;
  std::string pending_;
};

// A started child. Dropping it while the child may still run kills it (SIGKILL) and reaps it,
// so no child outlives its handle and none is left a zombie. Move-only; one task at a time.
class Child {
 public:
  // Starts `program` with `args` after its name, the environment and working directory of this
  // process, standard input and output as pipes and standard error on /dev/null; no other
  // descriptor of this process is inherited, and SIGPIPE has its default action in the child.
  // The system's text ("No such file or directory") when it cannot start.
  static std::expected<Child, std::string> spawn(const Executor& ex, const std::filesystem::path& program,
                                                 std::span<const std::string> args = {});

  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { kill(); }

  int pid() const { return pid_; }
  // Each end once; none when already taken.
  std::optional<PipeWriter> take_stdin();
  std::optional<PipeReader> take_stdout();

  // Waits at most `timeout` for the child to exit and reaps it: its wait status (as waitpid
  // gives it), or none when the time passed first. Cancellable.
  Task<std::optional<int>> wait_for(std::chrono::steady_clock::duration timeout);
  // Kills the child unless it was reaped, then reaps it. Any time; idempotent.
  void kill();
  bool reaped() const { return pid_ <= 0; }

 private:
  Child(int pid, asio::posix::stream_descriptor pidfd, std::optional<PipeWriter> in, std::optional<PipeReader> out)
      : pid_(pid), pidfd_(std::move(pidfd)), stdin_(std::move(in)), stdout_(std::move(out)) {}
  // Reaps a child that has exited; false while it still runs.
  bool try_reap(int* status);

  int pid_ = -1;
  asio::posix::stream_descriptor pidfd_;
  std::optional<PipeWriter> stdin_;
  std::optional<PipeReader> stdout_;
};

// Whether the calling thread runs the io_context behind `ex` (a task's thread, not a thread of
// the blocking pool or the program's main).
bool on_runtime_thread(const Executor& ex);

}  // namespace ovist_runtime::process
