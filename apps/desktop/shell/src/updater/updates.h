// `Updates`, the shell's one updater state: the configuration settled at start-up, the state
// the pages see (every change sent to every window as `update`), and what was found or
// downloaded. A check or download runs on the blocking pool, one at a time: a request while one
// runs is answered with its state and asks nothing, so no result lands after a newer one. Two
// short locks, never held together. The package stays in memory until it is installed on
// restart or at quit. At quit a check or download still running is abandoned: the process ends
// without waiting for the network. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recorder/supervisor.h"
#include "updater/config.h"
#include "updater/feed.h"
#include "updater/minisign.h"
#include "updater/platform/installer.h"
#include "updater/update_state.h"
#include "updater/version.h"

namespace ovist_desktop::updater {

inline constexpr std::string_view kNoDownloadedUpdate = "no update is downloaded";

// What an install needs of this process.
struct Process {
  std::optional<platform::InstallFolder> folder;  // none: this copy can't update itself
  std::vector<std::string> args;                  // the running copy's arguments, for the relaunch
  std::function<void()> before_exit;              // the framework's clean-up
  std::function<void()> end;                      // ends the process with status 0; by default _Exit(0)
};

class Updates {
 public:
  using Emit = std::function<void(const std::string& state_json)>;  // to every window
  using Say = std::function<void(std::string_view line)>;           // a line for standard error (ready)
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Without an install folder a valid configuration still leaves this copy `unavailable`.
  Updates(std::expected<UpdateConfig, std::string> config, Version running, Process process, Emit emit, Say say = {},
          Clock clock = [] { return std::chrono::system_clock::now(); });
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  UpdateState current() const;
  // Replaces the state, then sends it to every window; returns it.
  UpdateState set(UpdateState state);

  // check_for_updates and download_update: the state set last, or the unchanged one (as it is
  // while another check or download runs). Blocking.
  UpdateState check(bool download, UpdateChannel channel);
  UpdateState download();

  // Installs the downloaded package: stops the recorder (when given), unpacks, switches
  // `current`, relaunches if asked and ends the process. Returns only on failure (or when a
  // test's `end` returns), after setting `failed` and starting the recorder it stopped again.
  std::expected<void, std::string> install(recorder::Supervisor* supervisor, bool relaunch);

  // The application's exit: a running check or download is abandoned and no other starts, the
  // recorder stops, and a downloaded package installs, nothing restarts. A download that ended
  // whole before it was abandoned is checked and counts as downloaded; one cut short leaves
  // nothing to install.
  void on_exit(recorder::Supervisor* supervisor);
  // The first step of on_exit alone: the running check or download gives up, and none starts.
  void abandon();

  // How long the exit waits for an abandoned check or download to end (it gives up within about
  // a second, or at once between its steps).
  static constexpr std::chrono::seconds kAbandonLimit{10};

 private:
  struct Found {
    Release release;
  };
  struct Downloaded {
    Release release;
    std::string package;
  };
  using Pending = std::variant<std::monostate, Found, Downloaded>;
  class Job;

  // Sends a state already set to every window.
  UpdateState announce(UpdateState state);
  UpdateState fetch(Release release, const PublicKey& key);
  // What the running job's requests poll: whether the exit abandoned them.
  std::function<bool()> cancelled() const;
  // The package's signature, and that it names this release for this machine, newer than this copy.
  std::expected<void, std::string> check_package(std::string_view package, const Release& release, const PublicKey& key) const;
  std::expected<void, std::string> fail_install(std::string error, recorder::Supervisor* stopped);

  std::expected<UpdateConfig, std::string> config_;
  const Version running_;
  Process process_;
  Emit emit_;
  Say say_;
  Clock clock_;
  mutable std::mutex state_lock_;
  UpdateState state_;  // state_lock_
  bool job_ = false;   // state_lock_: a check or download runs
  std::condition_variable job_ended_;  // with state_lock_
  // The application exits: no job starts, and the running one's requests give up. Set under
  // state_lock_, read without it by the requests' polls.
  std::atomic<bool> abandoned_{false};
  std::mutex pending_lock_;
  Pending pending_;  // pending_lock_
};

}  // namespace ovist_desktop::updater
