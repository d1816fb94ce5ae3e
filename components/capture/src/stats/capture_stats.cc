// Encoder probes and throughput snapshots of a running capture.
#include "capture/stats/capture_stats.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "runtime/log.h"

namespace ovist_capture::stats {

namespace {

constexpr const char* kStatsTarget = "ovist_capture::stats";

enum class Probe { queue_input, encoder_input, encoder_output };

// Handed to the probe as its user data. The shared pointer keeps the counters alive for as long as
// the probe is installed, even if every other holder has let go of them.
struct ProbeData {
  std::shared_ptr<CaptureStatsState> state;
  Probe kind;
};

// Returns GST_PAD_PROBE_OK on every path, so the buffer flows on and the probe stays installed for
// the next one.
GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer user) {
  auto* data = static_cast<ProbeData*>(user);
  switch (data->kind) {
    case Probe::queue_input:
      data->state->on_queue_input();
      break;
    case Probe::encoder_input:
      data->state->on_encoder_input(Clock::now());
      break;
    case Probe::encoder_output: {
      GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
      // A probe call without a buffer still counts as an encoded frame, with zero bytes.
      data->state->on_encoder_output(buffer ? gst_buffer_get_size(buffer) : 0, Clock::now());
      break;
    }
  }
  return GST_PAD_PROBE_OK;
}

// Statistics are optional: a null element or an absent pad costs a warning and that one probe, and
// the capture goes on.
void attach(const std::shared_ptr<CaptureStatsState>& state, GstElement* element, const char* pad_name, Probe kind) {
  GstPad* pad = element ? gst_element_get_static_pad(element, pad_name) : nullptr;
  if (!pad) {
    gchar* name = element ? gst_element_get_name(element) : nullptr;
    OVIST_LOG_WARN(kStatsTarget, "no pad for stats probe", {"element", name ? name : ""}, {"pad", pad_name});
    g_free(name);
    return;
  }
  // GStreamer calls the lambda when the probe is removed or its pad is destroyed, which is what
  // frees the ProbeData.
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, new ProbeData{state, kind},
      [](gpointer p) { delete static_cast<ProbeData*>(p); });
  gst_object_unref(pad);
}

}  // namespace

// The baseline starts at construction, so the first snapshot averages over the time since then.
CaptureStatsState::CaptureStatsState(FirstFrame first_frame, Clock::time_point now)
    : first_frame_(std::move(first_frame)) {
  baseline_.at = now;
}

void CaptureStatsState::on_queue_input() {
  std::lock_guard lock(counters_m_);
  ++counters_.into_queue;
}

void CaptureStatsState::on_encoder_input(Clock::time_point now) {
  std::lock_guard lock(counters_m_);
  ++counters_.into_encoder;
  counters_.pending.push_back(now);
  // Bounds the list when the encoder takes frames without giving any back; the oldest entry time
  // goes first.
  if (counters_.pending.size() > kMaxPendingEntries) counters_.pending.pop_front();
}

// Pairs each output with the oldest pending input. Inputs at 0 and 10 ms with outputs at 25 and 30
// ms give transits of 25 and 20 ms, so encode_ns grows by 45 ms and samples by 2. An output with
// no pending input adds to encoded and bytes but not to samples.
void CaptureStatsState::on_encoder_output(std::uint64_t bytes, Clock::time_point now) {
  {
    std::lock_guard lock(counters_m_);
    ++counters_.encoded;
    counters_.bytes += bytes;
    if (!counters_.pending.empty()) {
      const auto entered = counters_.pending.front();
      counters_.pending.pop_front();
      const auto transit = std::chrono::duration_cast<std::chrono::nanoseconds>(now - entered).count();
      counters_.encode_ns += static_cast<Nanos128>(std::max<std::int64_t>(transit, 0));
      ++counters_.samples;
    }
  }
  FirstFrame notify;
  {
    std::lock_guard lock(first_m_);
    // Taking the callback out under the lock lets it run at most once; calling it after the lock
    // is released keeps it from holding up or deadlocking on this state.
    notify = std::exchange(first_frame_, nullptr);
  }
  if (notify) notify();
}

// Rates cover the time since the previous snapshot, and each call moves the baseline, so two
// callers would split the intervals between them. Locks are taken in the order counters, then
// baseline.
ovist_protocol::status::CaptureStats CaptureStatsState::snapshot(std::uint64_t queue_level,
                                                                 std::uint64_t pacing_drops, Clock::time_point now) {
  std::lock_guard counters_lock(counters_m_);
  std::lock_guard baseline_lock(baseline_m_);
  const Counters& c = counters_;
  Baseline& b = baseline_;

  // The floor of 1 ms keeps two snapshots at the same instant from dividing by zero.
  const double t = std::max(std::chrono::duration<double>(now - b.at).count(), 0.001);
  ovist_protocol::status::CaptureStats out;
  out.fps = static_cast<float>(static_cast<double>(c.encoded - b.encoded) / t);
  if (c.samples > b.samples) {
    const double ns = static_cast<double>(c.encode_ns - b.encode_ns);
    out.encode_ms_per_frame = static_cast<float>(ns / static_cast<double>(c.samples - b.samples) / 1e6);
  }
  // 250,000 bytes over 2 s give 1000 kbps. Values beyond 32 bits are capped, as converting them
  // would be undefined.
  const double kbps = static_cast<double>(c.bytes - b.bytes) * 8.0 / t / 1000.0;
  out.bitrate_kbps = kbps >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                          : static_cast<std::uint32_t>(std::max(kbps, 0.0));
  // Unlike the rates, this is a running total. With 100 frames into the queue, 90 into the
  // encoder, 4 still queued and 3 pacing drops, the result is 3 + (10 - 4) = 9. Both comparisons
  // stop the unsigned subtractions from wrapping.
  const std::uint64_t missing = c.into_queue > c.into_encoder ? c.into_queue - c.into_encoder : 0;
  out.dropped_frames = pacing_drops + (missing > queue_level ? missing - queue_level : 0);

  b.at = now;
  b.encode_ns = c.encode_ns;
  b.encoded = c.encoded;
  b.bytes = c.bytes;
  b.samples = c.samples;
  return out;
}

std::shared_ptr<CaptureStatsState> create(FirstFrame first_frame) {
  return std::make_shared<CaptureStatsState>(std::move(first_frame), Clock::now());
}

void attach_probes(const std::shared_ptr<CaptureStatsState>& state, GstElement* encoder_queue, GstElement* encoder) {
  attach(state, encoder_queue, "sink", Probe::queue_input);
  attach(state, encoder, "sink", Probe::encoder_input);
  attach(state, encoder, "src", Probe::encoder_output);
}

ovist_protocol::status::CaptureStats snapshot(CaptureStatsState& state, std::uint64_t queue_level,
                                              std::uint64_t pacing_drops) {
  return state.snapshot(queue_level, pacing_drops, Clock::now());
}

}  // namespace ovist_capture::stats
