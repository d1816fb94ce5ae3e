// The one Halvane Cloud origin of a run: settled at start-up from OVIST_CLOUD_URL or the build's
// default, in the ASCII serialisation of an origin. Also this PC's name as the cloud shows it.
// Pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ovist_desktop::cloud {

struct OriginError {
  enum class Kind { not_a_url, not_an_origin };
  Kind kind;
  std::string candidate;  // as given, before trimming
  std::string message() const;
};

// "HTTPS://Example.COM:443//" → "https://example.com". Plain http only for loopback hosts, so
// the token never travels in the clear to another machine.
std::expected<std::string, OriginError> validate_origin(std::string_view candidate);

// OVIST_CLOUD_URL when set and not blank, else `builtin`; a refused variable turns the cloud off
// rather than falling back.
std::expected<std::string, OriginError> cloud_origin(std::string_view builtin);

// COMPUTERNAME, HOSTNAME, the host name, then "This PC".
std::string device_name();

// Unicode white space trimmed at both ends; nothing when the text isn't UTF-8.
std::optional<std::string> trimmed_utf8(std::string_view text);

}  // namespace ovist_desktop::cloud
