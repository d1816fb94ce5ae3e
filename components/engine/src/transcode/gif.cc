// The GIF writer over giflib and the pipeline that feeds it RGB frames.
#include "engine/transcode/gif.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <gst/app/gstappsink.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <vector>

namespace ovist_engine::transcode::exports {

namespace {

// GifErrorString returns null for a code it does not know, so a fixed text stands in and the error
// still has a message.
EngineError gif_error(const std::filesystem::path& path, int code) {
  const char* text = GifErrorString(code);
  return EngineError{Io{path, OsError{OsError::Kind::other, text ? text : "GIF write failed"}}};
}

// For an element no bin has taken yet: ref_sink turns its floating reference into an owned one,
// and the unref then drops it and frees the element.
void discard_gif_element(GstElement* e) {
  if (!e) return;
  gst_object_ref_sink(e);
  gst_object_unref(e);
}

}  // namespace

// The open giflib handle with the buffers add_frame reuses. A null gif means the writer is
// finished: add_frame and finish test it before they touch the file.
struct GifWriter::State {
  std::filesystem::path path;
  GifFileType* gif = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 1;
  std::uint64_t frames = 0;
  std::vector<GifByteType> red, green, blue, indices;

  // Closes the handle when finish was not reached, as on a failed create or an abandoned export. A
  // close error is lost here; only finish can report it.
  ~State() {
    if (gif) {
      int error = 0;
      EGifCloseFile(gif, &error);
    }
  }
};

GifWriter::GifWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because destroying a unique_ptr<State> needs the complete type. A move leaves the
// source without a State, so only the destination may be used afterwards.
GifWriter::GifWriter(GifWriter&&) noexcept = default;
GifWriter& GifWriter::operator=(GifWriter&&) noexcept = default;
GifWriter::~GifWriter() = default;

// Delay in centiseconds, taken as the difference of two rounded timestamps so that rounding errors
// do not add up. At 30 fps the timestamps are 0, 3, 7, 10, which gives delays of 3, 4, 3: three
// frames last exactly 10. A fixed delay of 3 would drift. The sum stays exact up to 100 fps; above
// that the lower bound of 1 stretches some frames.
std::uint16_t frame_delay(std::uint64_t index, std::uint32_t fps) {
  const double rate = fps == 0 ? 1.0 : fps;
  const auto at = [&](std::uint64_t i) { return std::llround(static_cast<double>(i) * 100.0 / rate); };
  const long long delay = at(index + 1) - at(index);
  return static_cast<std::uint16_t>(std::clamp<long long>(delay, 1, 65535));
}

EngineResult<GifWriter> GifWriter::create(const std::filesystem::path& path, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t fps) {
  // The format stores both sides in 16 bits. Refusing zero here is also what lets add_frame
  // compute height - 1 on an unsigned value.
  if (width == 0 || height == 0 || width > 65535 || height > 65535) {
    return std::unexpected(EngineError{Invalid{fmt::format("GIF size {}x{} is out of range", width, height)}});
  }
  // An existing file at the path is emptied at once, before anything is known about the frames.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(EngineError{Io{path, OsError::from_errno(errno)}});
  auto state = std::make_unique<State>();
  state->path = path;
  state->width = width;
  state->height = height;
  state->fps = fps == 0 ? 1 : fps;
  int error = 0;
  // From here the handle owns the descriptor and EGifCloseFile closes both. Only the failure
  // branch below still has to close fd itself.
  state->gif = EGifOpenFileHandle(fd, &error);
  if (!state->gif) {
    ::close(fd);
    return std::unexpected(gif_error(path, error));
  }
  // Selects GIF89a, which the extension blocks need. It must come before the screen descriptor,
  // because that call writes the version into the header.
  EGifSetGifVersion(state->gif, true);
  // There is no global colour map: each frame brings its own palette. On failure the error is
  // built first, then State's destructor closes the file.
  if (EGifPutScreenDesc(state->gif, static_cast<int>(width), static_cast<int>(height), 8, 0, nullptr) == GIF_ERROR) {
    return std::unexpected(gif_error(path, state->gif->Error));
  }
  // NETSCAPE2.0 application block: loop count 0, for ever.
  static const GifByteType kApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoop[] = {1, 0, 0};
  if (EGifPutExtensionLeader(state->gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(state->gif, sizeof kApp, kApp) == GIF_ERROR ||
      EGifPutExtensionBlock(state->gif, sizeof kLoop, kLoop) == GIF_ERROR ||
      EGifPutExtensionTrailer(state->gif) == GIF_ERROR) {
    return std::unexpected(gif_error(path, state->gif->Error));
  }
  // One plane per channel, as GifQuantizeBuffer wants them, and one for the palette indices. They
  // are sized once, and every frame overwrites them.
  const std::size_t pixels = std::size_t{width} * height;
  state->red.resize(pixels);
  state->green.resize(pixels);
  state->blue.resize(pixels);
  state->indices.resize(pixels);
  return GifWriter(std::move(state));
}

// Splits packed RGB into planes, reduces them to a palette of up to 256 colours and appends one
// full-size picture. Frames carry no timestamp: the delay follows from the count so far, so the
// caller must deliver them in order and at the constant rate given to create.
EngineResult<void> GifWriter::add_frame(std::span<const std::uint8_t> rgb, std::size_t stride) {
  State& s = *state_;
  if (!s.gif) return std::unexpected(EngineError{Invalid{"GIF writer is closed"}});
  const std::size_t row = std::size_t{s.width} * 3;
  // The last row may come without its padding. For width 5, height 2 and stride 16, 16 + 15 = 31
  // bytes are enough.
  if (stride < row || rgb.size() < stride * (s.height - 1) + row) {
    return std::unexpected(EngineError{Invalid{"GIF frame is smaller than its size"}});
  }
  for (std::uint32_t y = 0; y < s.height; ++y) {
    const std::uint8_t* line = rgb.data() + stride * y;
    for (std::uint32_t x = 0; x < s.width; ++x) {
      const std::size_t at = std::size_t{y} * s.width + x;
      s.red[at] = line[x * 3];
      s.green[at] = line[x * 3 + 1];
      s.blue[at] = line[x * 3 + 2];
    }
  }
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  if (!map) return std::unexpected(EngineError{Invalid{"GIF colour map could not be made"}});
  int colours = 256;
  if (GifQuantizeBuffer(s.width, s.height, &colours, s.red.data(), s.green.data(), s.blue.data(), s.indices.data(),
                        map->Colors) == GIF_ERROR) {
    GifFreeMapObject(map);
    return std::unexpected(EngineError{Invalid{"GIF colour quantisation failed"}});
  }
  GraphicsControlBlock gcb{};
  // The picture stays on the canvas, and the next one covers it completely, as every frame starts
  // at 0,0 with the full size and no transparent colour.
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  // s.frames is still the index of this frame here; it goes up only after the whole picture is
  // written.
  gcb.DelayTime = frame_delay(s.frames, s.fps);
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&gcb, extension);
  // The graphics control extension applies to the image that follows it, so it has to be written
  // first. The first failure skips all later writes.
  bool ok = EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_ERROR &&
            EGifPutImageDesc(s.gif, 0, 0, static_cast<int>(s.width), static_cast<int>(s.height), false, map) !=
                GIF_ERROR;
  for (std::uint32_t y = 0; ok && y < s.height; ++y) {
    ok = EGifPutLine(s.gif, s.indices.data() + std::size_t{y} * s.width, static_cast<int>(s.width)) != GIF_ERROR;
  }
  // EGifPutImageDesc keeps its own copy of the map, so this one is freed whether or not the writes
  // succeeded.
  GifFreeMapObject(map);
  if (!ok) return std::unexpected(gif_error(s.path, s.gif->Error));
  ++s.frames;
  return {};
}

// Writes the trailer and closes the file, and reports a failure to do so. Call it once, after the
// last frame; a second call returns an error.
EngineResult<void> GifWriter::finish() {
  State& s = *state_;
  if (!s.gif) return std::unexpected(EngineError{Invalid{"GIF writer is closed"}});
  int error = 0;
  const int result = EGifCloseFile(s.gif, &error);
  // Cleared for both outcomes, or the destructor would close the same handle again.
  s.gif = nullptr;
  if (result == GIF_ERROR) return std::unexpected(gif_error(s.path, error));
  return {};
}

// Still valid after finish, as State outlives the giflib handle.
std::uint64_t GifWriter::frames() const { return state_->frames; }

// Decodes the whole file to prove it readable, adds up pictures and delays, and leaves the
// comparison with the plan to check_gif_length. The file is opened under its real path, while
// mismatches name the shown one.
EngineResult<void> read_back_gif(const std::filesystem::path& file, const std::filesystem::path& shown,
                                 std::uint32_t fps, MediaTime planned) {
  auto unreadable = [&](int code) {
    const char* text = GifErrorString(code);
    return std::unexpected(EngineError{ReadBack{read_back::Mismatch{
        shown, fmt::format("it cannot be read: {}", text ? text : "GIF read failed")}}});
  };
  // direct read: the GIF this export just wrote, decoded a row at a time (no whole-file read).
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(EngineError{Io{file, OsError::from_errno(errno)}});
  int error = 0;
  GifFileType* gif = DGifOpenFileHandle(fd, &error);
  if (!gif) {
    ::close(fd);
    return unreadable(error);
  }
  // Closes the handle, and the descriptor with it, on every return below.
  struct Close {
    GifFileType* g;
    ~Close() {
      int ignored = 0;
      DGifCloseFile(g, &ignored);
    }
  } close{gif};
  std::uint64_t pictures = 0;
  std::uint64_t centiseconds = 0;
  std::vector<GifPixelType> row;
  // Only the terminator record ends the loop normally. A file cut short before it makes a read
  // fail and is reported as unreadable.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return unreadable(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) return unreadable(gif->Error);
      const int width = gif->Image.Width, height = gif->Image.Height;
      if (width <= 0 || height <= 0) return unreadable(D_GIF_ERR_WRONG_RECORD);
      row.resize(static_cast<std::size_t>(width));
      // The rows are decoded only to find damage; their pixels are not looked at. Each picture may
      // have its own width, hence the resize above.
      for (int y = 0; y < height; ++y) {
        if (DGifGetLine(gif, row.data(), width) == GIF_ERROR) return unreadable(gif->Error);
      }
      ++pictures;
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return unreadable(gif->Error);
      // block[0] is the length of the sub-block and its data starts at block + 1.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK && gcb.DelayTime > 0)
          centiseconds += static_cast<std::uint64_t>(gcb.DelayTime);
      }
      // Reads the remaining sub-blocks up to the null that ends the extension; otherwise the next
      // record type would be read from the middle of it.
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return unreadable(gif->Error);
      }
    }
  }
  if (auto checked = read_back::check_gif_length(pictures, centiseconds, fps, shown, planned); !checked)
    return std::unexpected(EngineError{ReadBack{std::move(checked.error())}});
  return {};
}

