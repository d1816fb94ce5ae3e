// The command-line client of a running recorder: one request over the local WebSocket API,
// the matching reply printed as indented JSON.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "protocol/api/command.h"
#include "runtime/task.h"

namespace ovist_recorder::client {

// Request id of every command the client sends, and the reply id it waits for.
inline constexpr std::uint32_t kRequestId = 1;

// The name `link` sends: the given one, else the host name when it is readable UTF-8 text,
// else "This PC".
std::string link_name(const std::optional<std::string>& given, const std::optional<std::string>& host_name);

// The operating system's host name, when it can be read.
std::optional<std::string> host_name();

// How long the client waits for the recorder.
struct Deadlines {
  // From the start of the connection to reply 1: connecting, the handshake and every read.
  std::chrono::milliseconds reply{5000};
  // For the closing handshake once the reply is in; its outcome is ignored.
  std::chrono::milliseconds close{1000};
};

// Reads daemon.json and the token of `data_dir`, sends `command` as request 1 to
// ws://127.0.0.1:{port}/v1/ws?token=..., skips events and other replies, and writes the body of
// reply 1 as indented JSON and a line break to `out` before closing. An error reply fails with
// "{Code}: {message}" and writes nothing. No reply within `deadlines.reply` fails with "the
// daemon on port {port} did not answer within {n} s". A listener that is not this user's fails
// before the handshake, so the token never reaches it. Text that came from the recorder has its
// control characters escaped.
ovist_runtime::Task<std::expected<void, std::string>> send_command(std::filesystem::path data_dir,
                                                                   ovist_protocol::api::Command command,
                                                                   std::ostream& out, Deadlines deadlines = {});

}  // namespace ovist_recorder::client
