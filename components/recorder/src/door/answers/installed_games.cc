// The installed-games commands, answered off the installed-games state; not available in this
// build without the state or the blocking pool.
#include "recorder/commands/command_errors.h"
#include "recorder/door/answers.h"
#include "recorder/installed/added.h"
#include "recorder/installed/scan.h"

namespace ovist_recorder::door::answers {

namespace api = ovist_protocol::api;

namespace {

// Both parts are required for all three commands, although only adding a game passes the pool on;
// that way they are available or refused together.
bool installed_games_here(const Answerers& a) { return a.installed && a.blocking; }

}  // namespace

// The list and the scanning flag come from one result, so the flag belongs to the games sent with
// it.
Answer answer(By<Answerer::installed_games>, const Answerers& a, Caller, cmd::ListInstalledGames c) {
  if (!installed_games_here(a)) co_return std::unexpected(commands::errors::not_in_this_build(c.kTag));
  auto got = co_await installed::list(a.installed, c.refresh);
  api::bodies::InstalledGames body{std::move(got.games), got.scanning};
  co_return api::ResponseBody(std::move(body));
}

// The check has to come first, because the pool is dereferenced for the call. The path and name
// are moved out of the command, and a refusal from `add` goes back to the caller unchanged.
Answer answer(By<Answerer::installed_games>, const Answerers& a, Caller, cmd::AddGame c) {
  if (!installed_games_here(a)) co_return std::unexpected(commands::errors::not_in_this_build(c.kTag));
  auto got = co_await installed::added::add(a.installed, *a.blocking, std::move(c.exe_path), std::move(c.name));
  if (!got) co_return std::unexpected(std::move(got.error()));
  api::bodies::InstalledGame body{std::move(*got)};
  co_return api::ResponseBody(std::move(body));
}

// Success carries an empty body, so a client that wants the remaining games has to list them
// again.
Answer answer(By<Answerer::installed_games>, const Answerers& a, Caller, cmd::RemoveAddedGame c) {
  if (!installed_games_here(a)) co_return std::unexpected(commands::errors::not_in_this_build(c.kTag));
  auto removed = co_await installed::added::remove(a.installed, std::move(c.game_id.value));
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  co_return api::ResponseBody(api::bodies::Empty{});
}

}  // namespace ovist_recorder::door::answers