namespace {

// The writer and the first failure, shared with the sink's streaming thread.
struct GifSink {
  std::mutex lock;
  std::optional<GifWriter> writer;
  std::optional<EngineError> failure;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Runs on the streaming thread for each new sample. The first write error is kept in the shared
// state and also posted on the bus, which wakes run_pipeline and ends the export.
GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
  auto* state = static_cast<GifSink*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  std::lock_guard guard(state->lock);
  EngineResult<void> written;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    written = std::unexpected(build_error("Failed to map buffer readable"));
  } else {
    // Packed RGB rows are padded to four bytes.
    const std::size_t row = std::size_t{state->width} * 3;
    // Width 5 gives rows of 15 bytes, padded to 16. With height 2, a buffer of 32 bytes or more is
    // read with stride 16, a smaller one as tightly packed rows of 15.
    const std::size_t padded = (row + 3) & ~std::size_t{3};
    const std::size_t stride = map.size >= padded * state->height ? padded : row;
    written = state->writer->add_frame(std::span<const std::uint8_t>(map.data, map.size), stride);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  if (written) return GST_FLOW_OK;
  // The text is taken before the error is moved away on the next line.
  const std::string text = written.error().display();
  state->failure = std::move(written.error());
  GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, text.c_str());
  gst_element_post_message(GST_ELEMENT(sink), gst_message_new_error(GST_OBJECT(sink), error, nullptr));
  g_error_free(error);
  return GST_FLOW_ERROR;
}

}  // namespace

