// Whether a recorder answers: the health route over one short-lived loopback connection whose
// far end must be a socket of this user, so only a recorder of this user is taken as ours.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovist_desktop::recorder {

// GET /v1/health with the time-out on connecting, sending and each read, sent only when the
// connection reached a listener of this user. Healthy: the reply starts "HTTP/1.1 200" and
// names "ovist-recorder".
bool health_check(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(400));

// The health-check reading of a reply (exposed for tests).
bool healthy_reply(std::string_view reply);

struct ProbeResult {
  bool answered = false;
  std::uint16_t port = 0;
};

// daemon.json's port, health-checked.
ProbeResult probe(const std::filesystem::path& data_dir);

// Nothing when the listener on 127.0.0.1:`port` is a socket of this user, as the kernel's tables
// show it; otherwise why the token mustn't go there: "127.0.0.1:{} is held by a program of
// another user (uid {}), not by {whose}", or "{whose} isn't listening on 127.0.0.1:{}" (no
// listener, or one shared by sockets of several users).
std::optional<std::string> not_own_listener(std::uint16_t port, std::string_view whose = "your recorder");

}  // namespace ovist_desktop::recorder
