// Process audio from PulseAudio monitor streams: one record stream per matching sink input, summed
// on a steady clock that runs a little behind real time so every stream's latest packet is in.
#include "capture/platform/pulse_process_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "capture/platform/pulse.h"
#include "pulse_loop.h"

namespace ovist_capture::platform {

namespace {

using pulse::Clock;

constexpr std::size_t kChannels = kProcessAudioChannels;
// How far the mix runs behind real time, and how much one stream may queue before it is cut back.
constexpr auto kMixDelay = std::chrono::milliseconds(50);
constexpr std::size_t kMaxQueuedFrames = kProcessAudioRate / 5;
constexpr std::size_t kKeptFrames = kProcessAudioRate / 20;
// Longer stalls of the caller restart the clock rather than emit a burst of silence.
constexpr std::size_t kMaxChunkFrames = kProcessAudioRate;
constexpr std::uint32_t kFragmentBytes = kProcessAudioRate / 50 * kChannels * sizeof(float);
constexpr auto kProcessListAge = std::chrono::milliseconds(250);

struct Stream {
  pa_stream* stream = nullptr;
  std::uint32_t input = 0;
  std::uint32_t sink = 0;
  std::vector<float> queue;
  std::size_t read = 0;  // consumed samples at the front of `queue`
  bool dead = false;

  std::size_t queued_samples() const { return queue.size() - read; }
  void consume(std::size_t samples) {
    read += samples;
    if (read > queue.size() / 2) {
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(read));
      read = 0;
    }
  }
};

}  // namespace

struct ProcessAudioCapture::State {
  pulse::Loop loop;
  ProcessAudioOptions options;
  std::string default_sink_name;
  std::map<std::uint32_t, std::uint32_t> monitor_of_sink;  // sink index -> monitor source index
  std::map<std::uint32_t, std::string> sink_names;
  std::map<std::uint32_t, std::unique_ptr<Stream>> streams;  // by sink input index
  ProcessMap processes;
  Clock::time_point processes_read{};
  std::string error;

  bool clock_started = false;
  Clock::time_point clock_start{};
  std::uint64_t emitted = 0;
  bool discontinuity = true;
  std::vector<float> mix;

  ~State() {
    for (auto& [index, stream] : streams) close(*stream);
  }

  static void close(Stream& s) {
    if (s.stream == nullptr) return;
    pa_stream_set_read_callback(s.stream, nullptr, nullptr);
    pa_stream_set_state_callback(s.stream, nullptr, nullptr);
    pa_stream_disconnect(s.stream);
    pa_stream_unref(s.stream);
    s.stream = nullptr;
  }

  std::optional<std::uint32_t> default_sink() const {
    for (const auto& [index, name] : sink_names) {
      if (name == default_sink_name) return index;
    }
    return std::nullopt;
  }

  bool in_tree(std::uint32_t pid) {
    auto now = Clock::now();
    if (now - processes_read > kProcessListAge || !processes.contains(pid)) {
      processes = process_map(process_list(options.proc_root));
      processes_read = now;
    }
    if (pid == options.pid) return true;
    auto up = ancestors(processes, pid);
    return std::find(up.begin(), up.end(), options.pid) != up.end();
  }

