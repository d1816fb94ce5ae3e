// The tray icon's pictures: a cassette outline in the state's colour, with a red dot while a
// session records, for a light or a dark panel, in 16, 20, 24 and 32 pixels. Uncompressed RGBA
// (width × height × 4 bytes), drawn by the program itself.
#pragma once

#include <cstdint>
#include <vector>

#include "tray/model.h"

namespace ovist_desktop::tray {

struct IconKey {
  int size = 16;
  TrayIcon state = TrayIcon::buffering;
  bool light = false;
  bool operator==(const IconKey&) const = default;
};

// 16 at scale 1 (E ≤ 16), 20 at 1.25, 24 at 1.5, 32 above; no monitor: 16.
int icon_size(double scale);

// The RGBA picture of a key; the same vector for the same key.
const std::vector<std::uint8_t>& icon_rgba(const IconKey& key);

// The RGBA picture as the tray protocol carries it: ARGB32 in network byte order.
std::vector<std::uint8_t> argb_network_order(const std::vector<std::uint8_t>& rgba);

}  // namespace ovist_desktop::tray
