/*
 * Runs one ticket request from the input line to the reply. `main` reads the request, loads Steam
 * and hands both to `get_ticket`, which starts Steam, asks for the ticket and polls on the calling
 * thread. Steam's answer arrives through handlers that run inside `dispatch`; they leave it in a
 * `TicketSlot`, which the loop empties after each pass. Failures travel back as replies for `main`
 * to write, but a ticket is written inside `get_ticket`, because it has to go out before the hold
 * and the cancellation that follow.
 */
#include "helper.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "protocol/text/utf8.h"
#include "result_text.h"

namespace ovist_steam_ticket {
namespace {

using ovist_protocol::api::SteamTicketFailure;
namespace json = ovist_protocol::json;

SteamTicketReply failed(SteamTicketFailure reason, std::string detail) {
  return SteamTicketReply{SteamTicketReply::Failed{reason, std::move(detail)}};
}

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Where the callback handler leaves Steam's answer for the polling loop: the ticket's bytes or
// an error text.
class TicketSlot {
 public:
  using Outcome = std::variant<std::vector<std::uint8_t>, std::string>;
  // A second outcome put before the first is taken replaces it.
  void put(Outcome outcome) {
    std::lock_guard lk(m_);
    outcome_ = std::move(outcome);
  }
  // Leaves the slot empty, so an outcome is handed over once.
  std::optional<Outcome> take() {
    std::lock_guard lk(m_);
    return std::exchange(outcome_, std::nullopt);
  }

