// The recorder supervisor: finds ovist-recorder, starts it as a child with its output in the
// log, waits until it answers, reports why when it doesn't, replaces one that answered and then
// stays silent, and stops it at exit. The child's standard input is its life line: it ends when
// this process ends, however it ends. Started only when a caller asks; no thread watches it: a
// hung recorder is found by the waits the page's reconnects start. Every operation blocks: call
// from plain threads or the blocking pool (stop also from the exit hook).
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
  // How long our recorder that answered before may stay silent to a wait's health checks before
  // the wait ends it and starts a fresh one.
  std::chrono::milliseconds hung{30'000};
  // How long a hung recorder has to end after SIGTERM before SIGKILL.
  std::chrono::milliseconds term{5'000};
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
  // waiter with the stopped-recorder text until the next start. Our child that answered before
  // and now doesn't (stopped, or hung) is waited for until it has been silent for `hung`: then it
  // is ended (SIGTERM, SIGKILL after `term`), its log kept as recorder.1.log with a line saying
  // why, and a fresh one started and waited for as any start is.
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
    // Since when the waits' health checks of a child that answered before have all failed.
    std::optional<std::chrono::steady_clock::time_point> silent_since;
  };
  // ensure_running with the lock held.
  std::expected<void, std::string> start_locked();
  // Ends the held child, which answered once and has been silent for `hung`, and starts a fresh
  // one; the lock is held throughout, so no other start meets the hung one's leftovers.
  std::expected<void, std::string> replace_hung();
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
