// The media backend: the one shared object per process that lists devices, runs captures, media
// jobs, meters and audio tests (GStreamer, or the simulated backend under --simulated). The
// orchestrator holds it behind this interface; tests use a twin. Operations may be called from
// any task; every one returns its result asynchronously.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "events/sources/vision/frame_provider.h"
#include "protocol/id.h"
#include "protocol/jobs/cut_precision.h"
#include "protocol/jobs/export_preset.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/jobs/derivative_kind.h"
#include "protocol/jobs/filmstrip_spec.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/jobs/segment_strip.h"
#include "protocol/library/segment.h"
#include "protocol/library/track.h"
#include "protocol/quantities.h"
#include "protocol/library/media_range.h"
#include "protocol/settings/audio_settings.h"
#include "protocol/settings/capture_settings.h"
#include "protocol/status/audio_test.h"
#include "protocol/status/capture_devices.h"
#include "protocol/status/capture_stats.h"
#include "protocol/status/encoder_info.h"
#include "protocol/status/gpu_info.h"
#include "protocol/status/media_runtime.h"
#include "protocol/status/problem.h"
#include "recorder/media/levels.h"
#include "runtime/files/file_ops.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_engine::index {
class SegmentIndex;
}  // namespace ovist_engine::index

namespace ovist_recorder::media {

// A backend failure with the text a client or a log line shows.
struct MediaError {
  enum class Kind {
    other,
    // The operation does not exist in this backend (yet).
    unavailable,
    // A job's source segment was deleted before the job read it.
    segment_gone,
    // The job was stopped before it finished.
    cancelled,
    // The engine's job error; the text is its own.
    job,
    capture_start,
    invalid_input,
    io,
    pipeline,
    session_media,
  };
  Kind kind = Kind::other;
  std::string text;

  static MediaError other(std::string text) { return {Kind::other, std::move(text)}; }
  static MediaError unavailable(std::string text) { return {Kind::unavailable, std::move(text)}; }
  static MediaError job(std::string text) { return {Kind::job, std::move(text)}; }
  // "capture failed to start: {}"
  static MediaError capture_start(std::string_view detail);
  // "job input is invalid: {}"
  static MediaError invalid_input(std::string_view detail);
  // "i/o error: {}"
  static MediaError io(std::string_view detail);
  // "media pipeline error: {}"
  static MediaError pipeline(std::string_view detail);
  // "session media: {}"
  static MediaError session_media(std::string_view detail);
  const std::string& display() const { return text; }
  bool operator==(const MediaError&) const = default;
};

template <class T>
using MediaResult = std::expected<T, MediaError>;

// The encoder query: the encoder the capture settings prefer (hardware when there is one) and
// the software encoder, each optional.
struct RuntimeEncoders {
  std::optional<ovist_protocol::status::EncoderInfo> encoder;
  std::optional<ovist_protocol::status::EncoderInfo> cpu_encoder;
  bool operator==(const RuntimeEncoders&) const = default;
};

// What a capture records: the primary monitor, one monitor, or the window of a game process
// (with `required` off the backend falls back to the primary monitor while it has none).
struct CaptureTarget {
  struct PrimaryMonitor {
    bool operator==(const PrimaryMonitor&) const = default;
  };
  struct Monitor {
    std::string id;
    bool operator==(const Monitor&) const = default;
  };
  struct Window {
    std::uint32_t pid = 0;
    bool required = false;
    bool operator==(const Window&) const = default;
  };
  std::variant<PrimaryMonitor, Monitor, Window> value;
  bool operator==(const CaptureTarget&) const = default;
};

// Live pictures an event engine asks of a capture: at most `fps` a second, at most `max_height`.
struct FrameRequest {
  std::uint32_t fps = 0;
  std::uint32_t max_height = 0;
};

// What a capture is started with; the recording start fills it.
struct CaptureConfig {
  std::vector<ovist_protocol::settings::AudioTrackSettings> audio_tracks;
  CaptureTarget target;
  // None: the source's own height.
  std::optional<std::uint32_t> height;
  std::uint32_t fps = 60;
  ovist_protocol::settings::EncoderPreference encoder = ovist_protocol::settings::EncoderPreference::hardware;
  ovist_protocol::settings::VideoCodec codec = ovist_protocol::settings::VideoCodec::h264;
  ovist_protocol::settings::CaptureQuality quality = ovist_protocol::settings::CaptureQuality::balanced;
  // The session's index; the capture seals its segments into it.
  std::shared_ptr<ovist_engine::index::SegmentIndex> index;
  // Where the capture's track levels go; holds the audio desk's capture hold until the capture
  // lets go of its last copy.
  std::optional<levels::LevelsPublisher> levels;
  // The length of one segment; must be positive.
  ovist_protocol::MediaTime segment{};
  std::optional<FrameRequest> frame_request;
  // The grant the screen cast portal returned at the last cast through it; empty: none.
  std::string screen_cast_grant;
  // Where the start puts the grant to keep for the next cast, whether or not it succeeds, once
  // the portal has said (empty: none to keep; the one sent was refused or spent); left as it is
  // where the capture did not go through the portal. Optional.
  std::shared_ptr<std::optional<std::string>> screen_cast_next_grant;
  // The window the portal's dialog belongs to ("x11:<hex>", "wayland:<handle>"); empty: none.
  std::string screen_cast_parent;
  // How long the screen cast's stream may take to send its first picture; zero: the capture's
  // own limit.
  std::chrono::seconds screen_cast_first_frame{0};
};

// What went away from under a capture.
enum class CaptureSurface { window, display };

// One report of a running capture on its event channel.
struct CaptureEvent {
  // A periodic sample: the statistics when there are any, and the media position reached.
  struct Stats {
    std::optional<ovist_protocol::status::CaptureStats> stats;
    ovist_protocol::MediaTime live_edge{};
  };
  // The capture stopped working (`captureLost` with the error's text).
  struct Failed {
    ovist_protocol::status::Problem problem;
  };
  // A finished segment, already in the capture's segment index, and where its file lies; the
  // segments its sealing evicted.
  struct SegmentSealed {
    ovist_protocol::library::SegmentInfo segment;
    std::filesystem::path path;
    std::vector<ovist_protocol::library::SegmentInfo> evicted;
  };
  // Something the capture noticed while it keeps running.
  struct Problem {
    ovist_protocol::status::Problem problem;
  };
  struct SourceLost {
    CaptureSurface source = CaptureSurface::window;
  };
  std::variant<Stats, Failed, SegmentSealed, Problem, SourceLost> value;
};

// The `captureLost` problem of a failed capture.
ovist_protocol::status::Problem capture_lost(std::string detail);

// The control of one running capture, in slot order. Any task; `stop` is idempotent and
// dropping the control stops the capture too.
class CaptureControl {
 public:
  virtual ~CaptureControl() = default;
  virtual void stop() = 0;
  virtual void set_track_mute(std::string_view track_id, bool muted) = 0;
  virtual void set_track_volume(std::string_view track_id, double volume) = 0;
};

// Capacity of a capture's event channel.
inline constexpr std::size_t kCaptureEventCapacity = 256;

}  // namespace ovist_recorder::media

