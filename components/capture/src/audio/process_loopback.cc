// The process-loopback capture thread over PulseAudio monitor streams.
#include "capture/audio/process_loopback.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "capture/platform/pulse_process_capture.h"
#include "runtime/log.h"

namespace ovist_capture::audio {

namespace {

// Runs one process audio capture on a thread of its own and pushes its chunks into a loopback
// feed. The starter spawns the thread and blocks until the thread has reported, through a shared
// StartReport, whether the capture opened, so its caller gets either a running capture or an error
// text. After that the thread pumps until the shared stop flag is raised or a pump fails. The
// returned object owns the thread and ends it when destroyed.
constexpr const char* kLoopbackTarget = "ovist_capture::win32";
constexpr std::chrono::milliseconds kWait{100};

// Thread names are cut to the 15 characters Linux keeps.
void name_thread(const char* name) {
  std::string cut(name);
  // pthread_setname_np refuses a longer name instead of shortening it, so
  // "capture-process-loopback" is set as "capture-process".
  cut.resize(std::min<std::size_t>(cut.size(), 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

struct StartReport {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::expected<void, std::string>> report;

  void send(std::expected<void, std::string> r) {
    std::lock_guard lock(m);
    report = std::move(r);
    cv.notify_all();
  }
};

class ProcessLoopbackCapture final : public LoopbackCapture {
 public:
  ProcessLoopbackCapture(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  ~ProcessLoopbackCapture() override {
    // The flag has to go up before the join, because the pump loop ends only on it or on an error;
    // the loop reads it between pumps, so the join may last about one kWait.
    stop_->store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

void run_capture(const platform::ProcessAudioOptions& options, LoopbackFeed feed,
                 const std::shared_ptr<std::atomic<bool>>& stop, const std::shared_ptr<StartReport>& start) {
  name_thread("capture-process-loopback");
  auto capture = platform::ProcessAudioCapture::open(options, kLoopbackOpenDeadline);
  if (!capture) {
    start->send(std::unexpected(capture.error()));
    return;
  }
  // The empty braces are the success value of the expected; sending it before the first pump
  // releases the starter without waiting for audio.
  start->send({});
  auto deliver = [&feed](const platform::ProcessAudioChunk& chunk) {
    LoopbackPacket packet{chunk.samples.data(), static_cast<std::uint32_t>(chunk.frames), false, chunk.discontinuity,
                          chunk.age};
    push_packet(feed, packet);
  };
  while (!stop->load()) {
    auto pumped = capture->pump(kWait, deliver);
    if (!pumped) {
      OVIST_LOG_WARN(kLoopbackTarget, "process loopback capture ended", {"error", pumped.error()});
      break;
    }
  }
}

}  // namespace

std::expected<std::unique_ptr<LoopbackCapture>, std::string> start_process_loopback(
    bool exclude, std::uint32_t pid, LoopbackFeed feed, const std::filesystem::path& proc_root) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto start = std::make_shared<StartReport>();
  platform::ProcessAudioOptions options{exclude, pid, proc_root};
  std::thread thread;
  try {
    thread = std::thread(
        [options, stop, start](LoopbackFeed f) { run_capture(options, std::move(f), stop, start); }, std::move(feed));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("starting the process audio thread: ") + e.what());
  }
  std::optional<std::expected<void, std::string>> report;
  {
    std::unique_lock lock(start->m);
    // The predicate also covers a report sent before this wait began, whose notification would
    // otherwise be missed.
    start->cv.wait_for(lock, kLoopbackStartLimit, [&] { return start->report.has_value(); });
    report = start->report;
  }
  if (!report) {
    // The thread may still be inside open here: the join waits for it to return, and the raised
    // flag keeps a late success from entering the pump loop.
    stop->store(true);
    thread.join();
    return std::unexpected(std::string("the process audio capture did not start within 6s"));
  }
  if (!*report) {
    stop->store(true);
    thread.join();
    return std::unexpected(report->error());
  }
  return std::make_unique<ProcessLoopbackCapture>(stop, std::move(thread));
}

LoopbackStarter process_loopback_starter(std::filesystem::path proc_root) {
  return [proc_root = std::move(proc_root)](bool exclude, std::uint32_t pid, LoopbackFeed feed) {
    return start_process_loopback(exclude, pid, std::move(feed), proc_root);
  };
}

}  // namespace ovist_capture::audio
