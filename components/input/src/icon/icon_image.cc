// Icon groups, DIB decoding and 32-bit bitmap bits.
#include "input/icon/icon_image.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ovist_input::icon {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Little-endian. These readers don't check bounds; callers must have checked the length first.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  // The bytes are widened before the shift; otherwise they would promote to int, and a high byte
  // of 0x80 or more would reach the sign bit.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::int32_t i32(std::span<const std::uint8_t> b, std::size_t at) { return static_cast<std::int32_t>(u32(b, at)); }

std::unexpected<IconError> bad(const char* reason) { return std::unexpected(IconError::malformed(reason)); }

}  // namespace

// A group is a 6-byte header followed by 14-byte entries, so two icons need 34 bytes. One
// truncated entry fails the whole group.
std::expected<std::vector<IconGroupEntry>, IconError> parse_icon_group(std::span<const std::uint8_t> b) {
  if (b.size() < 6) return bad("short icon group");
  if (u16(b, 0) != 0 || u16(b, 2) != 1) return bad("not an icon group");
  const std::size_t count = u16(b, 4);
  std::vector<IconGroupEntry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 14 * i;
    if (at + 14 > b.size()) return bad("icon group entries cut short");
    IconGroupEntry e;
    // The size is held in one byte, where 0 stands for 256.
    e.width = b[at] == 0 ? 256 : b[at];
    e.height = b[at + 1] == 0 ? 256 : b[at + 1];
    e.bit_count = u16(b, at + 6);
    // The id of the icon resource that holds this entry's image.
    e.id = u16(b, at + 12);
    out.push_back(e);
  }
  return out;
}

// Needs a non-empty list. Area decides first, then colour depth: 48x48 at 8 bits beats 32x32 at 32
// bits. On a full tie the later entry wins.
IconGroupEntry choose_icon_entry(const std::vector<IconGroupEntry>& entries) {
  IconGroupEntry best = entries.front();
  for (const auto& e : entries) {
    const auto area = std::uint64_t{e.width} * e.height;
    const auto best_area = std::uint64_t{best.width} * best.height;
    if (area > best_area || (area == best_area && e.bit_count >= best.bit_count)) best = e;
  }
  return best;
}

