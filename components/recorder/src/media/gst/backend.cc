// The GStreamer backend's operations: the stored facts, and one blocking-pool work item per
// asynchronous operation with its failures mapped to the interface's texts.
#include "recorder/media/gst/backend.h"

#include <limits>

#include <fmt/format.h>


namespace ovist_recorder::media::gst {
namespace {

namespace asio = boost::asio;
using ovist_runtime::Task;

// Whether the calling thread runs the asynchronous runtime's io_context under `ex`.
bool inside_runtime(const ovist_runtime::Executor& ex) {
  // The executor may be a wrapper, so it is reduced to its base before the type test. target()
  // gives null when the base is not an io_context executor, and the answer is then false, as it is
  // for a thread that is not running that context.
  const auto base = ovist_runtime::detail::base_executor(ex);
  const auto* io = base.target<asio::io_context::executor_type>();
  return io != nullptr && io->running_in_this_thread();
}

// Raises the flag when the awaiting operation is done with the work, or gives up on it.
struct CancelGuard {
  // Shared with the work item on the pool, which can outlive the awaiting coroutine; the guard
  // sits in the coroutine's frame, so normal completion, an error return and destruction of a
  // suspended frame all raise the flag.
  CancelFlag flag;
  ~CancelGuard() {
    if (flag) flag->store(true);
  }
};

class GstMeterHandle final : public MeterHandle {
 public:
  GstMeterHandle(std::vector<std::string> ids, std::unique_ptr<OpenMeter> meter, ovist_runtime::Executor ex,
                 ovist_runtime::BlockingPool& blocking)
      : ids_(std::move(ids)), meter_(std::move(meter)), ex_(std::move(ex)), blocking_(blocking) {}

  // Closing the meter stops its pipeline, which blocks: inside the runtime it goes to the pool.
  ~GstMeterHandle() override {
    // Covers a handle that holds no meter, for which there is nothing to close.
    if (!meter_) return;
    if (inside_runtime(ex_)) {
      // The lambda becomes the sole owner and resets the meter on a pool thread. The spawn handle
      // is dropped because a destructor cannot await the close.
      std::shared_ptr<OpenMeter> meter(std::move(meter_));
      (void)blocking_.spawn([meter = std::move(meter)]() mutable { meter.reset(); });
    } else {
      meter_.reset();
    }
  }

  // Finds the track by a linear search, and its position in ids_ is the index the meter knows it
  // by. An unknown id, or a handle without a meter, is ignored silently. If an id occurs twice,
  // the first one gets the gain.
  void set_gain(std::string_view track_id, double gain) override {
    if (!meter_) return;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      if (ids_[i] == track_id) {
        meter_->set_track_volume(i, static_cast<float>(gain));
        return;
      }
    }
  }

 private:
  // In the order of the tracks given to open_meter, since set_gain turns a position here into the
  // meter's track index. Reordering or filtering this list would send gains to the wrong track.
  std::vector<std::string> ids_;
  std::unique_ptr<OpenMeter> meter_;
  ovist_runtime::Executor ex_;
  // Held by reference, so the pool must outlive every handle: the destructor may still spawn on
  // it.
  ovist_runtime::BlockingPool& blocking_;
};

// Keeps order and duplicates, so that index i of the result belongs to track i.
std::vector<std::string> track_ids(const std::vector<MeterTrack>& tracks) {
  std::vector<std::string> ids;
  ids.reserve(tracks.size());
  for (const auto& t : tracks) ids.push_back(t.id);
  return ids;
}

}  // namespace

// The recording's path has the m4a extension whatever was asked for: "mic.wav" becomes "mic.m4a",
// and a name without an extension gets one. The caller learns the real path from AudioTestOutput.
std::filesystem::path audio_test_file(const std::filesystem::path& requested) {
  std::filesystem::path file = requested;
  file.replace_extension("m4a");
  return file;
}

