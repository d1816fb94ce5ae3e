// RGB pictures, blits, strips and JPEG, with the JPEGs decoded back by libjpeg.
#include "engine/derivatives/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <csetjmp>

#include <jpeglib.h>

namespace ovist_engine::derivatives::image {
namespace {

// What one decoding pass learns about a JPEG, both from its header and from its pixels, so that a
// test can check the format and the colours together.
struct Decoded {
  int width = 0, height = 0, components = 0;
  bool progressive = false, jfif = false;
  // Sampling factors of the first two components. 2, 2, 1, 1 means the second is stored at half
  // the width and half the height of the first.
  int h0 = 0, v0 = 0, h1 = 0, v1 = 0;
  std::vector<std::uint8_t> rgb;
};

// The base must stay the first member: libjpeg hands back only a pointer to it, and the error
// handler casts that pointer to the whole struct to reach the jump buffer.
struct Err {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Returns false on a libjpeg error; out may then be partly filled, so callers assert the result
// before they look at it.
bool decode(const std::string& bytes, Decoded& out) {
  jpeg_decompress_struct info;
  Err err;
  info.err = jpeg_std_error(&err.base);
  // The default handler ends the process, and libjpeg does not expect this one to return, so it
  // jumps back to the setjmp below.
  err.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Err*>(c->err)->jump, 1); };
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  out.jfif = info.saw_JFIF_marker;
  out.progressive = info.progressive_mode;
  out.h0 = info.comp_info[0].h_samp_factor;
  out.v0 = info.comp_info[0].v_samp_factor;
  out.h1 = info.comp_info[1].h_samp_factor;
  out.v1 = info.comp_info[1].v_samp_factor;
  // Reading the header sets a default output colour space, so the choice must come after it and
  // before decompression starts. The three bytes a pixel below depend on it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.components = info.output_components;
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    // Reading a line moves output_scanline forward, so the target row is worked out anew each
    // time.
    JSAMPROW row = out.rgb.data() + std::size_t(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

TEST(DerivativesImage, FromFrameDropsAlphaAndRowPadding) {
  // 2x2 RGBA with a stride of 12 (4 bytes of padding a row); the last row needs none.
  std::vector<std::uint8_t> frame{1, 2, 3, 99, 4, 5, 6, 99, 0, 0, 0, 0, 7, 8, 9, 99, 10, 11, 12, 99};
  auto img = from_frame(2, 2, 12, frame);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // The smallest buffer that holds this frame is one full stride and one bare row: 12 + 2 × 4 = 20
  // bytes. 19 must fail.
  frame.pop_back();
  auto short_by_one = from_frame(2, 2, 12, frame);
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error().display(), "19 bytes do not hold a 2x2 RGB image");
  std::vector<std::uint8_t> big(100);
  EXPECT_FALSE(from_frame(4, 1, 15, big));  // stride below width × 4
  EXPECT_TRUE(from_frame(4, 0, 16, big));
}

TEST(DerivativesImage, BlitClipsAtTheCanvasEdges) {
  auto canvas = filled(4, 3, {0, 0, 0});
  // Only the top left pixel of the 2x2 square lands on the canvas, at column 3 of row 2. Its bytes
  // start at (2 × 4 + 3) × 3 = 33, the last three of the 36.
  blit(canvas, 3, 2, filled(2, 2, {5, 5, 5}));
  blit(canvas, 4, 0, filled(1, 1, {7, 7, 7}));  // beyond: nothing
  std::vector<std::uint8_t> want(4 * 3 * 3, 0);
  for (int c = 0; c < 3; ++c) want[(2 * 4 + 3) * 3 + c] = 5;
  EXPECT_EQ(canvas.pixels, want);
}

TEST(DerivativesImage, JpegIsBaselineJfifWithHalvedChromaAndDecodesBack) {
  auto img = filled(64, 32, {200, 40, 40});
  for (std::uint8_t q : {0, 1, 70, 90, 100, 255}) {
    auto jpeg = to_jpeg(img, q);
    ASSERT_TRUE(jpeg) << int(q);
    Decoded d;
    ASSERT_TRUE(decode(*jpeg, d));
    EXPECT_TRUE(d.jfif);
    EXPECT_FALSE(d.progressive);
    EXPECT_EQ(d.components, 3);
    EXPECT_EQ(std::make_tuple(d.h0, d.v0, d.h1, d.v1), std::make_tuple(2, 2, 1, 1)) << int(q);
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 32);
    // Coarse steps at the lowest qualities can shift even a flat colour, so the red value is
    // checked from 70 up.
    if (q >= 70) {
      EXPECT_NEAR(d.rgb[0], 200, 8);
    }
  }
  // Quality 0 is 1 and 255 is 100.
  EXPECT_EQ(*to_jpeg(img, 0), *to_jpeg(img, 1));
  EXPECT_EQ(*to_jpeg(img, 255), *to_jpeg(img, 100));
}

TEST(DerivativesImage, JpegSizeLimitsAndEncoderRefusals) {
  // 65500 is the largest side libjpeg accepts by default.
  EXPECT_TRUE(to_jpeg(filled(65500, 1, {1, 2, 3}), 50));
  struct Case {
    std::uint32_t w, h;
    const char* want;
  };
  // Two limits give two messages. 65501 and 65535 still fit the 16-bit sizes of a JPEG header and
  // are refused as an encoding error; from 65536 on the message names the size.
  for (const auto& c : std::vector<Case>{{65535, 1, "encoding JPEG"},
                                         {65501, 1, "encoding JPEG"},
                                         {65536, 1, "65536x1 is too large for JPEG"},
                                         {1, 70000, "1x70000 is too large for JPEG"},
                                         {0, 0, "encoding JPEG"}}) {
    RgbImage img;
    img.width = c.w;
    img.height = c.h;
    // The oversized cases keep an empty pixel buffer, which saves the memory and shows that the
    // size is judged before the pixel count.
    if (c.w < 65536 && c.h < 65536) img.pixels.assign(std::size_t(c.w) * c.h * 3, 0);
    auto r = to_jpeg(img, 80);
    ASSERT_FALSE(r) << c.w;
    EXPECT_EQ(r.error().display(), c.want);
  }
  // A 2x2 picture needs 12 bytes and this one has 5. The message stays general, and the detail is
  // expected among the causes.
  RgbImage short_pixels{std::vector<std::uint8_t>(5), 2, 2};
  auto r = to_jpeg(short_pixels, 80);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "encoding JPEG");
  EXPECT_FALSE(r.error().causes().empty());
}

TEST(DerivativesImage, StripLaysFramesSideBySide) {
  std::vector<RgbImage> frames{filled(8, 8, {255, 0, 0}), filled(8, 8, {0, 0, 255})};
  auto jpeg = encode_jpeg(frames, 95);
  ASSERT_TRUE(jpeg);
  Decoded d;
  ASSERT_TRUE(decode(*jpeg, d));
  EXPECT_EQ(d.width, 16);
  EXPECT_EQ(d.height, 8);
  // Columns 2 and 13 lie well away from the seam at column 8, where halved chroma can mix the two
  // colours.
  EXPECT_GT(d.rgb[(4 * 16 + 2) * 3 + 0], 200);  // red on the left
  EXPECT_GT(d.rgb[(4 * 16 + 13) * 3 + 2], 200);  // blue on the right
  auto none = encode_jpeg({}, 95);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "encoding JPEG");
}

}  // namespace
}  // namespace ovist_engine::derivatives::image
