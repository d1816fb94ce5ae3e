// Top-level windows of the X desktop: the ones a user can pick for capture, the window of a game
// process and a window's client size. Read through EWMH properties on each call; nothing is kept.
// Plain blocking calls, safe from any thread; a query that cannot reach the display gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/platform/x_display.h"
#include "protocol/status/capture_devices.h"

namespace ovist_capture::platform {

// {id (the XID in decimal), title, process_id, process_name (empty when unknown)}.
using WindowInfo = ovist_protocol::status::WindowInfo;

// The capturable windows in the window manager's client order (`_NET_CLIENT_LIST`, else the root's
// children, bottom to top as X stacks them): viewable, not transient for another window, of the
// normal type, not hidden, with a non-empty trimmed title; never the calling process's own.
std::vector<WindowInfo> list_windows();

// The `id` of the process's listed window with the largest client area (the later one on a tie),
// or none when it has no listed window with a positive client size.
std::optional<std::string> find_process_window(std::uint32_t pid);

struct ClientSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ClientSize&) const = default;
};

// The client size of a window, both sides above 0; none when the window does not exist, is not
// mapped, or has an empty area.
std::optional<ClientSize> window_client_size(unsigned long window);
// The same on a connection of the caller's.
std::optional<ClientSize> window_client_size(const XDisplay& display, unsigned long window);

// Whether the window still exists and is viewable (false once destroyed or unmapped).
bool window_viewable(unsigned long window);

// A window id text read back to a handle: decimal digits with an optional leading "+" ("0123" is
// 123); none for anything else ("-5", "12a", "") or a value that does not fit.
std::optional<unsigned long> parse_window_id(std::string_view text);

}  // namespace ovist_capture::platform
