// The recorder's command line: the parsed records and the parser. The parser never prints and
// never exits; a help or version request and every refusal come back as an ExitRequest for main.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "recorder/config/daemon_config.h"
#include "recorder/env_lookup.h"
#include "recorder/media/runtime.h"

namespace ovist_recorder::cli {

using media::runtime::MediaRuntimeSource;

struct RunArgs {
  bool simulated = false;
  std::uint16_t port = config::kDefaultPort;
  std::optional<std::string> sim_game;
  double sim_speed = 1.0;
  std::optional<std::filesystem::path> library_dir;
  std::optional<std::filesystem::path> packs_dir;
  bool no_hotkeys = false;
  bool supervised = false;
  MediaRuntimeSource gstreamer = MediaRuntimeSource::bundled;
  bool no_hardware_encoders = false;
  // OVIST_SCREEN_CAST_FIRST_FRAME_WAIT: how long a screen cast's stream may take to send its
  // first picture; none: the recorder's own limit.
  std::optional<std::chrono::seconds> screen_cast_first_frame;

  bool operator==(const RunArgs&) const = default;
};

struct Run {
  RunArgs args;
  bool operator==(const Run&) const = default;
};

struct Status {
  bool operator==(const Status&) const = default;
};

struct Link {
  std::string url;
  std::string code;
  std::optional<std::string> name;
  bool operator==(const Link&) const = default;
};

struct Unlink {
  bool operator==(const Unlink&) const = default;
};

struct Token {
  bool json = false;
  bool operator==(const Token&) const = default;
};

using CliCommand = std::variant<Run, Status, Link, Unlink, Token>;

struct Cli {
  std::optional<std::filesystem::path> data_dir;
  CliCommand command;
  bool operator==(const Cli&) const = default;
};

// The parser's answer when no subcommand is to run: what to print on each stream and the status.
struct ExitRequest {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses argv (argv[0] is the program) against the recorder's command line. `env` supplies
// OVIST_GSTREAMER, OVIST_NO_HARDWARE_ENCODERS and OVIST_SCREEN_CAST_FIRST_FRAME_WAIT. Help and version give status 0, refusals 2.
std::expected<Cli, ExitRequest> parse(int argc, const char* const* argv, const EnvLookup& env);

}  // namespace ovist_recorder::cli