namespace ovist_events::engine {
class MediaClock;
}  // namespace ovist_events::engine

namespace ovist_recorder::media {

struct StartedCapture {
  std::vector<ovist_protocol::library::TrackInfo> tracks;
  // Media seconds per wall-clock second, and the wall-clock period of one capture step.
  double speed = 1.0;
  std::chrono::nanoseconds tick{};
  ovist_runtime::mpsc::Receiver<CaptureEvent> events;
  std::unique_ptr<CaptureControl> control;
  // Live pictures for the vision source; absent when the capture gives none (the simulated
  // backend, or no frame request).
  std::shared_ptr<ovist_events::sources::FrameProvider> frames;
  // Places instants on the session's media time line; none: from the start at `speed`.
  std::shared_ptr<const ovist_events::engine::MediaClock> clock;
};

// Where a sequence piece's bytes come from: a span of a session's segments, or a readable file.
// Mixes carry their mutes in session time for a session piece, in clip time for a clip piece;
// tracks are the recording's audio track ids in track order.
struct ResolvedPiece {
  struct Session {
    std::shared_ptr<ovist_engine::index::SegmentIndex> index;
    ovist_protocol::MediaTime start{};
    ovist_protocol::MediaTime end{};
    std::vector<ovist_protocol::library::AudioTrackMix> audio;
    std::vector<ovist_protocol::AudioTrackId> tracks;
  };
  struct File {
    std::filesystem::path path;
    std::optional<ovist_protocol::ClipId> clip_id;
    // From the clip's start; none: the whole clip.
    std::optional<ovist_protocol::library::MediaRange> range;
    std::vector<ovist_protocol::library::AudioTrackMix> audio;
    std::vector<ovist_protocol::AudioTrackId> tracks;
  };
  std::variant<Session, File> value;
};

// The source of a derivative: a session's segments, or a clip's file.
struct DerivativeInput {
  struct Session {
    std::shared_ptr<ovist_engine::index::SegmentIndex> index;
  };
  struct Clip {
    std::filesystem::path file;
    // Where the clip's picked thumbnail belongs.
    std::filesystem::path thumbnail;
    ovist_protocol::MediaTime duration{};
  };
  std::variant<Session, Clip> value;
};

// One media job as a backend runs it.
struct MediaJobs {
  struct CutFromSegments {
    std::filesystem::path output;
    std::shared_ptr<ovist_engine::index::SegmentIndex> index;
    ovist_protocol::library::MediaRange range;
    ovist_protocol::ClipId clip_id;
    ovist_protocol::jobs::CutPrecision precision = ovist_protocol::jobs::CutPrecision::keyframe;
  };
  struct CutFromFile {
    std::filesystem::path source;
    // Where the source's media begins, in media time.
    ovist_protocol::MediaTime source_start{};
    ovist_protocol::library::MediaRange range;
    ovist_protocol::jobs::CutPrecision precision = ovist_protocol::jobs::CutPrecision::keyframe;
    std::filesystem::path output;
  };
  struct MakeThumbnail {
    std::filesystem::path source;
    std::filesystem::path output;
    ovist_protocol::ClipId clip_id;
    ovist_protocol::MediaTime at{};
  };
  struct MakeExport {
    std::filesystem::path source;
    std::filesystem::path output;
    // The request as stored; `audio` below is what the job mixes.
    ovist_protocol::jobs::JobSpecKinds::Export spec;
    // The resolved mixes, mutes in clip time, and the session's audio track ids in track order.
    std::vector<ovist_protocol::library::AudioTrackMix> audio;
    std::vector<ovist_protocol::AudioTrackId> tracks;
  };
  struct MakeExportSequence {
    std::vector<ResolvedPiece> pieces;
    std::filesystem::path output;
    ovist_protocol::jobs::ExportPreset preset;
  };
  struct MakeDerivative {
    std::filesystem::path output;
    DerivativeInput source;
    // filmstrip, peaks, pickThumbnail or pickPoster.
    ovist_protocol::jobs::JobSpec spec;
  };
  struct MakePieces {
    std::filesystem::path source;
    std::filesystem::path output;
    ovist_protocol::MediaTime start{};
    ovist_protocol::MediaTime end{};
    ovist_protocol::MediaTime first_length{};
    ovist_protocol::MediaTime later_length{};
  };
};
using MediaJob = std::variant<MediaJobs::CutFromSegments, MediaJobs::CutFromFile, MediaJobs::MakeThumbnail,
                              MediaJobs::MakeExport, MediaJobs::MakeExportSequence, MediaJobs::MakeDerivative,
                              MediaJobs::MakePieces>;

// The work of one media job: its spec, the input files in order (covering segments, or a
// clip's file), where the output goes, and the source's media length; and the job itself as a
// backend runs it, where the caller has built it.
struct JobRequest {
  ovist_protocol::JobId job_id;
  ovist_protocol::jobs::JobSpec spec;
  std::vector<std::filesystem::path> inputs;
  std::filesystem::path output;
  ovist_protocol::MediaTime duration{};
  // Held by the job's work until it has ended (the leases on its input segments): a backend
  // keeps the request alive for as long as it reads the inputs.
  std::shared_ptr<const void> hold;
  // Set by the caller to ask the work to stop soon, while the caller still waits for its end.
  // None: the work is asked to stop once the task awaiting it is destroyed.
  std::shared_ptr<std::atomic<bool>> cancel;
  std::optional<MediaJob> job;
  // The recorder's file seam (a test's twin): the folders and files our own code makes, syncs,
  // renames and removes for the job go through it. None: the plain POSIX calls.
  std::shared_ptr<ovist_runtime::files::FileOps> files;
};

// Called by a running job with its progress from 0 to 1; any thread, must not block.
using ProgressReporter = std::function<void(float progress)>;

// One peaks file a peaks job wrote.
struct PeaksOutput {
  std::string track;
  std::uint32_t pixels_per_second = 0;
  std::filesystem::path path;
  std::uint64_t first_pixel = 0;
  std::uint64_t pixels = 0;
  // Peak pixels the file covers from the source's start.
  std::uint64_t length = 0;
  bool operator==(const PeaksOutput&) const = default;
};

struct DerivativeOutputs {
  struct SegmentFilmstrip {
    ovist_protocol::jobs::FilmstripLevel level = ovist_protocol::jobs::FilmstripLevel::strip;
    ovist_protocol::jobs::SegmentStrip strip;
    // The strip image; none when the strip has no tile.
    std::optional<std::filesystem::path> path;
  };
  struct ClipFilmstrip {
    ovist_protocol::jobs::FilmstripLevel level = ovist_protocol::jobs::FilmstripLevel::strip;
    std::filesystem::path index_path;
    ovist_protocol::jobs::FilmstripIndex index;
  };
  struct Peaks {
    std::vector<PeaksOutput> files;
  };
  // A picked thumbnail: the image, its size, the frame's time and the pick's score.
  struct Thumbnail {
    std::filesystem::path path;
    std::uint64_t size = 0;
    ovist_protocol::MediaTime at{};
    float score = 0;
  };
  struct Poster {
    std::filesystem::path path;
    std::uint64_t size = 0;
    ovist_protocol::MediaTime at{};
    double score = 0;
  };
};
using DerivativeOutput = std::variant<DerivativeOutputs::SegmentFilmstrip, DerivativeOutputs::ClipFilmstrip,
                                      DerivativeOutputs::Peaks, DerivativeOutputs::Thumbnail,
                                      DerivativeOutputs::Poster>;

// What a media job yields: a file (a cut, a thumbnail, an export), several files (an export
// sequence), or a derivative; or the results of the job kinds above.
struct JobOutputs {
  struct File {
    std::filesystem::path path;
  };
  struct Files {
    std::vector<std::filesystem::path> paths;
  };
  struct Cut {
    std::filesystem::path path;
    ovist_protocol::library::MediaRange range;
    std::uint64_t size = 0;
    // The file's SHA-256, when the backend took it while writing the file; none: unknown.
    std::optional<std::string> checksum = std::nullopt;
  };
  struct Thumbnail {
    std::filesystem::path path;
  };
  struct Export {
    std::filesystem::path path;
    std::uint64_t size = 0;
  };
  struct Piece {
    std::filesystem::path path;
    ovist_protocol::library::MediaRange range;
    std::uint64_t size = 0;
    bool operator==(const Piece&) const = default;
  };
  struct Pieces {
    std::vector<Piece> pieces;
  };
};
using JobOutput = std::variant<JobOutputs::File, JobOutputs::Files, DerivativeOutput, JobOutputs::Cut,
                               JobOutputs::Thumbnail, JobOutputs::Export, JobOutputs::Pieces>;

// A short debug form of an output, for log lines.
std::string debug_form(const JobOutput& output);

// One enabled track a meter or an audio test follows: its id, gain, name and what it records.
struct MeterTrack {
  std::string id;
  float gain = 1.0f;
  std::string name;
  ovist_protocol::settings::AudioTrackSource source;
  bool operator==(const MeterTrack&) const = default;
};

// An open meter; dropping it stops the meter.
class MeterHandle {
 public:
  virtual ~MeterHandle() = default;
  virtual void set_gain(std::string_view track_id, double gain) = 0;
};

// `path` is without extension: the backend adds its own. The test publishes the levels of what
// it records through `levels`.
struct AudioTestRequest {
  ovist_protocol::AudioTestId id;
  std::vector<MeterTrack> tracks;
  ovist_protocol::MediaTime length{};
  std::filesystem::path path;
  levels::LevelsPublisher levels;
};

// A finished audio test: its file (with the backend's extension) and the length recorded.
struct AudioTestOutput {
  std::filesystem::path path;
  ovist_protocol::MediaTime duration{};
};

// Slots in this order: runtime_info, gpus, media_runtime, capture_devices, monitors,
// start_capture, run_job, open_meter, start_audio_test.
class MediaBackend {
 public:
  virtual ~MediaBackend() = default;

