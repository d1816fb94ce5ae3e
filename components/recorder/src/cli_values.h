// Readers of the command line's typed values, shared by option values and environment variables.
// Each returns the value, or the reason for refusing the text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "recorder/media/runtime.h"

namespace ovist_recorder::cli {

// A decimal port number, 0 to 65535, with an optional leading '+'.
std::expected<std::uint16_t, std::string> read_port(std::string_view text);

// A decimal floating-point number (sign, digits, fraction, exponent, or inf/infinity/nan in any
// case). Non-finite values are refused: the simulated clock turns the speed into durations.
std::expected<double, std::string> read_sim_speed(std::string_view text);

// Exactly `bundled` or `system`.
std::expected<media::runtime::MediaRuntimeSource, std::string> read_media_runtime_source(
    std::string_view text);

// y/yes/t/true/on/1 or n/no/f/false/off/0, letter case ignored.
std::expected<bool, std::string> read_bool_word(std::string_view text);

}  // namespace ovist_recorder::cli
