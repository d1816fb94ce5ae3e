// Track types: process matching, stream key debug forms and the element names of a track.
#include "capture/audio/track.h"

#include <fmt/format.h>

#include <charconv>

#include "protocol/text/ascii.h"

namespace ovist_capture::audio {

namespace {

using ovist_protocol::text::ascii_lower;
using ovist_protocol::text::equal_ignoring_ascii_case;

// Only quotes and backslashes are escaped, so a"b becomes "a\"b"; control characters and non-ASCII
// bytes pass through unchanged.
std::string debug_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// An absent device prints as None and an empty name as Some(""), so the two stay distinct.
std::string debug_device(const std::optional<std::string>& device) {
  return device ? fmt::format("Some({})", debug_text(*device)) : std::string("None");
}

// Merges the call operators of several lambdas so that std::visit picks one by the alternative's
// type. A variant alternative without a matching lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

bool ProcessMatch::matches(std::string_view exe, std::uint32_t pid) const {
  if (const auto* e = std::get_if<Executable>(&value)) return equal_ignoring_ascii_case(e->name, exe);
  return std::get<Pid>(value).pid == pid;
}

std::string AudioStreamKey::debug() const {
  return std::visit(Overload{
                        [](const Loopback& k) { return fmt::format("Loopback {{ device: {} }}", debug_device(k.device)); },
                        [](const Microphone& k) {
                          return fmt::format("Microphone {{ device: {} }}", debug_device(k.device));
                        },
                        [](const IncludeTree& k) { return fmt::format("IncludeTree {{ pid: {} }}", k.pid); },
                        [](const ExcludeTree& k) { return fmt::format("ExcludeTree {{ pid: {} }}", k.pid); },
                    },
                    value);
}

// Track 3 gives "audio3". detach_device_source finds the element by this name and
// device_source_track parses it, so the three must change together.
std::string device_source_name(std::uint32_t track) { return fmt::format("audio{}", track); }
// The part after the number keeps device_source_track from taking a process source for a device
// source: "audio3-include-812" fails its digit check.
std::string include_source_name(std::uint32_t track, std::uint32_t pid) {
  return fmt::format("audio{}-include-{}", track, pid);
}
std::string exclude_source_name(std::uint32_t track, std::uint32_t pid) {
  return fmt::format("audio{}-exclude-{}", track, pid);
}
std::string volume_name(std::uint32_t track) { return fmt::format("track-volume-{}", track); }
std::string level_name(std::uint32_t track) { return fmt::format("track-level-{}", track); }

// The whole rest of the name must be a decimal number: "audio3" gives 3, while "audio" and
// "audio3x" give nothing.
std::optional<std::uint32_t> device_source_track(std::string_view element_name) {
  constexpr std::string_view prefix = "audio";
  if (!element_name.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = element_name.substr(prefix.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number beyond 32 bits, such as "audio4294967296", sets ec and is refused instead of wrapping
  // to another track.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace ovist_capture::audio