std::expected<std::vector<std::uint8_t>, IconError> icon_image_to_png(std::span<const std::uint8_t> bytes) {
  // An image already stored as PNG is passed through unchanged; otherwise it is decoded as a DIB
  // and encoded.
  if (bytes.size() >= 8 && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  auto image = decode_icon_dib(bytes);
  if (!image) return std::unexpected(std::move(image.error()));
  return encode_png(*image);
}

std::expected<RgbaImage, IconError> decode_icon_dib(std::span<const std::uint8_t> b) {
  // 36 bytes reach to the end of the colours-used field at offset 32, the last header field read
  // here.
  if (b.size() < 36) return bad("short DIB header");
  const std::uint32_t header = u32(b, 0);
  if (header < 40) return bad("unknown DIB header");
  const std::int32_t width = i32(b, 4);
  const std::int32_t height = i32(b, 8);
  const std::uint16_t bits = u16(b, 14);
  const std::uint32_t compression = u32(b, 16);
  const std::uint32_t colours_used = u32(b, 32);
  if (width < 0) return bad("negative width");
  // An icon's DIB height covers the colour rows and the mask rows together, so a stored height of
  // 64 means 32 rows.
  const std::int32_t rows_signed = height / 2;
  if (rows_signed < 0) return bad("top-down icon");
  // Tested after halving, so a stored height of 1 is refused as zero rows. From here on, both
  // edges are between 1 and kMaxDibEdge.
  if (rows_signed == 0 || rows_signed > static_cast<std::int32_t>(kMaxDibEdge) || width == 0 ||
      width > static_cast<std::int32_t>(kMaxDibEdge))
    return bad("icon size out of range");
  const auto w = static_cast<std::uint32_t>(width);
  const auto rows = static_cast<std::uint32_t>(rows_signed);

  std::uint64_t colour_at = header;
  std::vector<std::array<std::uint8_t, 3>> palette;
  if (compression == 3 && bits == 32) {
    // A 40-byte header is followed by three 4-byte channel masks, so the pixels start at 52;
    // larger headers contain the masks themselves.
    colour_at = header == 40 ? 52 : header;
  } else if (compression == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
    if (bits <= 8) {
      // Zero colours used means a full palette, 16 entries at 4 bits. Larger counts are capped at
      // 256, the most an 8-bit index can reach.
      const std::uint32_t entries = colours_used != 0 ? std::min<std::uint32_t>(colours_used, 256) : (1u << bits);
      const std::uint64_t end = std::uint64_t{header} + std::uint64_t{entries} * 4;
      if (end > b.size()) return bad("palette cut short");
      for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = header + 4 * i;
        // Palette entries are stored blue, green, red and a spare byte; they are kept here as red,
        // green, blue.
        palette.push_back({b[at + 2], b[at + 1], b[at]});
      }
      colour_at = end;
    }
  } else {
    return bad("unsupported DIB format");
  }

  // Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 120 bits, which round up to 16
  // bytes.
  const std::uint64_t stride = ((std::uint64_t{bits} * w + 31) / 32) * 4;
  const std::uint64_t colour_size = stride * rows;
  // Subtracting from the size, after checking that the start lies within it, avoids a sum that
  // could wrap.
  if (colour_at > b.size() || colour_size > b.size() - colour_at) return bad("colour rows cut short");
  const std::uint64_t mask_stride = ((std::uint64_t{w} + 31) / 32) * 4;
  const std::uint64_t mask_at = colour_at + colour_size;
  // A missing or truncated mask is not an error; it stays none, and apply_and_mask then makes each
  // pixel opaque.
  std::optional<std::span<const std::uint8_t>> mask;
  if (mask_at <= b.size() && mask_stride * rows <= b.size() - mask_at)
    mask = b.subspan(static_cast<std::size_t>(mask_at), static_cast<std::size_t>(mask_stride * rows));

  RgbaImage out;
  out.width = w;
  out.height = rows;
  out.pixels.assign(std::size_t{w} * rows * 4, 0);
  // An index past the palette leaves the pixel's zeroed colour, so it comes out as opaque black.
  auto colour_of = [&](std::uint32_t n, std::uint8_t* px) {
    if (n < palette.size()) {
      px[0] = palette[n][0];
      px[1] = palette[n][1];
      px[2] = palette[n][2];
    }
    px[3] = 255;
  };
  for (std::uint32_t y = 0; y < rows; ++y) {
    // Rows are stored bottom-up, while the output runs from the top.
    const std::uint8_t* row = b.data() + colour_at + stride * (rows - 1 - y);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = out.pixels.data() + (std::size_t{y} * w + x) * 4;
      switch (bits) {
        case 1:
          // The leftmost pixel is in the highest bit, so x = 0 shifts by 7.
          colour_of((row[x / 8] >> (7 - (x % 8))) & 1, px);
          break;
        case 4:
          colour_of(x % 2 == 0 ? (row[x / 2] >> 4) : (row[x / 2] & 0x0F), px);
          break;
        case 8:
          colour_of(row[x], px);
          break;
        case 16: {
          const std::uint32_t v = static_cast<std::uint32_t>(row[2 * x] | (row[2 * x + 1] << 8));
          // Scales 5 bits to 8: 31 becomes 255, and 16 becomes 131.
          px[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
          px[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
          px[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
          px[3] = 255;
          break;
        }
        case 24:
          px[0] = row[3 * x + 2];
          px[1] = row[3 * x + 1];
          px[2] = row[3 * x];
          px[3] = 255;
          break;
        default:
          px[0] = row[4 * x + 2];
          px[1] = row[4 * x + 1];
          px[2] = row[4 * x];
          px[3] = row[4 * x + 3];
          break;
      }
    }
  }
  // Many 32-bit icons leave the alpha byte zero throughout and rely on the mask. A single non-zero
  // alpha keeps the stored values, and the mask is then ignored.
  bool keep_alpha = false;
  if (bits == 32)
    for (std::size_t i = 3; i < out.pixels.size(); i += 4)
      if (out.pixels[i] != 0) {
        keep_alpha = true;
        break;
      }
  if (!keep_alpha) apply_and_mask(out.pixels, w, rows, mask, static_cast<std::size_t>(mask_stride));
  return out;
}

void apply_and_mask(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t rows,
                    std::optional<std::span<const std::uint8_t>> mask, std::size_t mask_stride) {
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t alpha = 255;
      if (mask) {
        const std::size_t at = std::size_t{rows - 1 - y} * mask_stride + x / 8;
        // A set mask bit means transparent. A position outside the mask leaves the pixel opaque.
        if (at < mask->size() && (((*mask)[at] >> (7 - (x % 8))) & 1)) alpha = 0;
      }
      const std::size_t px = (std::size_t{y} * width + x) * 4 + 3;
      if (px < pixels.size()) pixels[px] = alpha;
    }
}

std::expected<RgbaImage, IconError> bitmap_to_rgba(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> colour,
                                                   std::optional<std::span<const std::uint8_t>> mask) {
  // Both inputs hold four bytes a pixel, the mask included; surplus bytes are ignored.
  const std::uint64_t n = std::uint64_t{width} * height * 4;
  if (width == 0 || height == 0 || colour.size() < n || (mask && mask->size() < n)) return bad("bitmap size mismatch");
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(colour.begin(), colour.begin() + static_cast<std::ptrdiff_t>(n));
  bool any_alpha = false;
  for (std::size_t i = 0; i < n; i += 4) {
    // Swaps blue and red, turning BGRA into RGBA in place.
    std::swap(out.pixels[i], out.pixels[i + 2]);
    any_alpha = any_alpha || out.pixels[i + 3] != 0;
  }
  // With no alpha anywhere, the first mask byte of each pixel decides: zero is opaque, anything
  // else transparent. Without a mask, the whole image is opaque.
  if (!any_alpha)
    for (std::size_t i = 0; i < n; i += 4) out.pixels[i + 3] = (!mask || (*mask)[i] == 0) ? 255 : 0;
  return out;
}

}  // namespace ovist_input::icon