 private:
  std::mutex m_;
  std::optional<Outcome> outcome_;
};

// Copies with memcpy because the offset need not be aligned for an int32. A field that does not
// fit whole in `param` reads as 0, so a caller that must tell 0 from absent checks the size first,
// as `result_of` does.
std::int32_t read_i32(std::span<const std::uint8_t> param, std::size_t offset) {
  std::int32_t v = 0;
  if (param.size() >= offset + sizeof v) std::memcpy(&v, param.data() + offset, sizeof v);
  return v;
}

// The message's result code, or none when the message is too short to carry one.
std::optional<std::int32_t> result_of(std::span<const std::uint8_t> param) {
  // The code occupies bytes 4 to 7, so at least 8 bytes are needed.
  if (param.size() < kResultOffset + sizeof(std::int32_t)) return std::nullopt;
  return read_i32(param, kResultOffset);
}

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

std::string hex_upper(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    // High half first: 0x3C gives '3' from 0x3C >> 4 and 'C' from 0x3C & 0x0F.
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

void write_reply(int fd, const SteamTicketReply& reply) {
  std::string line = json::to_json(reply);
  line += '\n';
  // A view into `line`, moved past what each write accepted, so a short write to a pipe goes on
  // where it stopped.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored by the program's entry point, a reader that is gone shows up here as an
    // error, and the caller still gets to cancel the ticket.
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::expected<SteamSignIn, SteamTicketReply> read_request(LineInput& input) {
  // The line keeps its line feed, and input that ends at once comes back as an empty line, not as
  // an error; the JSON reader judges both.
  auto line = input.read_line();
  if (!line) return std::unexpected(failed(SteamTicketFailure::other, fmt::format("no request: {}", line.error())));
  if (!ovist_protocol::text::valid_utf8(*line))
    return std::unexpected(failed(SteamTicketFailure::other, "no request: the input is not valid UTF-8"));
  auto request = json::from_json<SteamSignIn>(*line);
  if (!request)
    return std::unexpected(failed(SteamTicketFailure::other, fmt::format("bad request: {}", request.error().display())));
  return std::move(*request);
}

void hold_after_reply(const std::shared_ptr<LineInput>& input, std::chrono::milliseconds limit) {
  struct Signal {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
  };
  // Shared with the detached thread, which may still be blocked in `drain` when this function
  // returns after a time-out; locals on the stack would be gone by then.
  auto signal = std::make_shared<Signal>();
  try {
    std::thread([input, signal] {
      input->drain();
      {
        std::lock_guard lk(signal->m);
        signal->ended = true;
      }
      signal->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // Without a reader the hold cannot see the input end: the ticket goes at once.
    return;
  }
  std::unique_lock lk(signal->m);
  // The predicate covers an input that ended before the wait began as well as spurious wake-ups.
  signal->cv.wait_for(lk, limit, [&] { return signal->ended; });
}

std::optional<SteamTicketReply> get_ticket(const SteamSignIn& request, SteamClient& steam, const Session& session) {
  using Kinds = ovist_protocol::api::SteamTicketKind;
  // Steam takes the app id from the environment when it starts, so both variables are set before
  // `init`.
  const std::string app_id = std::to_string(request.app_id);
  ::setenv("SteamAppId", app_id.c_str(), 1);
  ::setenv("SteamGameId", app_id.c_str(), 1);

  const auto* web_api = std::get_if<Kinds::WebApi>(&request.ticket.value);
  // A session ticket request and a web-API request without an identity both give the empty string
  // here.
  const std::string identity = web_api != nullptr && web_api->identity ? *web_api->identity : std::string();
  // The identity is passed on as a C string, which a NUL would cut short. Refused before `init`,
  // so there is no Steam session to end on this path.
  if (identity.find('\0') != std::string::npos)
    return failed(SteamTicketFailure::other, "bad request: `identity` holds a NUL character");

  const SteamStart start = steam.init();
  if (start.result != 0) {
    // Steam's text is raw bytes, while the reply is JSON and needs valid UTF-8.
    std::string message = ovist_protocol::text::lossy_utf8(start.message);
    // Result 2 and any other unlisted code take the default branch and are reported as Steam not
    // running.
    switch (start.result) {
      case 1:
        return failed(SteamTicketFailure::not_owned, std::move(message));
      case 3:
        return failed(SteamTicketFailure::other, "Steam client appears to be out of date");
      default:
        return failed(SteamTicketFailure::steam_not_running, std::move(message));
    }
  }
  steam.manual_dispatch_init();
  if (!steam.logged_on()) {
    // From a successful `init` on, each way out has to call `shutdown`.
    steam.shutdown();
    return failed(SteamTicketFailure::steam_not_running, "Steam is offline");
  }
  const std::string steam_id = std::to_string(steam.steam_id());

  auto slot = std::make_shared<TicketSlot>();
  std::map<int, std::function<void(std::span<const std::uint8_t>)>> handlers;
  std::uint32_t handle = 0;
  if (web_api == nullptr) {
    std::array<std::uint8_t, kSessionTicketCapacity> buffer{};
    std::uint32_t length = 0;
    handle = steam.request_session_ticket(buffer, length);
    // The ticket's bytes are there at once but count only when the callback reports success, so
    // the handler keeps a copy. The length is capped at the buffer: a reported 2000 would keep
    // 1024 bytes.
    std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + std::min<std::size_t>(length, buffer.size()));
    // Registering after the request loses nothing, since messages are delivered only by the
    // `dispatch` calls below.
    handlers[kSessionTicketCallback] = [slot, bytes = std::move(bytes)](std::span<const std::uint8_t> param) {
      const auto result = result_of(param);
      if (!result) return;
      if (*result == 1) slot->put(bytes);
      else slot->put(result_description(*result));
    };
  } else {
    handlers[kWebApiTicketCallback] = [slot](std::span<const std::uint8_t> param) {
      const auto result = result_of(param);
      if (!result) return;
      if (*result != 1) {
        slot->put(result_description(*result));
        return;
      }
      // A negative length would turn into a huge size in the cast below, so it counts as 0.
      const auto reported = std::max<std::int32_t>(read_i32(param, kWebApiLengthOffset), 0);
      const std::size_t present = param.size() > kWebApiTicketOffset ? param.size() - kWebApiTicketOffset : 0;
      // The smallest of the three wins: with a message of 2572 bytes, 2560 are present, so a
      // reported 240 copies 240 bytes and a reported 3000 copies 2560.
      const std::size_t length =
          std::min({static_cast<std::size_t>(reported), kWebApiTicketCapacity, present});
      slot->put(std::vector<std::uint8_t>(param.begin() + kWebApiTicketOffset,
                                          param.begin() + static_cast<std::ptrdiff_t>(kWebApiTicketOffset + length)));
    };
    handle = steam.request_web_api_ticket(identity);
  }

  // Stays empty when a ticket was sent, which tells `main` that nothing is left to write.
  std::optional<SteamTicketReply> reply;
  const auto started = session.clock->now();
  for (;;) {
    // Handlers run before `dispatch` returns, so an answer from this pass is already in the slot
    // below. Messages with other ids are dropped.
    steam.dispatch([&](const CallbackMessage& message) {
      if (const auto found = handlers.find(message.id); found != handlers.end()) found->second(message.param);
    });
    // Looked at before the time limit, so an answer that comes in the last pass still counts.
    auto outcome = slot->take();
    if (outcome) {
      if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*outcome)) {
        // Written before the hold: the reader needs the ticket while it is still valid, and ends
        // the hold by closing the input.
        write_reply(session.output_fd, SteamTicketReply{SteamTicketReply::Ticket{hex_upper(*bytes), steam_id}});
        hold_after_reply(session.input, session.hold);
      } else {
        reply = failed(SteamTicketFailure::other, std::move(std::get<std::string>(*outcome)));
      }
      break;
    }
    // Tested once a pass, so the wait can overrun the limit by about one poll interval: at exactly
    // 10,000 ms the loop sleeps once more and gives up near 10,050 ms.
    if (session.clock->now() - started > kAnswerLimit) {
      reply = failed(SteamTicketFailure::other, "Steam produced no ticket in time");
      break;
    }
    session.clock->sleep(kPollInterval);
  }

  // Reached after a ticket, an error and a time-out alike. The cancellation needs the Steam
  // session, so it comes before `shutdown`.
  steam.cancel_ticket(handle);
  handlers.clear();
  steam.shutdown();
  return reply;
}

int main(const Session& session, const SteamLoader& load) {
  auto request = read_request(*session.input);
  // A request that cannot be read is answered without loading Steam at all.
  if (!request) {
    write_reply(session.output_fd, request.error());
    return 0;
  }
  auto steam = load();
  if (!steam) {
    write_reply(session.output_fd,
                failed(SteamTicketFailure::steam_not_running,
                       fmt::format("the Steam client library libsteam_api.so can't be loaded: {}", steam.error())));
    return 0;
  }
  if (auto reply = get_ticket(*request, **steam, session)) write_reply(session.output_fd, *reply);
  return 0;
}

}  // namespace ovist_steam_ticket