// Converts to whole microseconds, rounding down; zero and negative lengths give 0. For
// 1'500'000'999 ns, seconds is 1 and nanos is 500'000'999, so the result is 1'000'000 + 500'000 =
// 1'500'000.
std::int64_t duration_micros(std::chrono::nanoseconds length) {
  if (length.count() <= 0) return 0;
  // The check above leaves a positive count, so the casts to unsigned keep the value.
  const auto seconds = static_cast<std::uint64_t>(length.count() / 1'000'000'000);
  const auto nanos = static_cast<std::uint64_t>(length.count() % 1'000'000'000);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (seconds > kMax / 1'000'000) return std::numeric_limits<std::int64_t>::max();
  const std::uint64_t micros = seconds * 1'000'000 + nanos / 1'000;
  return micros > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(micros);
}

GstBackend::GstBackend(GstFacts facts, std::shared_ptr<GstWork> work, ovist_runtime::BlockingPool& blocking)
    : facts_(std::move(facts)), work_(std::move(work)), blocking_(blocking) {}

Task<RuntimeEncoders> GstBackend::runtime_info() {
  // Answered from the facts stored at construction, without a trip to the pool; gpus and
  // media_runtime do the same.
  co_return RuntimeEncoders{.encoder = facts_.hardware_encoder, .cpu_encoder = facts_.cpu_encoder};
}

Task<std::vector<ovist_protocol::status::GpuInfo>> GstBackend::gpus() { co_return facts_.gpus; }

Task<std::optional<ovist_protocol::status::MediaRuntime>> GstBackend::media_runtime() { co_return facts_.runtime; }

Task<MediaResult<ovist_protocol::status::CaptureDevices>> GstBackend::capture_devices() {
  // The lambda owns its own reference to the work object, so a probe still running on the pool
  // does not depend on this backend or coroutine staying alive.
  auto work = work_;
  auto handle = blocking_.spawn([work] { return work->capture_devices(); });
  auto joined = co_await handle.join();
  // A failed join means the pool item itself did not deliver a result, so it gets its own text
  // here.
  if (!joined) co_return std::unexpected(error::pipeline(fmt::format("device probe failed: {}", joined.error().message())));
  co_return std::move(*joined);
}

Task<MediaResult<std::vector<ovist_protocol::status::MonitorInfo>>> GstBackend::monitors() {
  auto work = work_;
  auto handle = blocking_.spawn([work] { return work->list_monitors(); });
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(error::pipeline(fmt::format("display probe failed: {}", joined.error().message())));
  co_return std::move(*joined);
}

Task<MediaResult<StartedCapture>> GstBackend::start_capture(CaptureConfig config) {
  auto work = work_;
  // The executor is fetched here because the work runs on a pool thread, outside this coroutine.
  // It is passed on together with the pool, which is captured as a pointer and must stay valid
  // while the start runs.
  const auto ex = co_await asio::this_coro::executor;
  auto* pool = &blocking_;
  auto start = [work, config = std::move(config), ex, pool] { return work->start_capture(config, ex, *pool); };
  auto handle = blocking_.spawn(std::move(start));
  auto joined = co_await handle.join();
  if (!joined) {
    co_return std::unexpected(error::capture_start(fmt::format("capture start failed: {}", joined.error().message())));
  }
  co_return std::move(*joined);
}

Task<MediaResult<JobOutput>> GstBackend::run_job(JobRequest request, ProgressReporter progress) {
  // Uses the caller's flag if the request has one, otherwise a fresh one, so the job gets a
  // non-null flag either way. The guard raises the caller's flag on success too, so a flag should
  // not be reused for another job. This must come before request is moved into the lambda.
  CancelGuard guard{request.cancel ? request.cancel : std::make_shared<std::atomic<bool>>(false)};
  auto work = work_;
  auto job = [work, request = std::move(request), progress = std::move(progress), cancel = guard.flag] {
    // Runs on the pool thread as the first step of the item, so the description is set before the
    // job does its work.
    ovist_runtime::describe_blocking_job(
        fmt::format("media job {} writing {}", request.job_id.to_string(), request.output.string()));
    return work->run_job(request, progress, cancel);
  };
  auto handle = blocking_.spawn(std::move(job));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(error::pipeline(fmt::format("job task failed: {}", joined.error().message())));
  co_return std::move(*joined);
}

Task<MediaResult<std::unique_ptr<MeterHandle>>> GstBackend::open_meter(std::vector<MeterTrack> tracks,
                                                                       levels::LevelsPublisher levels) {
  // The ids are needed twice, for the level callback and later for the handle. They are copied out
  // before tracks is moved into the lambda.
  auto ids = track_ids(tracks);
  auto callback = track_level_callback(ids, std::move(levels));
  auto work = work_;
  auto open = [work, tracks = std::move(tracks), callback = std::move(callback)]() mutable {
    return work->open_meter(tracks, std::move(callback));
  };
  auto handle = blocking_.spawn(std::move(open));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(error::pipeline(fmt::format("meter task failed: {}", joined.error().message())));
  // Two layers of failure: above, the pool item failed and gives a pipeline error; here it ran but
  // the meter did not open, which is reported as a capture_start error with the meter's own text.
  if (!*joined) co_return std::unexpected(error::capture_start(joined->error()));
  const auto ex = co_await asio::this_coro::executor;
  std::unique_ptr<MeterHandle> meter =
      std::make_unique<GstMeterHandle>(std::move(ids), std::move(**joined), ex, blocking_);
  co_return meter;
}

Task<MediaResult<AudioTestOutput>> GstBackend::start_audio_test(AudioTestRequest request) {
  // The flag is created here and not handed to the caller, so the recording sees it raised when
  // this coroutine ends or is destroyed while waiting.
  CancelGuard guard{std::make_shared<std::atomic<bool>>(false)};
  auto path = audio_test_file(request.path);
  // Reads request.tracks, so it has to stay ahead of the lambda below, which moves them away.
  auto callback = track_level_callback(track_ids(request.tracks), std::move(request.levels));
  const std::chrono::nanoseconds length = std::chrono::microseconds(request.length.value);
  auto work = work_;
  // path is copied, not moved, because the result returned at the end needs it as well.
  auto record = [work, tracks = std::move(request.tracks), path, length, callback = std::move(callback),
                 cancel = guard.flag]() mutable {
    ovist_runtime::describe_blocking_job(fmt::format("audio test recording {}", path.string()));
    return work->record_audio_test(tracks, path, length, std::move(callback), cancel);
  };
  auto handle = blocking_.spawn(std::move(record));
  auto joined = co_await handle.join();
  if (!joined) {
    co_return std::unexpected(error::pipeline(fmt::format("audio test task failed: {}", joined.error().message())));
  }
  if (!*joined) co_return std::unexpected(error::pipeline(joined->error()));
  // The result has three layers: the pool's join, the recording's error text, and an optional
  // length. An empty optional means the recording stopped because of the cancel flag, and is
  // turned into an error too.
  if (!**joined) co_return std::unexpected(error::pipeline("the audio test was cancelled"));
  // The duration is the length the recording reported, not the length that was requested.
  co_return AudioTestOutput{.path = std::move(path), .duration = ovist_protocol::MediaTime{duration_micros(***joined)}};
}

}  // namespace ovist_recorder::media::gst
