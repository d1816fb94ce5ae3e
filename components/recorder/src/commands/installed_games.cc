// The installed-games commands, answered off the installed-games state.
#include "recorder/commands/side_answers.h"
#include "recorder/installed/added.h"
#include "recorder/installed/scan.h"

namespace ovist_recorder::commands {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;

// Listing, adding and removing each send one reply, and errors from adding or removing are passed
// on unchanged. The frame keeps the state alive across the waits.
ovist_runtime::Task<void> answer_installed_games(std::shared_ptr<installed::State> state,
                                                 ovist_runtime::BlockingPool* pool, api::Command command,
                                                 orchestrator::ReplySlot reply) {
  if (const auto* listing = command.get<cmd::ListInstalledGames>()) {
    auto got = co_await installed::list(state, listing->refresh);
    // The games go out together with the scanning flag, so a client can tell that a scan is still
    // running and the list may change.
    api::bodies::InstalledGames body{std::move(got.games), got.scanning};
    (void)reply.send(api::ResponseBody(std::move(body)));
    co_return;
  }
  if (auto* add = command.get<cmd::AddGame>()) {
    // Moves the path and name out of command, which must not be read for them afterwards.
    auto got = co_await installed::added::add(state, *pool, std::move(add->exe_path), std::move(add->name));
    if (!got) {
      (void)reply.send(std::unexpected(std::move(got.error())));
      co_return;
    }
    api::bodies::InstalledGame body{std::move(*got)};
    (void)reply.send(api::ResponseBody(std::move(body)));
    co_return;
  }
  // The pointer is not checked: a command that is neither a listing nor an addition must be a
  // RemoveAddedGame.
  auto id = command.get<cmd::RemoveAddedGame>()->game_id.value;
  auto removed = co_await installed::added::remove(state, std::move(id));
  if (!removed) {
    (void)reply.send(std::unexpected(std::move(removed.error())));
    co_return;
  }
  (void)reply.send(api::ResponseBody(api::bodies::Empty{}));
}

}  // namespace ovist_recorder::commands
