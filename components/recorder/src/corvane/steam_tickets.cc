// The Steam ticket runner: starting the helper, one exchange, and letting it go.
#include "recorder/corvane/steam_tickets.h"

#include <fmt/format.h>

#include "protocol/json/fault_shape.h"
#include "protocol/text/utf8.h"
#include "runtime/process.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::corvane {
namespace {

namespace json = ovist_protocol::json;
namespace process = ovist_runtime::process;
using ovist_protocol::api::SteamTicketReply;
using ovist_runtime::Task;

std::unexpected<SteamTicketError> other(std::string detail) {
  return std::unexpected(SteamTicketError{SteamTicketFailure::other, std::move(detail)});
}

// Waits for a released helper, then kills it when it did not exit in time.
Task<void> reap_helper(process::Child child, std::chrono::milliseconds limit) {
  auto exited = co_await child.wait_for(limit);
  if (!exited) child.kill();
}

// The helper's end once its ticket is dropped: its input closes, so it cancels the ticket and
// exits; on the runtime it gets `limit` to do so, elsewhere it is killed at once.
class HelperRelease {
 public:
  HelperRelease(ovist_runtime::Executor ex, process::Child child, process::PipeWriter input,
                std::chrono::milliseconds limit)
      : ex_(std::move(ex)), child_(std::move(child)), input_(std::move(input)), limit_(limit) {}

  void operator()() {
    input_.close();
    if (process::on_runtime_thread(ex_)) {
      ovist_runtime::spawn(ex_, reap_helper(std::move(child_), limit_));
      return;
    }
    child_.kill();
  }

 private:
  ovist_runtime::Executor ex_;
  process::Child child_;
  process::PipeWriter input_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::string SteamTicketError::message() const {
  switch (reason) {
    case SteamTicketFailure::steam_not_running:
      return fmt::format("Steam isn't running: {}", detail);
    case SteamTicketFailure::not_owned:
      return fmt::format("Steam refused the game: {}", detail);
    case SteamTicketFailure::other:
      break;
  }
  return fmt::format("the Steam helper failed: {}", detail);
}

Task<TicketResult> NoSteamHelper::ticket(ovist_protocol::api::SteamSignIn) {
  co_return other("the Steam helper isn't installed");
}

Task<TicketResult> SteamHelperProgram::ticket(ovist_protocol::api::SteamSignIn sign_in) {
  const auto ex = co_await ovist_runtime::asio::this_coro::executor;
  auto child = process::Child::spawn(ex, path_);
  if (!child) co_return other(fmt::format("can't start {}: {}", path_.string(), child.error()));
  auto input = child->take_stdin();
  if (!input) co_return other("no stdin");
  auto output = child->take_stdout();
  if (!output) co_return other("no stdout");

  std::string request = json::to_json(sign_in);
  request += '\n';
  // A helper that ends without reading its request may still have answered, so a failed write
  // (the helper closed its input) leaves the answer, or its absence, to decide.
  static_cast<void>(co_await input->write_all(request));

  auto won = co_await ovist_runtime::select(output->read_line(kMaxHelperAnswer),
                                            ovist_runtime::time::sleep(limits_.answer));
  if (won.index() == 1) co_return other("the helper didn't answer in time");
  auto line = std::move(std::get<0>(won));
  output->close();
  if (!line) {
    if (std::holds_alternative<process::ReadLineError>(line.error()))
      co_return other("the helper's answer is longer than 1 MiB");
    co_return other(std::get<std::string>(line.error()));
  }
  if (line->bytes.empty()) co_return other("the helper exited without an answer");
  if (!ovist_protocol::text::valid_utf8(line->bytes)) co_return other("the helper's answer is not valid UTF-8");

  const std::string_view text = ovist_protocol::text::trim_white_space(line->bytes);
  auto reply = json::from_json<SteamTicketReply>(text);
  if (!reply) co_return other(fmt::format("unreadable answer: {}", json::fault_shape(text, reply.error())));
  if (auto* failed = reply->get<SteamTicketReply::Failed>())
    co_return std::unexpected(SteamTicketError{failed->reason, std::move(failed->detail)});
  auto& got = *reply->get<SteamTicketReply::Ticket>();
  // No structured bindings or temporaries across the awaits above: GCC 12.
  HelperRelease release(ex, std::move(*child), std::move(*input), limits_.exit);
  co_return SteamTicket(std::move(got.ticket), std::move(got.steam_id), std::move(release));
}

std::optional<std::filesystem::path> steam_helper_path() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self.parent_path() / kSteamHelperName;
}

std::shared_ptr<SteamTickets> steam_ticket_source() {
  if (auto path = steam_helper_path()) return std::make_shared<SteamHelperProgram>(std::move(*path));
  return std::make_shared<NoSteamHelper>();
}

}  // namespace ovist_recorder::corvane
