// RGB pictures and their JPEG encoding through libjpeg(-turbo).
#include "engine/derivatives/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace ovist_engine::derivatives::image {

// Turns raw four-byte-per-pixel frames into tightly packed RGB pictures, composes them and encodes
// them as JPEG. from_frame drops the source stride, so the other functions can assume rows of
// width * 3 bytes with no padding. encode_jpeg lays frames side by side on one canvas with blit
// and hands it to to_jpeg, which checks the size and clamps the quality before compress drives
// libjpeg. A libjpeg failure jumps back into compress and comes out as an ImageError carrying
// libjpeg's message.
std::expected<RgbImage, ImageError> from_frame(std::uint32_t width, std::uint32_t height, std::size_t stride,
                                               std::span<const std::uint8_t> frame) {
  const std::uint64_t row = std::uint64_t{width} * 4;
  // The last row needs only its pixels, not a full stride: width 2, height 3 and stride 16 need 2
  // * 16 + 8 = 40 bytes. Height 0 is handled apart because height - 1 would wrap.
  const std::uint64_t need = height == 0 ? row : (std::uint64_t{height} - 1) * stride + row;
  if (stride < row || frame.size() < need) {
    return std::unexpected(ImageError{ImageError::Size{frame.size(), width, height}});
  }
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 3);
  std::uint8_t* dst = out.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = frame.data() + std::size_t{y} * stride;
    // The source advances four bytes and the target three, so the fourth byte of each pixel is
    // dropped.
    for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  }
  return out;
}

RgbImage filled(std::uint32_t width, std::uint32_t height, Colour colour) {
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
    out.pixels[i] = colour.r;
    out.pixels[i + 1] = colour.g;
    out.pixels[i + 2] = colour.b;
  }
  return out;
}

void blit(RgbImage& canvas, std::uint32_t x, std::uint32_t y, const RgbImage& image) {
  // This must come before the subtractions below, which would wrap for a position outside the
  // canvas.
  if (x >= canvas.width || y >= canvas.height) return;
  const std::uint32_t rows = std::min(image.height, canvas.height - y);
  // Clips at the right edge: a 5-pixel-wide image at x = 8 on a 10-pixel-wide canvas copies 2
  // columns.
  const std::uint32_t columns = std::min(image.width, canvas.width - x);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::size_t from = std::size_t{r} * image.width * 3;
    // An image with fewer bytes than its size claims stops the copy here; rows already copied
    // stay. The canvas buffer isn't checked, so it must already hold width * height * 3 bytes.
    if (from + std::size_t{columns} * 3 > image.pixels.size()) return;
    const std::size_t to = ((std::size_t{y} + r) * canvas.width + x) * 3;
    std::memcpy(canvas.pixels.data() + to, image.pixels.data() + from, std::size_t{columns} * 3);
  }
}

std::expected<std::string, ImageError> encode_jpeg(std::span<const RgbImage> frames, std::uint8_t quality) {
  RgbImage canvas;
  if (!frames.empty()) {
    // The first frame sets the tile size: three frames of 160x90 give a 480x90 canvas with tiles
    // at x = 0, 160 and 320. Smaller frames leave black around them.
    const std::uint64_t width = std::uint64_t{frames[0].width} * frames.size();
    // Clamping rather than truncating keeps an oversized width large, so that to_jpeg refuses it.
    canvas.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, UINT32_MAX));
    canvas.height = frames[0].height;
    // No pixels are allocated for a canvas that to_jpeg will turn down as TooLarge.
    if (canvas.width < 65536 && canvas.height < 65536) {
      canvas.pixels.assign(std::size_t{canvas.width} * canvas.height * 3, 0);
      for (std::size_t k = 0; k < frames.size(); ++k) {
        blit(canvas, static_cast<std::uint32_t>(k * frames[0].width), 0, frames[k]);
      }
    }
  }
  return to_jpeg(canvas, quality);
}

namespace {

// base must stay the first member, because on_error casts libjpeg's jpeg_error_mgr pointer back to
// the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return, and its default ends the process. The message is
// formatted before the jump, while the failing state is still at hand.
void on_error(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

void no_output(j_common_ptr) {}

// Everything the longjmp may skip is plain data; the buffer is freed by the caller.
bool compress(const RgbImage& image, int quality, unsigned char** buffer, unsigned long* size, char* message) {
  jpeg_compress_struct info;
  ErrorManager err;
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.output_message = no_output;
  err.message[0] = '\0';
  // Armed before the first libjpeg call that can fail, so on_error has a live frame to jump to.
  if (setjmp(err.jump)) {
    std::strncpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // Given a null buffer, libjpeg allocates the output itself and grows it as needed. The final
  // address and size are stored by jpeg_finish_compress.
  jpeg_mem_dest(&info, buffer, size);
  // The narrowing loses nothing, since to_jpeg admits only sizes below 65536.
  info.image_width = static_cast<JDIMENSION>(static_cast<std::uint16_t>(image.width));
  info.image_height = static_cast<JDIMENSION>(static_cast<std::uint16_t>(image.height));
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also overwrite the quality
  // tables and sampling factors, so those are set afterwards.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Luma is sampled 2x2 against 1x1 for both chroma components, so each 2x2 block of pixels shares
  // one sample of each chroma.
  info.comp_info[0].h_samp_factor = 2;
  info.comp_info[0].v_samp_factor = 2;
  info.comp_info[1].h_samp_factor = 1;
  info.comp_info[1].v_samp_factor = 1;
  info.comp_info[2].h_samp_factor = 1;
  info.comp_info[2].v_samp_factor = 1;
  // Keeps every row pointer in the loop below inside pixels; a 2x2 image needs 12 bytes.
  if (std::size_t{image.width} * image.height * 3 > image.pixels.size()) {
    std::strncpy(message, "too few pixel bytes for the image size", JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_start_compress(&info, TRUE);
  const std::size_t row = std::size_t{image.width} * 3;
  // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * row);
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::expected<std::string, ImageError> to_jpeg(const RgbImage& image, std::uint8_t quality) {
  if (image.width >= 65536 || image.height >= 65536) {
    return std::unexpected(ImageError{ImageError::TooLarge{image.width, image.height}});
  }
  // Brings the quality into libjpeg's 1 to 100: 0 becomes 1 and 200 becomes 100.
  const int q = quality == 0 ? 1 : std::min<int>(quality, 100);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = compress(image, q, &buffer, &size, message);
  std::string out;
  if (ok && buffer) out.assign(reinterpret_cast<const char*>(buffer), size);
  // The memory comes from libjpeg's malloc, so it takes free rather than delete; the bytes were
  // copied into out first.
  std::free(buffer);
  if (!ok) return std::unexpected(ImageError{ImageError::Jpeg{message}});
  return out;
}

}  // namespace ovist_engine::derivatives::image