// Builds queue, videorate, videoconvertscale, capsfilter and appsink, lets decode_file feed the
// queue, and runs until the stream ends. The caps fix size, RGB and frame rate, so on_sample gets
// frames that match the writer.
EngineResult<void> gif_pipeline(const std::filesystem::path& source, const decode::DecoderCandidate& decoder,
                                std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                const std::filesystem::path& output, MediaTime expected,
                                const cut::Progress& progress, const cut::CancelFlag& cancel) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  struct Guard {
    GstElement* p;
    ~Guard() {
      gst_element_set_state(p, GST_STATE_NULL);
      gst_object_unref(p);
    }
  } guard{pipeline};
  std::vector<GstElement*> chain;
  for (const char* factory : {"queue", "videorate", "videoconvertscale", "capsfilter", "appsink"}) {
    auto e = element(factory);
    if (!e) {
      // Not in the pipeline yet, so the guard would not free them.
      for (GstElement* made : chain) discard_gif_element(made);
      return std::unexpected(e.error());
    }
    chain.push_back(*e);
  }
  // The same replacement as in create, so that caps and delays agree on the rate.
  fps = fps == 0 ? 1 : fps;
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width", G_TYPE_INT,
                                      static_cast<gint>(width), "height", G_TYPE_INT, static_cast<gint>(height),
                                      "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "framerate", GST_TYPE_FRACTION,
                                      static_cast<gint>(fps), 1, nullptr);
  g_object_set(chain[3], "caps", caps, nullptr);
  gst_caps_unref(caps);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (!gst_bin_add(GST_BIN(pipeline), chain[i])) {
      for (std::size_t j = i; j < chain.size(); ++j) discard_gif_element(chain[j]);
      return std::unexpected(build_error("Failed to add elements"));
    }
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    // The pipeline owns all elements by now, so the guard frees them on this path.
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return std::unexpected(build_error(fmt::format("Failed to link elements '{}' and '{}'",
                                                     GST_OBJECT_NAME(chain[i]), GST_OBJECT_NAME(chain[i + 1]))));
    }
  }
  auto writer = GifWriter::create(output, width, height, fps);
  if (!writer) return std::unexpected(writer.error());
  GifSink state;
  state.writer.emplace(std::move(*writer));
  state.width = width;
  state.height = height;
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_sample;
  auto* sink = GST_APP_SINK(chain[4]);
  // Without sync, frames are taken as fast as they can be written instead of in real time. The
  // limit of four makes the decoder wait for a slow writer, which bounds memory.
  g_object_set(sink, "sync", FALSE, "max-buffers", 4U, nullptr);
  // The sink keeps a bare pointer to state and no destroy function, so state has to live until the
  // callbacks have stopped.
  gst_app_sink_set_callbacks(sink, &callbacks, &state, nullptr);
  if (auto r = decode::decode_file(pipeline, source, decoder, chain[0]); !r) return r;
  // Microseconds to nanoseconds. A negative length becomes 0, which turns progress reports off.
  const auto ns = std::chrono::nanoseconds(std::max<std::int64_t>(expected.value, 0) * 1000);
  auto ran = run_pipeline(pipeline, ns, progress, cancel,
                          RunLimits{.time_limit = std::nullopt, .stall_limit = kExportStallLimit});
  // The pipeline is stopped: no callback runs any more.
  std::lock_guard guard_state(state.lock);
  // Checked before ran, because ran then holds only the bus copy of the failure, while this is the
  // original typed error.
  if (state.failure) return std::unexpected(std::move(*state.failure));
  if (!ran) return ran;
  // A stream can end cleanly without a single frame; that counts as a failure, not as an empty
  // GIF.
  if (state.writer->frames() == 0) return std::unexpected(EngineError{Invalid{"no frame to write"}});
  return state.writer->finish();
}

}  // namespace ovist_engine::transcode::exports
