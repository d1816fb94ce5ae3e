// Drawing the cassette: its body, two reels and the base, as strokes over the 48-unit mark
// scaled to the icon, four by four samples a pixel.
#include "tray/icons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

namespace ovist_desktop::tray {

namespace {

// Rasterises the tray icon and keeps every picture it has made. icon_rgba looks a key up in a map
// behind a mutex and calls draw on a miss; draw samples each pixel, asks inked whether the sample
// lies on a stroke, and turns the hit count into alpha. The shapes are described as distances in
// the 48-unit space, so one description serves all sizes. icon_size picks the size for a scale,
// and argb_network_order reorders a finished picture's bytes.
struct Colour {
  std::uint8_t r, g, b;
};

// Buffering and recording share one colour; the dot added in draw tells them apart. Light panels
// get the darker tone of each pair.
Colour colour_of(TrayIcon state, bool light) {
  if (state == TrayIcon::paused) return light ? Colour{0x62, 0x66, 0x6D} : Colour{0x8A, 0x8F, 0x98};
  return light ? Colour{0x08, 0x91, 0xB2} : Colour{0x22, 0xD3, 0xEE};
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  // t is the projection onto the line, clamped to the segment, which gives strokes round ends. The
  // two end points must differ, since their squared distance is the divisor.
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Distance from the outline of the rounded body (4.5, 10.5), 39 × 27, radius 7.
double body_distance(double x, double y) {
  const double cx = 24, cy = 24, hw = 19.5, hh = 13.5, r = 7;
  const double qx = std::abs(x - cx) - (hw - r), qy = std::abs(y - cy) - (hh - r);
  // Signed distance: negative inside the body, positive outside, and abs turns it into distance
  // from the outline. At the centre (24, 24), qx is -12.5 and qy -6.5, so the result is |-6.5 - 7|
  // = 13.5, the way to the top edge.
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
  return std::abs(outside);
}

bool inked(double x, double y, double half_stroke) {
  if (body_distance(x, y) <= half_stroke) return true;
  for (double rx : {16.5, 31.5})
    if (std::abs(std::hypot(x - rx, y - 22.5) - 5) <= half_stroke) return true;
  // The base is three strokes, open below: its legs end at y = 37.5, the body's lower outline,
  // which closes the shape.
  if (segment_distance(x, y, 13.5, 37.5, 16.5, 31.5) <= half_stroke) return true;
  if (segment_distance(x, y, 16.5, 31.5, 31.5, 31.5) <= half_stroke) return true;
  if (segment_distance(x, y, 31.5, 31.5, 34.5, 37.5) <= half_stroke) return true;
  return false;
}

std::vector<std::uint8_t> draw(const IconKey& key) {
  const int n = key.size;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(n * n * 4), 0);
  const Colour ink = colour_of(key.state, key.light);
  const Colour red{0xE5, 0x48, 0x4D};
  // Thicker lines at the small sizes, so the outline stays visible.
  const double unit = 48.0 / n, half_stroke = std::max(2.0, 1.1 * unit);
  // The dot sits half a pixel in from the top right corner. At 16 pixels its radius is 3.2 and its
  // centre (12.3, 3.7).
  const double dot_r = n * 0.2, dot_x = n - dot_r - 0.5, dot_y = dot_r + 0.5;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int ink_hits = 0, dot_hits = 0, gap_hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double fx = x + (sx + 0.5) / 4, fy = y + (sy + 0.5) / 4;
          // Dot and ring are tested before the outline, in pixel units, and their samples skip it.
          // Testing the outline first would draw strokes through both.
          if (key.state == TrayIcon::recording) {
            const double d = std::hypot(fx - dot_x, fy - dot_y);
            if (d <= dot_r) {
              ++dot_hits;
              continue;
            }
            if (d <= dot_r + n / 16.0) {
              ++gap_hits;  // a clear ring keeps the dot apart from the outline
              continue;
            }
          }
          // Samples move into the 48-unit space here. At 16 pixels a pixel is 3 units and
          // half_stroke 3.3; at 32 it is 1.5 units and the minimum of 2 applies.
          if (inked(fx * unit, fy * unit, half_stroke)) ++ink_hits;
        }
      auto* p = &px[static_cast<std::size_t>((y * n + x) * 4)];
      const int covered = ink_hits + dot_hits;
      if (covered == 0) continue;
      // A pixel takes one colour, never a blend, and a tie goes to the dot.
      const Colour c = dot_hits >= ink_hits ? red : ink;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      // Alpha is the share of the 16 samples hit, so 8 hits give 127. The colour bytes aren't
      // multiplied by it.
      p[3] = static_cast<std::uint8_t>(covered * 255 / 16);
      (void)gap_hits;
    }
  return px;
}

}  // namespace

int icon_size(double scale) {
  // Rounds up to the next size drawn: scale 1.3 gives 20.8, rounded to 21, and so 24.
  const long e = std::lround(scale * 16);
  if (e <= 16) return 16;
  if (e <= 20) return 20;
  if (e <= 24) return 24;
  return 32;
}

const std::vector<std::uint8_t>& icon_rgba(const IconKey& key) {
  static std::mutex lock;
  static std::map<std::array<int, 3>, std::vector<std::uint8_t>> images;
  std::lock_guard guard(lock);
  const std::array<int, 3> k{key.size, static_cast<int>(key.state), key.light ? 1 : 0};
  auto it = images.find(k);
  // Entries are never erased and map nodes don't move, so the returned reference stays valid after
  // the lock is released.
  if (it == images.end()) it = images.emplace(k, draw(key)).first;
  return it->second;
}

std::vector<std::uint8_t> argb_network_order(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size());
  // Bytes after the last whole group of four are not copied and stay zero in the output.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

}  // namespace ovist_desktop::tray
