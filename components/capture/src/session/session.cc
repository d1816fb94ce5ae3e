// The capture session: start, the running handle, graceful finish and stop on drop.
#include "capture/session/session.h"

#include <fmt/format.h>
#include <pthread.h>

#include <system_error>

#include "capture/audio/router.h"
#include "capture/encoder/info.h"
#include "capture/pipeline/graph.h"
#include "capture/pipeline/graph_ops.h"
#include "capture/pipeline/graph_rules.h"
#include "capture/pipeline/pacing.h"
#include "capture/platform/monitors.h"
#include "capture/platform/processes.h"
#include "capture/platform/x_display.h"
#include "engine/errors.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_capture::session {

using namespace std::chrono_literals;

namespace {

constexpr const char* kTarget = "ovist_capture::session";
constexpr std::chrono::seconds kStartLimit{10};
// The desktop's side of a screen cast failed to bring its stream up (its portal's backend or
// PipeWire hung or gone).
constexpr const char* kScreenCastDidNotStart = "the screen cast failed: the desktop's stream did not start";
constexpr std::chrono::seconds kFinishLimit{10};
// How long a stopped bus thread may take to bring the graph down.
constexpr std::chrono::seconds kStopLimit{15};

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

std::vector<std::string> program_names(const std::vector<audio::ProcessMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) {
    if (const auto* exe = std::get_if<audio::ProcessMatch::Executable>(&m.value)) {
      out.push_back(exe->name);
    } else {
      auto pid = std::get<audio::ProcessMatch::Pid>(m.value).pid;
      auto name = platform::process_exe_name(pid);
      // If the process has no readable name, its number stands in, as in "process 4242".
      out.push_back(name ? *name : fmt::format("process {}", pid));
    }
  }
  return out;
}

}  // namespace

// Everything a running capture holds. The two flags are shared pointers because the bus thread has
// its own copies and may outlive this object.
struct CaptureSession::State {
  explicit State(ovist_runtime::mpsc::Receiver<CaptureEvent> rx) : events(std::move(rx)) {}
  pipeline::CaptureGraph graph;
  std::optional<audio::AudioRouter> router;
  std::optional<ovist_runtime::oneshot::Receiver<BusOutcome>> outcome;
  std::optional<frames::FrameReceiver> frames;
  std::shared_ptr<const std::vector<std::string>> track_ids;
  ovist_runtime::mpsc::Receiver<CaptureEvent> events;
  // Written by the session, read by the bus thread on each pass of its loop.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Written by the bus thread as its last step, so stop() can wait with a time limit, which a
  // plain join does not offer.
  std::shared_ptr<std::atomic<bool>> bus_done = std::make_shared<std::atomic<bool>>(false);
  ovist_protocol::SessionId session_id;
  std::thread bus_thread;
};

// Shares ownership of the pipeline, so the controls hold a valid object even after the session is
// gone.
CaptureControls::CaptureControls(std::shared_ptr<const std::vector<std::string>> track_ids, GstElement* pipeline)
    : track_ids_(std::move(track_ids)), pipeline_(audio::ElementRef::share(pipeline)) {}

// The track's position in the id list gives the number in its element's name; with duplicate ids
// the first one wins. The element comes back with a reference that the caller must drop.
GstElement* CaptureControls::volume_of(std::string_view track_id) const {
  if (!track_ids_ || !pipeline_) return nullptr;
  auto it = std::find(track_ids_->begin(), track_ids_->end(), track_id);
  if (it == track_ids_->end()) return nullptr;
  auto name = audio::volume_name(std::uint32_t(it - track_ids_->begin()));
  return gst_bin_get_by_name(GST_BIN(pipeline_.get()), name.c_str());
}

bool CaptureControls::set_track_volume(std::string_view track_id, double gain) const {
  GstElement* volume = volume_of(track_id);
  if (!volume) return false;
  // A gain of 3.5 becomes 2.0 and -1 becomes 0.0. NaN or infinity gives 1.0 and is tested first,
  // as clamp cannot bring NaN into range.
  double v = std::isfinite(gain) ? std::clamp(gain, 0.0, 2.0) : 1.0;
  g_object_set(volume, "volume", v, nullptr);
  gst_object_unref(volume);
  return true;
}

