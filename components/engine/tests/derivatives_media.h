// Media made for the derivative tests (once per set of pipelines, shared by the test processes),
// and a look inside the JPEGs they produce.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/derivatives/priority.h"

namespace ovist_engine::testing {

// Tests of what a decode makes: their decodes keep the test's own priority, so that a machine
// busy with other tests cannot hold a lowered decode past its time limit. The lowering itself
// has tests of its own.
class UnloweredDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { derivatives::priority::set_lowering(false); }
  void TearDown() override { derivatives::priority::set_lowering(true); }
};

struct DerivativeMedia {
  // 4 s of 1920x1080 at 10 fps (a moving ball, a keyframe a second) with stereo AAC at 48 kHz.
  std::filesystem::path hd;
  // 2.3 s of 320x240 at 10 fps with B-frames, a moving ball, video only.
  std::filesystem::path ball;
  // 2 s of black 320x240 at 10 fps, video only.
  std::filesystem::path black;
  // 2 s of 160x120 video with two AAC tracks (mono 44.1 kHz, stereo 48 kHz).
  std::filesystem::path two_tracks;
  // 0.2 s of 320x240 video beside 4.3 s of AAC: qtdemux passes over a video track this much
  // shorter than the file and gives only the audio.
  std::filesystem::path short_picture;
};

const DerivativeMedia& derivative_media();

struct JpegInfo {
  bool ok = false;
  bool jfif = false;
  bool progressive = false;
  bool chroma_420 = false;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};
JpegInfo inspect_jpeg(const std::string& bytes);
JpegInfo inspect_jpeg_file(const std::filesystem::path& path);

std::string read_file(const std::filesystem::path& path);

}  // namespace ovist_engine::testing
