// Steam tickets for the Corvane sign-in, from the helper program ovist-steam-ticket beside the
// recorder: one helper a ticket, one request line and one reply line over its pipes. A ticket
// keeps its helper running, and so the ticket valid, until the ticket is dropped. Logs nothing;
// the account link logs the failures.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/api/steam_sign_in.h"
#include "protocol/api/steam_ticket_reply.h"
#include "runtime/task.h"

namespace ovist_recorder::corvane {

using ovist_protocol::api::SteamTicketFailure;

inline constexpr std::string_view kSteamHelperName = "ovist-steam-ticket";

struct SteamTicketError {
  SteamTicketFailure reason = SteamTicketFailure::other;
  std::string detail;

  // "Steam isn't running: {}", "Steam refused the game: {}" or "the Steam helper failed: {}".
  std::string message() const;
  bool operator==(const SteamTicketError&) const = default;
};

// A ticket and the Steam ID it belongs to. Move-only; dropping it runs `release` once, which
// lets the helper cancel the ticket and exit.
class SteamTicket {
 public:
  SteamTicket(std::string ticket, std::string steam_id, std::move_only_function<void()> release = {})
      : ticket_(std::move(ticket)), steam_id_(std::move(steam_id)), release_(std::move(release)) {}
  SteamTicket(SteamTicket&& o) noexcept = default;
  SteamTicket& operator=(SteamTicket&& o) noexcept {
    if (this != &o) {
      release();
      ticket_ = std::move(o.ticket_);
      steam_id_ = std::move(o.steam_id_);
      release_ = std::move(o.release_);
    }
    return *this;
  }
  ~SteamTicket() { release(); }

  // Upper-case hexadecimal: a credential, never logged.
  const std::string& ticket() const { return ticket_; }
  const std::string& steam_id() const { return steam_id_; }

 private:
  void release() {
    if (auto r = std::exchange(release_, {})) r();
  }
  std::string ticket_;
  std::string steam_id_;
  std::move_only_function<void()> release_;
};

using TicketResult = std::expected<SteamTicket, SteamTicketError>;

// Where the account link gets its tickets; any task, several calls at once.
class SteamTickets {
 public:
  virtual ~SteamTickets() = default;
  // Abandoning the call ends the helper it started.
  virtual ovist_runtime::Task<TicketResult> ticket(ovist_protocol::api::SteamSignIn sign_in) = 0;
};

// Fails every call with "the Steam helper isn't installed".
class NoSteamHelper final : public SteamTickets {
 public:
  ovist_runtime::Task<TicketResult> ticket(ovist_protocol::api::SteamSignIn sign_in) override;
};

// The helper's time limits: for the reply line, counted from the written request, and for its
// exit after a dropped ticket.
struct HelperLimits {
  std::chrono::milliseconds answer{20'000};
  std::chrono::milliseconds exit{5'000};
};

// A reply line longer than this is refused.
inline constexpr std::size_t kMaxHelperAnswer = std::size_t{1} << 20;

// Runs the program at `path` once per ticket.
class SteamHelperProgram final : public SteamTickets {
 public:
  explicit SteamHelperProgram(std::filesystem::path path, HelperLimits limits = {})
      : path_(std::move(path)), limits_(limits) {}
  ovist_runtime::Task<TicketResult> ticket(ovist_protocol::api::SteamSignIn sign_in) override;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  HelperLimits limits_;
};

// ovist-steam-ticket in the folder of the running program; none when the system cannot tell
// the program's path. Not checked for existence.
std::optional<std::filesystem::path> steam_helper_path();

// The helper beside the program, or NoSteamHelper.
std::shared_ptr<SteamTickets> steam_ticket_source();

}  // namespace ovist_recorder::corvane
