// Audio endpoints from the PulseAudio server: one connection on a private main loop, three
// introspection queries, every wait bounded by one deadline.
#include "capture/platform/audio_devices.h"

#include <pulse/pulseaudio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "runtime/log.h"

namespace ovist_capture::platform {

namespace {

constexpr const char* kTarget = "ovist_capture::devices";

using Clock = std::chrono::steady_clock;
using ovist_protocol::status::AudioDeviceInfo;
using ovist_protocol::status::AudioDeviceKind;

struct SourceRow {
  std::string name;
  std::string description;
  std::uint32_t monitor_of_sink = PA_INVALID_INDEX;
};

struct SinkRow {
  std::string name;
  std::string description;
};

struct Query {
  std::string default_sink;
  std::string default_source;
  bool server_done = false;
  std::map<std::uint32_t, SinkRow> sinks;
  bool sinks_done = false;
  std::vector<SourceRow> sources;
  bool sources_done = false;
};

// A blocking client: the main loop runs only inside `run_until`.
class PulseClient {
 public:
  PulseClient() : loop_(pa_mainloop_new()) {
    if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), "halvane-devices");
  }
  ~PulseClient() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  pa_context* context() const { return context_; }

  // Connects to the server of PULSE_SERVER or the default one, without spawning a server.
  std::string connect(Clock::time_point deadline) {
    if (!context_) return "cannot create a PulseAudio context";
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return error_text();
    const bool settled = run_until(deadline, [this] {
      const auto state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return "no answer from the PulseAudio server";
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return error_text();
    return {};
  }

  // Runs the loop until `done` holds; false on the deadline or when the connection fails.
  bool run_until(Clock::time_point deadline, const std::function<bool()>& done) {
    while (!done()) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

void on_server(pa_context*, const pa_server_info* info, void* data) {
  auto* q = static_cast<Query*>(data);
  if (info != nullptr) {
    if (info->default_sink_name) q->default_sink = info->default_sink_name;
    if (info->default_source_name) q->default_source = info->default_source_name;
  }
  q->server_done = true;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (eol != 0) {
    q->sinks_done = true;
    return;
  }
  if (info == nullptr || info->name == nullptr) return;
  q->sinks[info->index] = {info->name, info->description ? info->description : info->name};
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (eol != 0) {
    q->sources_done = true;
    return;
  }
  if (info == nullptr || info->name == nullptr) return;
  q->sources.push_back({info->name, info->description ? info->description : info->name, info->monitor_of_sink});
}

struct OperationUnref {
  void operator()(pa_operation* op) const { pa_operation_unref(op); }
};
using Operation = std::unique_ptr<pa_operation, OperationUnref>;

}  // namespace

std::vector<AudioDeviceInfo> audio_devices(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  PulseClient client;
  if (auto failure = client.connect(deadline); !failure.empty()) {
    OVIST_LOG_WARN(kTarget, "listing audio devices failed", {"error", failure});
    return {};
  }
  Query q;
  Operation server(pa_context_get_server_info(client.context(), on_server, &q));
  Operation sinks(pa_context_get_sink_info_list(client.context(), on_sink, &q));
  Operation sources(pa_context_get_source_info_list(client.context(), on_source, &q));
  if (!server || !sinks || !sources ||
      !client.run_until(deadline, [&q] { return q.server_done && q.sinks_done && q.sources_done; })) {
    OVIST_LOG_WARN(kTarget, "listing audio devices failed", {"error", std::string("no answer from the PulseAudio server")});
    // The callbacks point into `q`: no further dispatch happens once the client is dropped.
    return {};
  }

  std::vector<AudioDeviceInfo> result;
  for (const auto& source : q.sources) {
    AudioDeviceInfo device;
    device.id = source.name;
    if (source.monitor_of_sink != PA_INVALID_INDEX) {
      device.kind = AudioDeviceKind::output;
      auto sink = q.sinks.find(source.monitor_of_sink);
      if (sink != q.sinks.end()) {
        device.name = sink->second.description;
        device.is_default = sink->second.name == q.default_sink;
      } else {
        device.name = source.description;
      }
    } else {
      device.kind = AudioDeviceKind::input;
      device.name = source.description;
      device.is_default = source.name == q.default_source;
    }
    result.push_back(std::move(device));
  }
  return result;
}

}  // namespace ovist_capture::platform
