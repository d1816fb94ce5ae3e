// The updater's flows: creation, check, download, install and the exit hook.
#include "updater/updates.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "updater/minisign.h"
#include "updater/signed_release.h"

namespace ovist_desktop::updater {

Updates::Updates(std::expected<UpdateConfig, std::string> config, Version running, Process process, Emit emit, Say say, Clock clock)
    : config_(std::move(config)), running_(std::move(running)), process_(std::move(process)), emit_(std::move(emit)), say_(std::move(say)),
      clock_(std::move(clock)) {
  if (config_ && !process_.folder) config_ = std::unexpected(std::string(kNotInstalled));
  if (!process_.end)
    process_.end = [] {
      std::fflush(nullptr);
      std::_Exit(0);
    };
  state_ = config_ ? UpdateState(UpdateState::Idle{}) : UpdateState(UpdateState::Unavailable{config_.error()});
}

UpdateState Updates::current() const {
  std::lock_guard guard(state_lock_);
  return state_;
}

// The one check or download running, from its start under the state lock until its last state
// is sent.
class Updates::Job {
 public:
  explicit Job(Updates& updates) : updates_(updates) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {
    {
      std::lock_guard guard(updates_.state_lock_);
      updates_.job_ = false;
    }
    updates_.job_ended_.notify_all();
  }