  bool wanted(const pa_sink_input_info& info) {
    auto pid = parse_process_id(pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID));
    if (!options.exclude) return pid && in_tree(*pid);
    auto sink = default_sink();
    if (!sink || info.sink != *sink) return false;
    return !pid || !in_tree(*pid);
  }

  void remove(std::uint32_t input) {
    auto it = streams.find(input);
    if (it == streams.end()) return;
    close(*it->second);
    streams.erase(it);
  }

  void evaluate(const pa_sink_input_info& info) {
    if (!wanted(info)) {
      remove(info.index);
      return;
    }
    auto existing = streams.find(info.index);
    if (existing != streams.end() && existing->second->sink == info.sink && !existing->second->dead) return;
    remove(info.index);
    auto monitor = monitor_of_sink.find(info.sink);
    if (monitor == monitor_of_sink.end()) {
      refresh_sinks_then_input(info.index, info.sink);
      return;
    }
    open_stream(info.index, info.sink, monitor->second);
  }

  void open_stream(std::uint32_t input, std::uint32_t sink, std::uint32_t monitor) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kProcessAudioRate, static_cast<std::uint8_t>(kChannels)};
    pa_stream* s = pa_stream_new(loop.context(), "process audio", &spec, nullptr);
    if (s == nullptr) return;
    auto stream = std::make_unique<Stream>();
    stream->stream = s;
    stream->input = input;
    stream->sink = sink;
    pa_stream_set_monitor_stream(s, input);
    pa_stream_set_read_callback(s, &State::on_read, stream.get());
    pa_stream_set_state_callback(s, &State::on_stream_state, stream.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    auto device = std::to_string(monitor);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s, device.c_str(), &attr, flags) < 0) {
      close(*stream);
      return;
    }
    streams[input] = std::move(stream);
  }

  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      auto samples = bytes / sizeof(float);
      auto old = stream->queue.size();
      stream->queue.resize(old + samples);
      if (data != nullptr) {
        std::copy_n(static_cast<const float*>(data), samples, stream->queue.begin() + static_cast<std::ptrdiff_t>(old));
      }  // a hole stays silent
      pa_stream_drop(s);
    }
  }

  static void on_stream_state(pa_stream* s, void* userdata) {
    auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) static_cast<Stream*>(userdata)->dead = true;
  }

  // Requests that complete on a later loop round.
  void refresh_inputs() {
    auto* op = pa_context_get_sink_input_info_list(loop.context(), &State::on_input, this);
    if (op != nullptr) pa_operation_unref(op);
  }

  void refresh_input(std::uint32_t index) {
    auto* op = pa_context_get_sink_input_info(loop.context(), index, &State::on_input, this);
    if (op != nullptr) pa_operation_unref(op);
  }

  // Reads the sinks again, then the input once more if its sink is now known (a sink input can
  // name a sink this client has not seen yet).
  void refresh_sinks_then_input(std::uint32_t input, std::uint32_t sink) {
    struct Pending {
      State* state;
      std::uint32_t input;
      std::uint32_t sink;
    };
    auto* pending = new Pending{this, input, sink};
    auto* op = pa_context_get_sink_info_list(
        loop.context(),
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
          auto* p = static_cast<Pending*>(userdata);
          if (eol == 0 && info != nullptr) {
            p->state->monitor_of_sink[info->index] = info->monitor_source;
            p->state->sink_names[info->index] = info->name == nullptr ? "" : info->name;
            return;
          }
          if (eol > 0 && p->state->monitor_of_sink.contains(p->sink)) p->state->refresh_input(p->input);
          delete p;
        },
        pending);
    if (op == nullptr) {
      delete pending;
      return;
    }
    pa_operation_unref(op);
  }

  static void on_input(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    if (eol == 0 && info != nullptr) static_cast<State*>(userdata)->evaluate(*info);
  }

  void on_server_info(const pa_server_info& info) {
    if (info.default_sink_name != nullptr) default_sink_name = info.default_sink_name;
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
    auto* self = static_cast<State*>(userdata);
    auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->remove(index);
      } else {
        self->refresh_input(index);
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK) {
      // The default output or the sinks changed: read them again, then every input.
      auto* op = pa_context_get_server_info(
          self->loop.context(),
          [](pa_context*, const pa_server_info* info, void* data) {
            if (info != nullptr) static_cast<State*>(data)->on_server_info(*info);
          },
          self);
      if (op != nullptr) pa_operation_unref(op);
      auto* sinks = pa_context_get_sink_info_list(
          self->loop.context(),
          [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* state = static_cast<State*>(data);
            if (eol == 0 && info != nullptr) {
              state->monitor_of_sink[info->index] = info->monitor_source;
              state->sink_names[info->index] = info->name == nullptr ? "" : info->name;
            } else if (eol > 0) {
              state->refresh_inputs();
            }
          },
          self);
      if (sinks != nullptr) pa_operation_unref(sinks);
    }
  }

  void drop_dead_streams() {
    for (auto it = streams.begin(); it != streams.end();) {
      if (it->second->dead) {
        close(*it->second);
        it = streams.erase(it);
      } else {
        ++it;
      }
    }
  }

  void emit(const std::function<void(const ProcessAudioChunk&)>& deliver) {
    auto now = Clock::now();
    if (!clock_started) {
      clock_started = true;
      clock_start = now;
      emitted = 0;
    }
    auto elapsed = now - clock_start - kMixDelay;
    if (elapsed.count() <= 0) return;
    auto due = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kProcessAudioRate / 1'000'000);
    if (due <= emitted) return;
    auto frames = due - emitted;
    if (frames > kMaxChunkFrames) {
      // The caller stalled: restart the clock here.
      emitted = due - kMaxChunkFrames / 10;
      frames = kMaxChunkFrames / 10;
      discontinuity = true;
    }
    mix.assign(frames * kChannels, 0.0F);
    for (auto& [index, stream] : streams) {
      auto take = std::min(mix.size(), stream->queued_samples());
      const float* from = stream->queue.data() + stream->read;
      for (std::size_t i = 0; i < take; ++i) mix[i] += from[i];
      stream->consume(take);
      if (stream->queued_samples() > kMaxQueuedFrames * kChannels) {
        stream->consume(stream->queued_samples() - kKeptFrames * kChannels);
      }
    }
    auto first_frame_time =
        clock_start + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                          static_cast<std::int64_t>(emitted * 1'000'000'000ULL / kProcessAudioRate)));
    ProcessAudioChunk chunk{std::span<const float>(mix), frames,
                            std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(now - first_frame_time)),
                            discontinuity};
    discontinuity = false;
    emitted += frames;
    deliver(chunk);
  }
};

