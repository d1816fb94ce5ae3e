/*
 * Supplies the derivative tests with sample videos and reads back the JPEGs they check. The videos
 * are described as GStreamer pipelines, which go to shared_media_dir; derivative_media() then
 * builds the file paths from the directory it returns and keeps them for the life of the process.
 * A file name therefore appears twice, in a pipeline and in derivative_media(), and both must
 * change together. The JPEG side is separate: a file is read whole into a string, then decoded by
 * libjpeg, whose errors come back as a flag and not as a process exit.
 */
#include "derivatives_media.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>

#include <jpeglib.h>

#include "fixtures.h"

namespace ovist_engine::testing {
namespace {

// A limit of 0 switches that limit off. The muxer waits for data from each of its inputs, so a
// queue that filled up could block one branch while the other still has nothing to give.
const std::string kQueue = "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";

std::vector<std::string> pipelines() {
  return {
      "videotestsrc pattern=ball num-buffers=40 ! video/x-raw,width=1920,height=1080,framerate=10/1 ! "
      "x264enc key-int-max=10 bframes=0 speed-preset=ultrafast ! h264parse ! " + kQueue + " ! mp4mux name=mux ! "
      "filesink location=@/hd.mp4 audiotestsrc num-buffers=188 wave=sine freq=440 volume=0.6 ! "
      "audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! aacparse ! " + kQueue + " ! mux.audio_0",
      "videotestsrc pattern=ball num-buffers=23 ! video/x-raw,width=320,height=240,framerate=10/1 ! "
      "x264enc key-int-max=10 bframes=2 b-adapt=false speed-preset=ultrafast ! h264parse ! mp4mux ! "
      "filesink location=@/ball.mp4",
      "videotestsrc pattern=black num-buffers=20 ! video/x-raw,width=320,height=240,framerate=10/1 ! "
      "x264enc key-int-max=10 bframes=0 speed-preset=ultrafast ! h264parse ! mp4mux ! filesink location=@/black.mp4",
      "videotestsrc num-buffers=20 ! video/x-raw,width=160,height=120,framerate=10/1 ! "
      "x264enc key-int-max=10 bframes=0 speed-preset=ultrafast ! h264parse ! " + kQueue + " ! mp4mux name=mux ! "
      "filesink location=@/two.mp4 "
      "audiotestsrc num-buffers=87 wave=square volume=0.3 ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! "
      "avenc_aac ! aacparse ! " + kQueue + " ! mux.audio_0 "
      "audiotestsrc num-buffers=94 wave=sine freq=1000 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! "
      "avenc_aac ! aacparse ! " + kQueue + " ! mux.audio_1",
      "videotestsrc pattern=ball num-buffers=2 ! video/x-raw,width=320,height=240,framerate=10/1 ! "
      "x264enc bframes=0 speed-preset=ultrafast ! h264parse ! " + kQueue + " ! mp4mux name=mux ! "
      "filesink location=@/short_picture.mp4 audiotestsrc num-buffers=200 samplesperbuffer=1024 ! "
      "audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! aacparse ! " + kQueue + " ! mux.audio_0",
  };
}

std::filesystem::path make_dir() { return shared_media_dir("halvane-derivative-media-", pipelines()); }

struct Err {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Must not return, since libjpeg cannot go on after a fatal error; the cast works because base is
// the first member of Err.
void fail(j_common_ptr c) { std::longjmp(reinterpret_cast<Err*>(c->err)->jump, 1); }

}  // namespace

const DerivativeMedia& derivative_media() {
  // Built on the first call, with other threads waiting for it. If making the media throws, the
  // next call tries again.
  static const DerivativeMedia media = [] {
    const auto dir = make_dir();
    // The paths are matched to the fields by position, so their order must follow the struct.
    return DerivativeMedia{dir / "hd.mp4", dir / "ball.mp4", dir / "black.mp4", dir / "two.mp4",
                           dir / "short_picture.mp4"};
  }();
  return media;
}

// Look at the other fields only when ok is true. Empty input is a libjpeg error and so gives ok =
// false.
JpegInfo inspect_jpeg(const std::string& bytes) {
  JpegInfo out;
  jpeg_decompress_struct info;
  Err err;
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = fail;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    out.ok = false;
    return out;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  out.jfif = info.saw_JFIF_marker;
  out.progressive = info.progressive_mode;
  // The component count is tested first, so a grey picture gives false without its missing chroma
  // entries being looked at.
  out.chroma_420 = info.num_components == 3 && info.comp_info[0].h_samp_factor == 2 &&
                   info.comp_info[0].v_samp_factor == 2 && info.comp_info[1].h_samp_factor == 1 &&
                   info.comp_info[1].v_samp_factor == 1 && info.comp_info[2].h_samp_factor == 1 &&
                   info.comp_info[2].v_samp_factor == 1;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + std::size_t(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  // Finishing is an error while lines are still unread, so it has to follow the full loop.
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  out.ok = true;
  return out;
}

// A file that cannot be opened gives an empty string, which inspect_jpeg then reports as not ok.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

JpegInfo inspect_jpeg_file(const std::filesystem::path& path) { return inspect_jpeg(read_file(path)); }

}  // namespace ovist_engine::testing