 private:
  Updates& updates_;
};

UpdateState Updates::set(UpdateState state) {
  {
    std::lock_guard guard(state_lock_);
    state_ = state;
  }
  return announce(std::move(state));
}

UpdateState Updates::announce(UpdateState state) {
  if (const auto* r = state.get<UpdateState::Ready>(); r && say_)
    say_(fmt::format("Halvane {} is downloaded; it installs when Halvane restarts or quits", r->version));
  if (emit_) emit_(json::to_json(state));
  return state;
}

UpdateState Updates::check(bool download, UpdateChannel channel) {
  if (!config_) return current();
  // Whether a check may start and its `checking` are one step under the lock, so that of two
  // requests at once only one goes on.
  {
    std::lock_guard guard(state_lock_);
    if (abandoned_ || job_ || state_.is<UpdateState::Checking>() || state_.is<UpdateState::Downloading>() || state_.is<UpdateState::Ready>())
      return state_;
    job_ = true;
    state_ = UpdateState::Checking{};
  }
  const Job job(*this);
  announce(UpdateState::Checking{});

  // The updater is built afresh for each check, for the channel asked.
  const std::string& feed = config_->feed(channel);
  if (auto https = https_feed(feed); !https) return set(UpdateState::Failed{https.error()});
  auto key = read_public_key(config_->key);
  if (!key) return set(UpdateState::Failed{key.error()});

  auto found = ask_feed(feed, running_, cancelled());
  if (abandoned_) return current();  // the application exits: nobody is left to tell
  if (!found) return set(UpdateState::Failed{found.error()});
  if (!*found) return set(UpdateState::UpToDate{checked_at(clock_())});
  (*found)->channel = channel;
  if (!download) {
    const std::string version = (*found)->version.text();
    {
      std::lock_guard guard(pending_lock_);
      pending_ = Found{std::move(**found)};
    }
    return set(UpdateState::Available{version});
  }
  // Straight on to the download: the release stays with this task until it ends.
  return fetch(std::move(**found), *key);
}

UpdateState Updates::download() {
  // Not beside a check: the release it finds would replace the package downloaded meanwhile.
  {
    std::lock_guard guard(state_lock_);
    if (abandoned_ || job_) return state_;
    job_ = true;
  }
  const Job job(*this);
  std::optional<Release> release;
  {
    std::lock_guard guard(pending_lock_);
    if (auto* found = std::get_if<Found>(&pending_)) {
      release = std::move(found->release);
      pending_ = std::monostate{};
    }
  }
  if (!release) return current();
  auto key = read_public_key(config_->key);  // a release was found, so the configuration holds
  if (!key) {
    {
      std::lock_guard guard(pending_lock_);
      pending_ = Found{std::move(*release)};
    }
    return set(UpdateState::Failed{key.error()});
  }
  return fetch(std::move(*release), *key);
}

std::function<bool()> Updates::cancelled() const {
  return [this] { return abandoned_.load(); };
}

UpdateState Updates::fetch(Release release, const PublicKey& key) {
  const std::string version = release.version.text();
  if (abandoned_) {
    std::lock_guard guard(pending_lock_);
    pending_ = Found{std::move(release)};
    return current();
  }
  set(UpdateState::Downloading{version});
  auto package = fetch_package(release, cancelled());
  // Cut short at the exit: nothing of it is kept, and the release stays found.
  if (!package && abandoned_) {
    {
      std::lock_guard guard(pending_lock_);
      pending_ = Found{std::move(release)};
    }
    return current();
  }
  std::expected<void, std::string> checked = package ? check_package(*package, release, key) : std::unexpected(package.error());
  if (!checked) {
    {
      std::lock_guard guard(pending_lock_);
      pending_ = Found{std::move(release)};  // a later download tries it again
    }
    return set(UpdateState::Failed{checked.error()});
  }
  {
    std::lock_guard guard(pending_lock_);
    pending_ = Downloaded{std::move(release), std::move(*package)};
  }
  return set(UpdateState::Ready{version});
}

std::expected<void, std::string> Updates::check_package(std::string_view package, const Release& release, const PublicKey& key) const {
  auto comment = verify(package, release.signature, key);
  if (!comment) return std::unexpected(std::move(comment.error()));
  auto signed_for = read_signed_release(*comment);
  if (!signed_for) return std::unexpected(std::move(signed_for.error()));
  return check_signed_release(*signed_for, release.version, json::enum_name(release.channel), target_name(), running_);
}

// A failed install leaves no package behind and says so; a recorder it stopped runs again.
std::expected<void, std::string> Updates::fail_install(std::string error, recorder::Supervisor* stopped) {
  if (stopped) {
    stopped->resume();
    (void)stopped->ensure_running();
  }
  set(UpdateState::Failed{error});
  return std::unexpected(std::move(error));
}

std::expected<void, std::string> Updates::install(recorder::Supervisor* supervisor, bool relaunch) {
  std::optional<Downloaded> taken;
  {
    std::lock_guard guard(pending_lock_);
    if (auto* d = std::get_if<Downloaded>(&pending_)) {
      taken = std::move(*d);
      pending_ = std::monostate{};
    }
  }
  if (!taken) return std::unexpected(std::string(kNoDownloadedUpdate));
  auto key = read_public_key(config_->key);
  if (!key) return fail_install(key.error(), nullptr);
  if (auto ok = check_package(taken->package, taken->release, *key); !ok) return fail_install(ok.error(), nullptr);

  if (supervisor) supervisor->stop();
  // The installer's own check, once the recorder is down.
  if (auto ok = check_package(taken->package, taken->release, *key); !ok) return fail_install(ok.error(), supervisor);
  if (auto placed = platform::put_in_place(*process_.folder, taken->package, taken->release.version.text()); !placed)
    return fail_install(placed.error(), supervisor);
  std::optional<platform::Relaunch> waiting;
  if (relaunch) {
    auto started = platform::relaunch_after_exit(process_.folder->program, process_.args);
    if (!started) return fail_install(fmt::format("Halvane {} is installed, but {}", taken->release.version.text(), started.error()), supervisor);
    waiting.emplace(std::move(*started));
  }
  if (process_.before_exit) process_.before_exit();
  process_.end();
  return {};
}

void Updates::abandon() {
  std::lock_guard guard(state_lock_);
  abandoned_ = true;
}

void Updates::on_exit(recorder::Supervisor* supervisor) {
  // The running check or download gives up while the recorder stops; none starts after this.
  abandon();
  if (supervisor) supervisor->stop();
  {
    std::unique_lock guard(state_lock_);
    if (!job_ended_.wait_for(guard, kAbandonLimit, [this] { return !job_; }))
      std::fprintf(stderr, "an update check or download didn't give up within %lld s of the quit\n",
                   static_cast<long long>(kAbandonLimit.count()));
  }
  bool downloaded = false;
  {
    std::lock_guard guard(pending_lock_);
    downloaded = std::holds_alternative<Downloaded>(pending_);
  }
  if (!downloaded) return;
  if (auto r = install(nullptr, false); !r) std::fprintf(stderr, "couldn't install the update: %s\n", r.error().c_str());
}

}  // namespace ovist_desktop::updater