ProcessAudioCapture::ProcessAudioCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessAudioCapture::ProcessAudioCapture(ProcessAudioCapture&&) noexcept = default;
ProcessAudioCapture& ProcessAudioCapture::operator=(ProcessAudioCapture&&) noexcept = default;
ProcessAudioCapture::~ProcessAudioCapture() = default;

std::expected<ProcessAudioCapture, std::string> ProcessAudioCapture::open(const ProcessAudioOptions& options,
                                                                          std::chrono::milliseconds deadline) {
  auto until = Clock::now() + deadline;
  auto state = std::make_unique<State>();
  state->options = options;
  auto connected = state->loop.connect("halvane-process-audio", until);
  if (!connected) return std::unexpected(connected.error());
  pa_context* context = state->loop.context();
  pa_context_set_subscribe_callback(context, &State::on_event, state.get());
  auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK |
                                                  PA_SUBSCRIPTION_MASK_SERVER);
  auto subscribed = state->loop.wait_operation(pa_context_subscribe(context, mask, nullptr, nullptr), until);
  if (!subscribed) return std::unexpected(fmt::format("subscribing to PulseAudio events: {}", subscribed.error()));
  auto* raw = state.get();
  auto server = state->loop.wait_operation(
      pa_context_get_server_info(
          context,
          [](pa_context*, const pa_server_info* info, void* userdata) {
            if (info != nullptr) static_cast<State*>(userdata)->on_server_info(*info);
          },
          raw),
      until);
  if (!server) return std::unexpected(fmt::format("reading the PulseAudio server: {}", server.error()));
  auto sinks = state->loop.wait_operation(
      pa_context_get_sink_info_list(
          context,
          [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            auto* s = static_cast<State*>(userdata);
            if (eol != 0 || info == nullptr) return;
            s->monitor_of_sink[info->index] = info->monitor_source;
            s->sink_names[info->index] = info->name == nullptr ? "" : info->name;
          },
          raw),
      until);
  if (!sinks) return std::unexpected(fmt::format("listing PulseAudio sinks: {}", sinks.error()));
  auto inputs =
      state->loop.wait_operation(pa_context_get_sink_input_info_list(context, &State::on_input, raw), until);
  if (!inputs) return std::unexpected(fmt::format("listing PulseAudio streams: {}", inputs.error()));
  return ProcessAudioCapture(std::move(state));
}

std::expected<void, std::string> ProcessAudioCapture::pump(
    std::chrono::milliseconds wait, const std::function<void(const ProcessAudioChunk&)>& deliver) {
  auto& s = *state_;
  auto step = s.loop.iterate(wait);
  if (!step) return step;
  // Whatever else is already waiting, without blocking.
  for (int i = 0; i < 64; ++i) {
    auto more = s.loop.iterate(std::chrono::milliseconds(0));
    if (!more) return more;
    bool pending = false;
    for (auto& [index, stream] : s.streams) {
      pending = pending || (stream->stream != nullptr && pa_stream_readable_size(stream->stream) > 0);
    }
    if (!pending) break;
  }
  s.drop_dead_streams();
  s.emit(deliver);
  return {};
}

std::size_t ProcessAudioCapture::stream_count() const {
  std::size_t live = 0;
  for (const auto& [index, stream] : state_->streams) live += stream->dead ? 0 : 1;
  return live;
}

}  // namespace ovist_capture::platform
