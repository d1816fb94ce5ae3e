// The in-memory twin of the Steam client and a clock that moves only when slept on: the helper's
// polling, answers and time limits without a Steam library or real waits.
#pragma once

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "helper.h"
#include "platform/steam_client.h"

namespace ovist_steam_ticket::testing {

class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep(std::chrono::milliseconds duration) override { now_ += duration; }
  std::chrono::steady_clock::duration elapsed() const { return now_ - std::chrono::steady_clock::time_point{}; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

class SteamTwin final : public SteamClient {
 public:
  explicit SteamTwin(FakeClock& clock) : clock_(clock) {}

  // What the twin answers.
  SteamStart start;
  bool online = true;
  std::uint64_t id = 76561197960287930ULL;
  std::vector<std::uint8_t> ticket{0x01, 0xAB};
  int result = 1;
  // The web-API answer's length member; none: the ticket's size.
  std::optional<std::int32_t> reported_length;
  // From the request to the answer on the fake clock; none: never.
  std::optional<std::chrono::milliseconds> answer_after = std::chrono::milliseconds(0);

  // What the helper did: one entry a call, with the identity of a web-API request.
  std::vector<std::string> calls;

  SteamStart init() override {
    calls.push_back("init");
    return start;
  }
  void manual_dispatch_init() override { calls.push_back("manual_dispatch_init"); }
  bool logged_on() override {
    calls.push_back("logged_on");
    return online;
  }
  std::uint64_t steam_id() override {
    calls.push_back("steam_id");
    return id;
  }
  std::uint32_t request_session_ticket(std::span<std::uint8_t, kSessionTicketCapacity> buffer,
                                       std::uint32_t& length) override {
    calls.push_back("session_ticket");
    std::memcpy(buffer.data(), ticket.data(), ticket.size());
    length = static_cast<std::uint32_t>(ticket.size());
    answer(kSessionTicketCallback, std::vector<std::uint8_t>(8, 0));
    return 7;
  }
  std::uint32_t request_web_api_ticket(const std::string& identity) override {
    calls.push_back("web_api_ticket identity=" + identity);
    std::vector<std::uint8_t> param(kWebApiTicketOffset + kWebApiTicketCapacity, 0);
    const std::int32_t length = reported_length.value_or(static_cast<std::int32_t>(ticket.size()));
    std::memcpy(param.data() + kWebApiLengthOffset, &length, sizeof length);
    std::memcpy(param.data() + kWebApiTicketOffset, ticket.data(), std::min(ticket.size(), kWebApiTicketCapacity));
    answer(kWebApiTicketCallback, std::move(param));
    return 8;
  }
  void dispatch(const std::function<void(const CallbackMessage&)>& deliver) override {
    ++passes;
    if (!due_ || clock_.now() < *due_) return;
    due_.reset();
    deliver(CallbackMessage{id_, param_});
  }
  void cancel_ticket(std::uint32_t handle) override { calls.push_back("cancel " + std::to_string(handle)); }
  void shutdown() override { calls.push_back("shutdown"); }

  int passes = 0;

 private:
  void answer(int callback, std::vector<std::uint8_t> param) {
    std::memcpy(param.data() + kResultOffset, &result, sizeof result);
    id_ = callback;
    param_ = std::move(param);
    if (answer_after) due_ = clock_.now() + *answer_after;
  }

  FakeClock& clock_;
  int id_ = 0;
  std::vector<std::uint8_t> param_;
  std::optional<std::chrono::steady_clock::time_point> due_;
};

}  // namespace ovist_steam_ticket::testing
