// The audio desk's handle and its task. The task counts level watchers and capture holds, which
// decide when the desk's own meter may run.
#include "recorder/audio_desk/audio_desk.h"

#include <system_error>

#include "runtime/log.h"
#include "runtime/select.h"

namespace ovist_recorder::audio_desk {
namespace {

using ovist_runtime::Task;

struct DeskState {
  std::filesystem::path tests_dir;
  events::EventStream events;
  std::size_t subscribers = 0;
  std::size_t holds = 0;
};

// Sends `Unsubscribe` once, when the last copy is dropped; nothing after the desk ended.
struct Registration {
  ovist_runtime::mpsc::UnboundedSender<DeskCommand> commands;
  ~Registration() { (void)commands.send(command::Unsubscribe{}); }
};

// Gives one hold back when the last copy of a held publisher is gone.
struct Lease {
  ovist_runtime::mpsc::UnboundedSender<std::monostate> release;
  ~Lease() { (void)release.send(std::monostate{}); }
};

void clear_tests_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::filesystem::remove_all(it->path(), ec);
    if (ec) break;
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    OVIST_LOG_WARN(kLogTarget, "cannot clear old audio tests", {"dir", dir.string()}, {"err", ec.message()});
  }
}

Task<void> run(DeskState state, ovist_runtime::mpsc::Receiver<DeskCommand> commands,
               ovist_runtime::mpsc::Receiver<std::monostate> releases) {
  clear_tests_dir(state.tests_dir);
  bool releases_open = true;
  for (;;) {
    std::optional<DeskCommand> command;
    if (releases_open) {
      auto next = co_await ovist_runtime::select(commands.recv(), releases.recv());
      if (next.index() == 1) {
        if (!std::get<1>(next)) releases_open = false;
        else if (state.holds > 0) --state.holds;
        continue;
      }
      command = std::move(std::get<0>(next));
    } else {
      command = co_await commands.recv();
    }
    if (!command) break;
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, command::Subscribe>) {
            ++state.subscribers;
          } else if constexpr (std::is_same_v<C, command::Unsubscribe>) {
            if (state.subscribers > 0) --state.subscribers;
          } else {
            ++state.holds;
          }
        },
        *command);
  }
}

}  // namespace

LevelSubscription AudioDesk::subscribe_levels() const {
  auto receiver = levels_.subscribe();
  (void)commands_.send(command::Subscribe{});
  return LevelSubscription{std::move(receiver), std::make_shared<Registration>(Registration{commands_})};
}

media::levels::LevelsPublisher AudioDesk::hold_meter() const {
  (void)commands_.send(command::Hold{});
  return levels_.with_lease(std::make_shared<Lease>(Lease{release_}));
}

std::optional<std::filesystem::path> AudioDesk::test_file(const ovist_protocol::AudioTestId& id) const {
  std::lock_guard lk(last_test_->m);
  if (!last_test_->file || last_test_->file->first != id) return std::nullopt;
  return last_test_->file->second;
}

AudioDesk start(const ovist_runtime::Executor& ex, events::EventStream events, std::filesystem::path tests_dir) {
  auto [commands_tx, commands_rx] = ovist_runtime::mpsc::unbounded_channel<DeskCommand>();
  auto [release_tx, release_rx] = ovist_runtime::mpsc::unbounded_channel<std::monostate>();
  AudioDesk desk(std::move(commands_tx), std::move(release_tx), media::levels::broadcast(),
                 std::make_shared<LastTestFile>());
  ovist_runtime::spawn(ex, run(DeskState{std::move(tests_dir), std::move(events)}, std::move(commands_rx),
                               std::move(release_rx)));
  return desk;
}

}  // namespace ovist_recorder::audio_desk