bool CaptureControls::set_track_mute(std::string_view track_id, bool muted) const {
  GstElement* volume = volume_of(track_id);
  if (!volume) return false;
  // Separate from the gain, so unmuting brings back the volume set before.
  g_object_set(volume, "mute", muted ? TRUE : FALSE, nullptr);
  gst_object_unref(volume);
  return true;
}

CaptureSession::CaptureSession(std::unique_ptr<State> state) : s_(std::move(state)) {}
CaptureSession::CaptureSession(CaptureSession&&) noexcept = default;
// The capture held so far is stopped before it is replaced. Without the self-check, assigning a
// session to itself would stop it.
CaptureSession& CaptureSession::operator=(CaptureSession&& o) noexcept {
  if (this != &o) {
    stop();
    s_ = std::move(o.s_);
  }
  return *this;
}
CaptureSession::~CaptureSession() { stop(); }

// Can be called again, or on a moved-from session, without effect. It sends no end of stream, so
// unless the loop had already ended, the bus thread removes the segment being written.
void CaptureSession::stop() {
  if (!s_) return;
  if (s_->router) {
    (void)s_->router->stop();
    s_->router.reset();
  }
  // Must be set before the wait below: it is what makes the bus thread leave its loop, usually
  // within one poll of the bus.
  s_->stop->store(true);
  if (s_->bus_thread.joinable()) {
    // The thread owns its own references: one stuck in the framework is left behind rather than
    // holding its owner forever.
    auto until = std::chrono::steady_clock::now() + kStopLimit;
    while (!s_->bus_done->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    // The flag is set just before the thread ends, so this join is short. It is read again because
    // the wait may also have ended at the limit.
    if (s_->bus_done->load()) {
      s_->bus_thread.join();
    } else {
      OVIST_LOG_ERROR(kTarget, "the capture bus thread did not stop; leaving it behind");
      // Needed before the state is destroyed, because destroying a std::thread that is still
      // joinable terminates the process.
      s_->bus_thread.detach();
    }
  }
  s_.reset();
}

CaptureControls CaptureSession::controls() const { return CaptureControls(s_->track_ids, s_->graph.pipeline); }

ovist_protocol::status::CaptureStats CaptureSession::stats() {
  guint level = 0;
  g_object_get(s_->graph.encoder_queue, "current-level-buffers", &level, nullptr);
  return stats::snapshot(*s_->graph.stats, level, pipeline::pacing_drops(s_->graph.videorate));
}

// Ends the capture gracefully: send end of stream, wait for the bus thread's outcome, and force a
// stop if that takes too long. It works once; a second call finds no receiver and returns Ended.
// `s` is used again after the first wait, so the session has to live until the task completes.
ovist_runtime::Task<CaptureResult<BusOutcome>> CaptureSession::finish() {
  State* s = s_.get();
  if (!s || !s->outcome) co_return std::unexpected(CaptureError(Ended{}));
  // Held by the coroutine itself, because it may have to wait on the same receiver twice.
  auto receiver = std::move(*s->outcome);
  s->outcome.reset();
  if (s->router) {
    (void)s->router->stop();
    s->router.reset();
  }
  pipeline::send_eos_from_sources(s->graph.pipeline);
  auto recv_task = receiver.recv();
  auto sleep_task = ovist_runtime::time::sleep(kFinishLimit);
  auto raced = co_await ovist_runtime::select(std::move(recv_task), std::move(sleep_task));
  // Index 0 means the outcome came before the limit. An empty result there means the sender went
  // away without sending one.
  if (raced.index() == 0) {
    auto got = std::move(std::get<0>(raced));
    if (!got) co_return std::unexpected(CaptureError(Ended{}));
    co_return std::move(*got);
  }
  // Collected before the forced stop, while the pads still show which of them the end of stream
  // has not reached.
  auto waiting = join(pipeline::pads_awaiting_eos(s->graph.pipeline));
  OVIST_LOG_WARN(kTarget, "capture did not finish within 10s; forcing stop", {"waiting", waiting});
  // The bus thread now flushes the muxers and removes unfinished files, so the outcome that
  // follows normally has its end-of-stream flag false.
  s->stop->store(true);
  auto forced_task = receiver.recv();
  auto limit_task = ovist_runtime::time::sleep(kStopLimit);
  auto forced = co_await ovist_runtime::select(std::move(forced_task), std::move(limit_task));
  // The bus thread is stuck; the session's own stop() later decides whether to join or detach it.
  if (forced.index() != 0) co_return std::unexpected(CaptureError(Ended{}));
  auto got = std::move(std::get<0>(forced));
  if (!got) co_return std::unexpected(CaptureError(Ended{}));
  co_return std::move(*got);
}

ovist_runtime::mpsc::Receiver<CaptureEvent>& CaptureSession::events() { return s_->events; }

std::optional<frames::FrameReceiver> CaptureSession::take_frames() {
  auto out = std::move(s_->frames);
  // Moving out of an optional leaves it engaged, so only this reset makes a second call return
  // nothing.
  s_->frames.reset();
  return out;
}

const std::vector<ovist_protocol::library::TrackInfo>& CaptureSession::tracks() const { return s_->graph.tracks; }
const ovist_protocol::status::EncoderInfo& CaptureSession::encoder() const { return s_->graph.encoder; }
const std::vector<std::string>& CaptureSession::track_ids() const { return *s_->track_ids; }
const ovist_protocol::SessionId& CaptureSession::session_id() const { return s_->session_id; }
std::vector<std::string> CaptureSession::pads_awaiting_eos() const {
  return pipeline::pads_awaiting_eos(s_->graph.pipeline);
}
std::optional<std::string> CaptureSession::screen_cast_grant() const {
  return pipeline::screen_cast_grant(s_->graph.video_source);
}

// Builds the graph, sets it playing, starts the bus thread and returns only when a first frame has
// been encoded or the limit has passed. The order of the steps matters, as most of them use or
// move what earlier ones made.
CaptureResult<CaptureSession> start(const encoder::CaptureContext& context, CaptureConfig config) {
  // ximagesrc opens its own X connections: Xlib's default handler would end the process on the
  // first protocol error of a vanished window.
  platform::install_x_error_handler();
  auto monitors = platform::monitor_devices();
  encoder::AdapterNames adapters;
  for (const auto& m : monitors) adapters[m.adapter_luid] = m.adapter;

  auto candidate = encoder::capture_encoder(context.candidates(), config.encoder, config.codec);
  if (!candidate) return std::unexpected(CaptureError(NoEncoder{}));
  auto info = encoder::encoder_info(*candidate, adapters);

  // The source is chosen and opened once (the portal may be asked to share the monitor); a bad
  // configuration fails before anyone is asked.
  if (auto ok = pipeline::check_rate_and_length(config.fps, config.segment_length); !ok)
    return std::unexpected(ok.error());
  auto source = pipeline::open_source(config, monitors);
  if (!source) return std::unexpected(source.error());

  // A screen cast's stream is negotiated with the desktop before its first frame: it is given the
  // stall watch's first-frame limit, and a stream that does not start is the screen cast's fault.
  const auto* cast = std::get_if<pipeline::ScreenCast>(&*source);
  // Copied out now, like the limit below, because the source that `cast` points into is moved into
  // the graph before either value is used.
  const bool screen_cast = cast != nullptr;
  const std::chrono::seconds start_limit = cast ? cast->first_frame_limit : kStartLimit;
  // Links three parties: the graph's callback reports success, the bus thread reports failure, and
  // start() waits for whichever comes first.
  auto startup = std::make_shared<StartupSignal>();
  auto graph = pipeline::build(config, std::move(*source), *candidate, std::move(info),
                               [startup] { startup->succeed(); });
  if (!graph) return std::unexpected(graph.error());
  GstElement* pipe = graph->pipeline;

  // Done before the pipeline plays; start_router follows once it does and takes the states over
  // for good.
  audio::attach_initial(graph->router_states, pipe);

  auto [events_tx, events_rx] = ovist_runtime::mpsc::unbounded_channel<CaptureEvent>();
  auto [outcome_tx, outcome_rx] = ovist_runtime::oneshot::channel<BusOutcome>();
  auto state = std::make_unique<CaptureSession::State>(std::move(events_rx));

  // Returns a reference of our own, which BusState takes over below and releases in its
  // destructor.
  GstBus* bus = gst_element_get_bus(pipe);
  if (!bus) return std::unexpected(CaptureError(Build{"pipeline has no bus"}));

  std::vector<std::string> descriptions;
  auto ids = std::make_shared<std::vector<std::string>>();
  // Both lists follow the order of the configured tracks: the bus thread finds a description by
  // track number, and CaptureControls derives that number from the position of an id.
  for (const auto& t : config.tracks) {
    descriptions.push_back(track_source_description(t));
    ids->push_back(t.id);
  }
  BusState bus_state(std::move(events_tx));
  bus_state.video_source = graph->video_source;
  // An extra reference, as for the pipeline below, so the bus thread does not depend on the
  // session's lifetime.
  bus_state.source = GST_ELEMENT(gst_object_ref(graph->source));
  bus_state.surface_present = pipeline::presence_check(graph->video_source);
  bus_state.startup = startup;
  bus_state.descriptions = std::move(descriptions);
  bus_state.pipeline = GST_ELEMENT(gst_object_ref(pipe));
  bus_state.bus = bus;
  bus_state.segments = config.segments;
  bus_state.locations = graph->locations;
  bus_state.video_end = graph->video_end;
  bus_state.stop = state->stop;
  bus_state.level_callback = config.level_callback;

  // The bus thread does not run yet, but nothing is lost: messages posted from here on wait on the
  // bus until it pops them.
  if (gst_element_set_state(pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(CaptureError(Build{screen_cast ? kScreenCastDidNotStart : "Element failed to change its state"}));

  auto router = audio::start_router(std::move(graph->router_states), pipe);
  if (!router) return std::unexpected(router.error());
  if (*router) state->router.emplace(std::move(**router));

  try {
    state->bus_thread = std::thread([bus_state = std::move(bus_state), tx = std::move(outcome_tx),
                                     done = state->bus_done]() mutable {
      pthread_setname_np(pthread_self(), "capture-bus");
      // The state is moved in and destroyed when the call ends, so its references are already
      // released when `done` is set below.
      auto outcome = drive_bus(std::move(bus_state));
      (void)tx.send(std::move(outcome));
      done->store(true);
    });
  } catch (const std::system_error& e) {
    if (state->router) (void)state->router->stop();
    return std::unexpected(CaptureError(Build{fmt::format("spawning bus thread: {}", e.what())}));
  }

  state->session_id = config.segments->session_id();
  state->track_ids = std::move(ids);
  if (graph->frame_tap) state->frames.emplace(std::move(graph->frame_tap->frames));
  state->outcome.emplace(std::move(outcome_rx));
  // Moved last, since the lines above still read from the graph.
  state->graph = std::move(*graph);
  // Created before the wait, so each error return below destroys it and thereby stops the bus
  // thread and the graph.
  CaptureSession session(std::move(state));

  // Empty when the limit passed without news, otherwise the startup result, which may itself hold
  // an error from the bus thread. The checks below rely on that order.
  auto first = startup->wait(start_limit);
  if (!first && screen_cast) return std::unexpected(CaptureError(Build{pipeline::screen_cast_never_started(start_limit)}));
  if (!first)
    return std::unexpected(CaptureError(Build{fmt::format(
        "no video frame encoded within {}", ovist_engine::transcode::duration_text(kStartLimit))}));
  if (!*first) return std::unexpected(first->error());
  return session;
}

// The text names the source in the Problem events about a track. An exclusion list of "a" and "b"
// gives "all audio except a, b"; an empty one excludes nothing and reads "default output".
std::string track_source_description(const audio::CaptureAudioTrack& track) {
  using S = audio::CaptureAudioSource;
  const auto& v = track.source.value;
  if (const auto* out = std::get_if<S::Output>(&v)) return out->device ? *out->device : "default output";
  if (const auto* apps = std::get_if<S::Apps>(&v)) return join(program_names(apps->matches));
  if (const auto* except = std::get_if<S::AllExcept>(&v)) {
    if (except->matches.empty()) return "default output";
    return fmt::format("all audio except {}", join(program_names(except->matches)));
  }
  const auto& mic = std::get<S::Microphone>(v);
  return mic.device ? *mic.device : "default microphone";
}

}  // namespace ovist_capture::session
