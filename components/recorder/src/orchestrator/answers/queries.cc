// The read-only commands: status, settings, volumes, the library lists and the device listings.
#include "orchestrator/answers/queries.h"

#include "protocol/library/clip_query.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/cursor.h"
#include "recorder/library/jobs.h"
#include "recorder/library/sessions.h"
#include "recorder/library/transfers.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::answers {
namespace {

namespace api = ovist_protocol::api;
namespace bodies = ovist_protocol::api::bodies;
namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;

// The two overloads let each answer below write `failed(x.error())` whether it holds a command
// error or a library error. The library one converts and then calls this one, so a client sees
// only command errors.
DispatchReply failed(CommandError e) { return std::unexpected(std::move(e)); }
DispatchReply failed(const library::LibraryError& e) { return failed(commands::errors::from_library(e)); }

}  // namespace

Answer answer(Orchestrator& o, cmd::GetStatus) { co_return api::ResponseBody{bodies::Status{build_status(o)}}; }

// Takes only the settings part of the state. Dispatch passes the whole Orchestrator, which
// converts to the narrower type, as it does for the answers that take VolumeState or
// OrchestratorServices.
Answer answer(SettingsState& settings_state, cmd::GetSettings) {
  co_return api::ResponseBody{bodies::Settings{settings_state.settings}};
}

Answer answer(SettingsState& settings_state, cmd::GetPcSettings) {
  co_return api::ResponseBody{bodies::PcSettings{settings_state.pc_settings}};
}

Answer answer(SettingsState& settings_state, cmd::GetAccountSettings) {
  co_return api::ResponseBody{bodies::AccountSettings{settings_state.account_settings}};
}

// Reports the volume statuses already held in the state, the same list the diagnostics report
// carries; no disk is looked at here.
Answer answer(VolumeState& volume_state, cmd::ListVolumes) {
  co_return api::ResponseBody{bodies::Volumes{volume_state.volume_statuses}};
}

Answer answer(Orchestrator& o, cmd::ListSessions c) {
  // Left empty when the client sends no cursor, which asks for the first page. A cursor that
  // cannot be parsed ends the command before the library is read.
  std::optional<library::ListCursor> cursor;
  if (c.cursor) {
    auto parsed = library::parse_cursor(*c.cursor);
    if (!parsed) co_return failed(parsed.error());
    cursor = std::move(*parsed);
  }
  auto page = co_await library::sessions::list_sessions(o.library, std::move(cursor), pl::page_size(c.limit));
  if (!page) co_return failed(page.error());
  // Stored rows pass through session_position with the live state before they are sent. GetSession
  // does the same, so a session is treated alike in the list and on its own.
  for (auto& s : page->sessions) capture::session_position(o, s);
  co_return api::ResponseBody{bodies::Sessions{std::move(page->sessions), std::move(page->next_cursor)}};
}

Answer answer(Orchestrator& o, cmd::GetSession c) {
  auto session = co_await library::sessions::get_session(o.library, c.session_id);
  if (!session) co_return failed(session.error());
  // Two levels are tested in turn: the outer result fails when the library cannot be read, while
  // an empty inner one means that no session has this id. Only after both is the double
  // dereference below valid.
  if (!*session) co_return failed(commands::errors::no_session(c.session_id));
  capture::session_position(o, **session);
  co_return api::ResponseBody{bodies::Session{std::move(**session)}};
}

Answer answer(OrchestratorServices& services, cmd::ListSegments c) {
  // The window's value is not used in the reply. It is read to tell an unknown session, answered
  // with no_session, from a known one that has no readable segments, answered with an empty list.
  auto window = co_await library::sessions::live_window(services.library, c.session_id);
  if (!window) co_return failed(window.error());
  if (!*window) co_return failed(commands::errors::no_session(c.session_id));
  auto rows = co_await library::sessions::list_readable_segments(services.library, c.session_id);
  if (!rows) co_return failed(rows.error());
  std::vector<pl::SegmentInfo> segments;
  segments.reserve(rows->size());
  // A row holds more than the client needs, so only its segment part is moved into the reply. The
  // order of the rows is kept.
  for (auto& row : *rows) segments.push_back(std::move(row.segment));
  co_return api::ResponseBody{bodies::Segments{std::move(segments)}};
}

// Follows the same two steps as ListSegments: live_window first, to refuse an unknown session,
// then the events themselves. A session without events is thus a success with an empty list.
Answer answer(OrchestratorServices& services, cmd::ListEvents c) {
  auto window = co_await library::sessions::live_window(services.library, c.session_id);
  if (!window) co_return failed(window.error());
  if (!*window) co_return failed(commands::errors::no_session(c.session_id));
  auto events = co_await library::sessions::list_game_events(services.library, c.session_id);
  if (!events) co_return failed(events.error());
  co_return api::ResponseBody{bodies::Events{std::move(*events)}};
}

Answer answer(OrchestratorServices& services, cmd::ListClips c) {
  // The filter is turned into the query type that SearchLibrary takes, so both commands share one
  // search and one reply body, next cursor included. A change to clips::search affects both.
  auto page = co_await library::clips::search(services.library, pl::query_of(c.filter));
  if (!page) co_return failed(page.error());
  co_return api::ResponseBody{bodies::Clips{std::move(page->clips), std::move(page->next_cursor)}};
}

Answer answer(OrchestratorServices& services, cmd::SearchLibrary c) {
  auto page = co_await library::clips::search(services.library, std::move(c.query));
  if (!page) co_return failed(page.error());
  co_return api::ResponseBody{bodies::Clips{std::move(page->clips), std::move(page->next_cursor)}};
}

// Neither the call nor the reply has a limit or cursor: unlike sessions and clips, jobs are
// answered as one whole list. ListTransfers works the same way.
Answer answer(OrchestratorServices& services, cmd::ListJobs) {
  auto jobs = co_await library::jobs::list_jobs(services.library);
  if (!jobs) co_return failed(jobs.error());
  co_return api::ResponseBody{bodies::Jobs{std::move(*jobs)}};
}

Answer answer(OrchestratorServices& services, cmd::ListTransfers) {
  auto transfers = co_await library::transfers::list_transfers(services.library);
  if (!transfers) co_return failed(transfers.error());
  co_return api::ResponseBody{bodies::Transfers{std::move(*transfers)}};
}

}  // namespace ovist_recorder::orchestrator::answers
