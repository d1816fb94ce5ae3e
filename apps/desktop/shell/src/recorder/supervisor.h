// The recorder supervisor: finds ovist-recorder, starts it as a child with its output in the
// log, waits until it answers, reports why when it doesn't, and stops it at exit. The child's
// standard input is its life line: it ends when this process ends, however it ends. Started
// only when a caller asks; never restarted on its own. Every operation blocks: call from plain
// threads or the blocking pool (stop also from the exit hook).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "recorder/connection.h"

namespace ovist_desktop::recorder {

struct SupervisorTimes {
  std::chrono::milliseconds ready{45'000};
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds stop{15'000};
  std::chrono::milliseconds stop_poll{100};
  // How long a recorder that answered before may go without answering before a wait gives up.
  std::chrono::milliseconds reply{10'000};
};

// OVIST_RECORDER_BIN as it stands, else ovist-recorder beside this program.
std::expected<std::filesystem::path, std::string> recorder_exe();
std::vector<std::string> dev_args(BuildKind kind, const std::filesystem::path& data_dir);

// "exit code: {}" or "killed by signal {} ({})" of a wait status.
std::string exit_status_text(int status);
// The last 2048 bytes of the log, decoded and trimmed; empty when it can't be read.
std::string log_tail(const std::filesystem::path& log);

class Supervisor {
 public:
  Supervisor(std::filesystem::path data_dir, BuildKind kind, SupervisorTimes times = {})
      : data_dir_(std::move(data_dir)), kind_(kind), times_(times) {}
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  BuildKind kind() const { return kind_; }
  std::filesystem::path log_path() const { return data_dir_ / "logs" / "recorder.log"; }

  // Starts the recorder unless our child still runs or a recorder of this user already answers
  // at daemon.json's port. Holds the slot's lock throughout, so two callers start one recorder.
  // The log of the last recorder that answered (or of the app's run before) is kept as
  // recorder.1.log until another start answers; a start that never answered leaves its log to
  // the next one.
  std::expected<void, std::string> ensure_running();
  // Up to 45 s in 200 ms steps until the recorder answers. A child that ended fails every
  // waiter with the stopped-recorder text until the next start; one that answered before and
  // now doesn't (stopped, or hung) fails it after the reply deadline, saying so.
  std::expected<void, std::string> wait_ready();
  // ensure_running, then wait_ready, one at a time however many pages ask: a caller that asks
  // while another's start is under way takes that start's outcome rather than starting again.
  std::expected<void, std::string> start();
  // Closes the child's input, waits up to 15 s, then kills it. Waiters give up at once, and no
  // recorder starts afterwards.
  void stop();
  // Undoes stop(): the recorder may start again (an update that couldn't install).
  void resume();

  // The child's process id while one is held (tests).
  std::optional<pid_t> child_pid();

 private:
  struct Child {
    pid_t pid = -1;
    int input = -1;  // write end of its standard input
    bool answered = false;
  };
  // Notes that the recorder answered: our child's start succeeded. The lock is held.
  void note_answered();
  // Reaps a child that ended and records why; the lock is held.
  void check_exited();

  std::filesystem::path data_dir_;
  BuildKind kind_;
  SupervisorTimes times_;
  std::mutex lock_;
  std::optional<Child> child_;
  std::optional<std::string> stopped_;  // the stopped-recorder text of the last child
  bool closing_ = false;                // stop() was called: the app is ending
  bool rotate_log_ = true;              // the next start keeps the log it finds as recorder.1.log
  std::mutex start_lock_;               // held by the one start() under way
  std::atomic<std::uint64_t> starts_{0};
  std::expected<void, std::string> last_start_;  // the outcome of the last start(); start_lock_
};

}  // namespace ovist_desktop::recorder
