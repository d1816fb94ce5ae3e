// ovist-steam-ticket: one request line on standard input, one reply line on standard output.
// The helper starts Steam's interface for the request's app id, asks the running Steam client
// for a session or web-API ticket, and answers with the ticket and the user's Steam ID or with
// why there is none. After a ticket it keeps the ticket valid until its input ends, at most
// 30 s, then cancels it and ends the Steam session.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "line_input.h"
#include "platform/steam_client.h"
#include "protocol/api/steam_sign_in.h"
#include "protocol/api/steam_ticket_reply.h"

namespace ovist_steam_ticket {

using ovist_protocol::api::SteamSignIn;
using ovist_protocol::api::SteamTicketReply;

inline constexpr std::chrono::milliseconds kPollInterval{50};
inline constexpr std::chrono::milliseconds kAnswerLimit{10'000};
inline constexpr std::chrono::milliseconds kHoldLimit{30'000};

// The monotonic time of the polling loop and its sleeps.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};
Clock& steady_clock();

// Where one run reads, writes and waits.
struct Session {
  // Shared with the hold's reader thread, which may outlive the run.
  std::shared_ptr<LineInput> input;
  int output_fd = 1;
  Clock* clock = &steady_clock();
  std::chrono::milliseconds hold = kHoldLimit;
};

// The ticket text: two upper-case hexadecimal digits a byte.
std::string hex_upper(std::span<const std::uint8_t> bytes);

// The reply as one compact JSON line; a failed write is ignored.
void write_reply(int fd, const SteamTicketReply& reply);

// The request line, or the failed reply that answers it ("no request: …", "bad request: …").
std::expected<SteamSignIn, SteamTicketReply> read_request(LineInput& input);

// Waits until the input ends, at most `limit`; the reader stays behind after a time-out.
void hold_after_reply(const std::shared_ptr<LineInput>& input, std::chrono::milliseconds limit);

// The whole exchange with Steam: a failed reply for the caller to write, or none once a ticket
// reply went out and the hold ended.
std::optional<SteamTicketReply> get_ticket(const SteamSignIn& request, SteamClient& steam, const Session& session);

// Reads the request, loads Steam with `load` (its text when it cannot) and writes the answer.
// The exit status, 0 for every orderly outcome.
using SteamLoader = std::function<std::expected<std::unique_ptr<SteamClient>, std::string>()>;
int main(const Session& session, const SteamLoader& load);

}  // namespace ovist_steam_ticket