  virtual ovist_runtime::Task<RuntimeEncoders> runtime_info() = 0;
  virtual ovist_runtime::Task<std::vector<ovist_protocol::status::GpuInfo>> gpus() = 0;
  virtual ovist_runtime::Task<std::optional<ovist_protocol::status::MediaRuntime>> media_runtime() = 0;
  virtual ovist_runtime::Task<MediaResult<ovist_protocol::status::CaptureDevices>> capture_devices() = 0;
  virtual ovist_runtime::Task<MediaResult<std::vector<ovist_protocol::status::MonitorInfo>>> monitors() = 0;
  virtual ovist_runtime::Task<MediaResult<StartedCapture>> start_capture(CaptureConfig config) = 0;
  virtual ovist_runtime::Task<MediaResult<JobOutput>> run_job(JobRequest request, ProgressReporter progress) = 0;
  // The meter publishes each track's levels through `levels` until the handle is dropped.
  virtual ovist_runtime::Task<MediaResult<std::unique_ptr<MeterHandle>>> open_meter(
      std::vector<MeterTrack> tracks, levels::LevelsPublisher levels) = 0;
  // Records the test; dropping the task before it ends stops the recording.
  virtual ovist_runtime::Task<MediaResult<AudioTestOutput>> start_audio_test(AudioTestRequest request) = 0;
};

// The text of an operation a backend does not offer yet: "{what} is not available".
MediaError not_available(std::string_view what);

}  // namespace ovist_recorder::media
