// The Steam client as the helper uses it: start-up, the logged-on check, one ticket request,
// the manual dispatch passes that bring Steam's answer, and the clean-up. One object per run,
// used from the main thread only. The real form loads the Steam client library; tests use an
// in-memory twin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ovist_steam_ticket {

// Steam's answer to a session ticket request: the handle (uint32) and the result code (int32).
inline constexpr int kSessionTicketCallback = 163;
// Steam's answer to a web-API ticket request: handle, result code, the ticket's length (int32)
// and a field of 2560 ticket bytes, at these offsets.
inline constexpr int kWebApiTicketCallback = 168;
inline constexpr std::size_t kResultOffset = 4;
inline constexpr std::size_t kWebApiLengthOffset = 8;
inline constexpr std::size_t kWebApiTicketOffset = 12;

inline constexpr std::size_t kSessionTicketCapacity = 1024;
inline constexpr std::size_t kWebApiTicketCapacity = 2560;
inline constexpr std::size_t kInitMessageCapacity = 1024;

// The start-up's result (0 success, 1 generic failure, 2 no Steam client, 3 version mismatch)
// and, on failure, the message buffer's bytes up to its first NUL.
struct SteamStart {
  int result = 0;
  std::string message;
};

// One message of a dispatch pass: its callback id and its parameter's bytes, valid during the
// delivery only.
struct CallbackMessage {
  int id = 0;
  std::span<const std::uint8_t> param;
};

class SteamClient {
 public:
  virtual ~SteamClient() = default;

  virtual SteamStart init() = 0;
  // Callbacks are fetched by dispatch() from here on.
  virtual void manual_dispatch_init() = 0;
  virtual bool logged_on() = 0;
  virtual std::uint64_t steam_id() = 0;
  // Asks for a session ticket for the empty networking identity, written into `buffer`: the
  // ticket's handle, its length in `length`.
  virtual std::uint32_t request_session_ticket(std::span<std::uint8_t, kSessionTicketCapacity> buffer,
                                               std::uint32_t& length) = 0;
  // Asks for a web-API ticket for `identity` (no NUL inside): the ticket's handle.
  virtual std::uint32_t request_web_api_ticket(const std::string& identity) = 0;
  // One pass: Steam's frame runs, then each waiting message goes to `deliver` and is released
  // after it returns.
  virtual void dispatch(const std::function<void(const CallbackMessage&)>& deliver) = 0;
  virtual void cancel_ticket(std::uint32_t handle) = 0;
  virtual void shutdown() = 0;
};

}  // namespace ovist_steam_ticket
