// The capture-bus thread: segment sealing, audio problems, surface loss and graph failure.
#include "capture/session/bus.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "capture/audio/track.h"
#include "capture/audio/track_stream.h"
#include "capture/pipeline/graph_ops.h"
#include "engine/transcode/decode.h"
#include "runtime/log.h"

namespace ovist_capture::session {

namespace {

constexpr const char* kBusTarget = "ovist_capture::session";
// Bounds how late the thread notices `stop` or a due surface check when the bus is quiet: with a
// surface interval of 1 s, a check comes at most about 100 ms late.
constexpr GstClockTime kPoll = 100 * GST_MSECOND;

using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
namespace status = ovist_protocol::status;

// The result is dropped on purpose: recording goes on even if nobody receives events any more.
void send(const BusState& s, CaptureEvent event) { (void)s.events.send(std::move(event)); }

std::string object_name(GstObject* object) {
  if (!object) return {};
  gchar* name = gst_object_get_name(object);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// A structure field as an unsigned 64-bit value, or the reason it is not one.
std::expected<std::uint64_t, std::string> u64_field(const GstStructure* s, const char* name) {
  const GValue* v = gst_structure_get_value(s, name);
  if (!v) return std::unexpected(fmt::format("structure field '{}' not found", name));
  // Only an exact unsigned 64-bit value is accepted; a signed or 32-bit field is reported as the
  // wrong type, not converted.
  if (G_VALUE_HOLDS_UINT64(v)) return g_value_get_uint64(v);
  return std::unexpected(fmt::format("structure field '{}' has wrong type", name));
}

// Returns a copy because the structure belongs to the message, which is released after handling. A
// missing field, a wrong type and a null string each get a reason of their own.
std::expected<std::string, std::string> location_field(const GstStructure* s) {
  const GValue* v = gst_structure_get_value(s, "location");
  if (!v) return std::unexpected(std::string("structure field 'location' not found"));
  if (!G_VALUE_HOLDS_STRING(v)) return std::unexpected(std::string("structure field 'location' has wrong type"));
  const char* text = g_value_get_string(v);
  if (!text) return std::unexpected(std::string("structure field 'location' holds no value"));
  return std::string(text);
}

// Flushes every muxer input: a splitmuxsink holding one stream's end of stream while another
// never arrives can otherwise keep a streaming thread waiting through the change to NULL.
void flush_muxers(GstElement* pipeline) {
  // Recursive, so muxers inside nested bins are found too.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  std::vector<GstElement*> muxers;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), "splitmuxsink") == 0)
          muxers.push_back(GST_ELEMENT(gst_object_ref(e)));
        g_value_reset(&item);
        break;
      }
      // The bin changed during the walk and the iteration starts over. Without dropping the ones
      // collected so far, a muxer could be listed twice.
      case GST_ITERATOR_RESYNC:
        for (auto* m : muxers) gst_object_unref(m);
        muxers.clear();
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  for (auto* m : muxers) {
    GstIterator* pads = gst_element_iterate_sink_pads(m);
    GValue pad = G_VALUE_INIT;
    while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
      // A flush start makes pads refuse data and wakes threads blocked on them. No flush stop
      // follows, because drive_bus sets the pipeline to NULL right afterwards.
      gst_pad_send_event(GST_PAD(g_value_get_object(&pad)), gst_event_new_flush_start());
      g_value_reset(&pad);
    }
    g_value_unset(&pad);
    gst_iterator_free(pads);
    gst_object_unref(m);
  }
}

// One thread's working values.
struct Driver {
  explicit Driver(BusState& state) : s(state) {}
  // Borrowed from drive_bus, whose parameter outlives this object.
  BusState& s;
  // Offset of the first fragment that could be matched to a segment, in nanoseconds; it is the
  // zero point for the start of every later one.
  std::optional<std::uint64_t> first_offset;
  // A one-way latch for the loss of the captured surface. Once set, polling ends, the loss is not
  // reported again, and further errors from the source no longer fail the capture.
  bool surface_reported = false;
  // Counts only segments that the store accepted, not the lost ones; it goes into the BusOutcome.
  std::uint32_t sealed = 0;
  // Running time at which each fragment opened, by location (the older muxer's closed message
  // carries no offset or duration of its own).
  std::map<std::string, std::uint64_t> opened_at;

  // Reports one segment as lost without ending the loop: later segments can still be sealed.
  void lose(CaptureError error) {
    OVIST_LOG_ERROR(kBusTarget, "segment lost", {"error", error_chain_text(error)});
    send(s, CaptureEvent{SegmentLost{std::move(error)}});
  }

  // The screen cast ended: the desktop stopped sharing (`why` kScreenCastEnded), or its stream
  // died. The capture fails with that, keeping what it recorded: end of stream goes into the
  // graph, which closes the segment it was writing, and the loop ends with it.
  void end_screen_cast(const std::string& error, std::string why) {
    if (surface_reported) return;
    surface_reported = true;
    OVIST_LOG_WARN(kBusTarget, "the screen cast ended", {"surface", pipeline::debug(s.video_source)}, {"error", error});
    gchar* path = gst_object_get_path_string(GST_OBJECT(s.source));
    CaptureError ended = Pipeline{path ? path : "", std::move(why), std::nullopt};
    g_free(path);
    // Told before the event is sent, since a start() still waiting for its first frame learns the
    // reason here. The error is moved away by the next call, so the two cannot swap places.
    s.startup->fail(ended);
    send(s, CaptureEvent{Failed{std::move(ended)}});
    // The loop keeps running after this. The closing fragment is still sealed by
    // on_fragment_closed, and the end-of-stream message then ends the loop in the regular way, so
    // no unfinished files are removed.
    pipeline::send_eos_from_sources(s.pipeline);
  }

  // An error of the screen cast's own source: the portal closed the session, the source fell
  // silent (the stall watch), or PipeWire failed it.
  void screen_cast_failed(const CaptureError& error) {
    // If the surface is gone or cannot be asked about, the cause is that sharing ended, whatever
    // the source's own message says.
    if (s.surface_present && s.surface_present() != pipeline::Presence::here)
      return end_screen_cast(error.display(), std::string(kScreenCastEnded));
    // The error comes from pipeline_error, which builds a Pipeline in every case, so this get
    // cannot throw.
    const auto& message = std::get<Pipeline>(error.value).message;
    // A message already worded for the user is kept; another gets the prefix, so "stream error"
    // becomes "the screen cast failed: stream error".
    end_screen_cast(error.display(), message.starts_with("the screen cast ") ? message
                                                                             : fmt::format("the screen cast failed: {}", message));
  }

  bool ends_capture() const { return pipeline::when_gone(s.video_source) == pipeline::WhenGone::end_capture; }

  // Two outcomes, depending on the kind of source: either the capture ends as a failed screen
  // cast, or the loss is reported once and the recording goes on.
  void report_surface_lost(const std::string& error) {
    if (ends_capture()) return end_screen_cast(error, std::string(kScreenCastEnded));
    if (surface_reported) return;
    surface_reported = true;
    OVIST_LOG_INFO(kBusTarget, "the captured surface went away", {"surface", pipeline::debug(s.video_source)},
                   {"error", error});
    send(s, CaptureEvent{SurfaceLost{pipeline::surface_kind(s.video_source)}});
  }

  // The capture fails: no picture comes from a display that went away. The graph stops and the
  // segment it was writing is removed, as for any failure.
  void display_gone() {
    // Unlike end_screen_cast, this copes with a missing source and leaves the element path empty.
    gchar* path = s.source ? gst_object_get_path_string(GST_OBJECT(s.source)) : nullptr;
    CaptureError failed = Pipeline{path ? path : "", std::string(pipeline::kXDisplayGone), std::nullopt};
    g_free(path);
    s.startup->fail(failed);
    OVIST_LOG_ERROR(kBusTarget, "capture pipeline failed", {"error", failed.display()});
    send(s, CaptureEvent{Failed{std::move(failed)}});
  }

  // True when the loop must end.
  bool poll_surface() {
    // Without a presence check there is nothing to ask, and after one report there is nothing more
    // to say.
    if (surface_reported || !s.surface_present) return false;
    switch (s.surface_present()) {
      case pipeline::Presence::here:
        return false;
      case pipeline::Presence::gone:
        report_surface_lost(pipeline::gone_text(s.video_source));
        // Does not end the loop even when a screen cast has just been ended: the last segment is
        // sealed only if the loop stays until the end of stream arrives.
        return false;
      case pipeline::Presence::unreachable:
        display_gone();
        // Leaves at once without an end of stream, so drive_bus takes the path that removes
        // unfinished files.
        return true;
    }
    return false;
  }

  // True when the loop must end.
  bool on_error(GstMessage* message) {
    auto error = pipeline_error(message);
    GstObject* origin = GST_MESSAGE_SRC(message);
    auto name = object_name(origin);
    // Checked before the startup signal is touched, so losing an audio device does not make
    // start() fail. The index is tested against the descriptions because it comes from an
    // element's name.
    if (auto track = audio::device_source_track(name); track && *track < s.descriptions.size()) {
      // The audio server or device went away: the track keeps its silent bed.
      OVIST_LOG_WARN(kBusTarget, "audio source failed", {"source", name},
                     {"error", std::get<Pipeline>(error.value).message});
      send(s, CaptureEvent{Problem{status::Problem{status::Problem::AudioDeviceLost{s.descriptions[*track]}}}});
      // Takes the failed source out while the rest of the graph goes on running; the loop
      // continues.
      audio::detach_device_source(s.pipeline, *track);
      return false;
    }
    // A start() still waiting for the first frame gets this error, even if a branch below then
    // treats it as a lost surface and lets the loop go on.
    s.startup->fail(error);
    // Only errors posted by the source element itself count as the screen cast's; one from an
    // encoder or muxer falls through to the general failure below.
    if (origin && s.source && origin == GST_OBJECT(s.source) && ends_capture()) {
      screen_cast_failed(error);
      return false;
    }
    if (origin && s.source && origin == GST_OBJECT(s.source) && s.surface_present) {
      switch (s.surface_present()) {
        case pipeline::Presence::here:
          // The surface still exists, so it does not explain the error, which is then handled as
          // an ordinary failure.
          break;
        case pipeline::Presence::gone:
          report_surface_lost(error.display());
          return false;
        case pipeline::Presence::unreachable:
          display_gone();
          return true;
      }
    }
    // Once the surface has been reported lost, more errors from its source are a consequence of
    // that. Errors from other elements still end the capture.
    if (surface_reported && origin && s.source && origin == GST_OBJECT(s.source)) return false;
    OVIST_LOG_ERROR(kBusTarget, "capture pipeline failed", {"error", error.display()});
    send(s, CaptureEvent{Failed{std::move(error)}});
    return true;
  }

  // Warnings do not end the loop. All are logged, but only those from an audio device source
  // become a Problem event.
  void on_warning(GstMessage* message) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_warning(message, &err, &debug);
    auto name = object_name(GST_MESSAGE_SRC(message));
    std::string text = err && err->message ? err->message : "";
    // A clock error from such a source means it dropped samples while the device is still there;
    // every other warning, including one without error details, is reported as a lost device.
    bool clock = err && err->domain == GST_CORE_ERROR && err->code == GST_CORE_ERROR_CLOCK;
    if (debug) {
      OVIST_LOG_WARN(kBusTarget, "capture warning", {"source", name}, {"error", text}, {"debug", debug});
    } else {
      OVIST_LOG_WARN(kBusTarget, "capture warning", {"source", name}, {"error", text});
    }
    if (err) g_error_free(err);
    g_free(debug);
    auto track = audio::device_source_track(name);
    if (!track || *track >= s.descriptions.size()) return;
    const auto& device = s.descriptions[*track];
    if (clock)
      send(s, CaptureEvent{Problem{status::Problem{status::Problem::AudioSamplesDropped{device}}}});
    else
      send(s, CaptureEvent{Problem{status::Problem{status::Problem::AudioDeviceLost{device}}}});
  }

  void on_element(GstMessage* message) {
    const GstStructure* st = gst_message_get_structure(message);
    if (!st) return;
    if (gst_structure_has_name(st, "splitmuxsink-fragment-opened")) {
      auto location = location_field(st);
      auto at = u64_field(st, "running-time");
      // Kept for the closing message, which may lack times of its own. An incomplete opening
      // message is skipped quietly, as the closing one may still be enough.
      if (location && at) opened_at[*location] = *at;
      return;
    }
    if (gst_structure_has_name(st, "splitmuxsink-fragment-closed")) on_fragment_closed(st);
  }

  // Turns a closed file into a sealed segment: find its times, match it to its sequence number,
  // place it relative to the first segment, then hand it to the store. Every failure on the way
  // goes through lose() and leaves the loop running.
  void on_fragment_closed(const GstStructure* st) {
    auto location = location_field(st);
    if (!location) return lose(Build{fmt::format("location: {}", location.error())});
    // The fragment's own offset and duration win; the older form gives the running times at
    // which it opened and closed.
    std::uint64_t offset = 0;
    std::uint64_t duration = 0;
    auto own_offset = u64_field(st, "fragment-offset");
    auto own_duration = u64_field(st, "fragment-duration");
    auto opened = opened_at.find(*location);
    auto closed_at = u64_field(st, "running-time");
    if (own_offset && own_duration) {
      offset = *own_offset;
      duration = *own_duration;
    } else if (!gst_structure_has_field(st, "fragment-offset") && opened != opened_at.end() && closed_at) {
      // Used only if the message has no offset field at all; one of the wrong type is an error
      // below. Opened at 4 s and closed at 6 s gives offset 4 s and duration 2 s, and a closing
      // time before the opening gives 0 instead of wrapping around.
      offset = opened->second;
      duration = *closed_at > opened->second ? *closed_at - opened->second : 0;
    } else if (!own_offset) {
      return lose(Build{fmt::format("fragment-offset: {}", own_offset.error())});
    } else {
      return lose(Build{fmt::format("fragment-duration: {}", own_duration.error())});
    }
    // The entry has served its purpose and would otherwise stay in the map for the whole capture.
    // The iterator must not be used after this.
    if (opened != opened_at.end()) opened_at.erase(opened);
    // Can only lengthen the segment: a reported 1.96 s with a track end of 2 s becomes 2 s, and a
    // closing duration of 0 changes nothing.
    duration = std::max(duration, closing_duration(*location));
    // Taking the location out marks the file as dealt with, since remove_unfinished deletes what
    // is still listed when the capture breaks off.
    auto seq = s.locations->take(*location);
    if (!seq) return lose(Build{fmt::format("unknown fragment {}", *location)});
    std::int64_t start = 0;
    // The first segment starts at 0 and sets the reference. With a first offset of 1.5 s, one at
    // 3.5 s starts at 2,000,000 microseconds; one that lies before the first also gets 0, as the
    // unsigned difference would wrap.
    if (!first_offset) {
      first_offset = offset;
    } else if (offset >= *first_offset) {
      start = static_cast<std::int64_t>((offset - *first_offset) / 1000);
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(*location, ec);
    // An unreadable size is recorded as 0, so the segment is not lost over it.
    if (ec) size = 0;
    SegmentInfo segment{s.segments->session_id(), *seq, MediaTime{start},
                        MediaTime{static_cast<std::int64_t>(duration / 1000)}, ovist_protocol::Bytes{size}};
    OVIST_LOG_DEBUG(kBusTarget, "segment closed", {"seq", seq->value}, {"start", start},
                    {"duration", segment.duration.value}, {"size", size});
    auto outcome = s.segments->seal(segment);
    if (!outcome) return lose(Seal{std::move(outcome.error())});
    // Failing to delete older, evicted files is only logged; the new segment is sealed all the
    // same and still counted.
    for (const auto& failure : outcome->cleanup_failures) {
      OVIST_LOG_WARN(kBusTarget, "cannot delete an evicted segment", {"seq", seq->value},
                     {"error", ovist_engine::error_chain_text(failure)});
    }
    ++sealed;
    send(s, CaptureEvent{Sealed{segment, std::move(outcome->evicted)}});
  }

  // The muxer gives a file closed by the end of the capture the time up to its last frame's
  // start: once the picture has ended, a file lasts up to its last frame's end, as its video
  // track says (earlier files end where the next begins, which their tracks never pass).
  std::uint64_t closing_duration(const std::string& location) const {
    // While the picture has not ended, 0 leaves the muxer's duration as it is and spares opening
    // each file.
    if (!s.video_end || !s.video_end->at()) return 0;
    auto summary = ovist_engine::transcode::decode::codec_of(location);
    if (!summary) {
      OVIST_LOG_WARN(kBusTarget, "cannot read the last segment's video track", {"location", location},
                     {"error", summary.error().display()});
      return 0;
    }
    // A negative end is clamped before the cast to unsigned, then microseconds become nanoseconds:
    // 2,000,000 gives 2,000,000,000.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(summary->end.value, 0)) * 1000;
  }

  // Call this only after the pipeline has gone to NULL, when the muxer no longer writes. What is
  // left in the locations are files that no closing message accounted for.
  void remove_unfinished() {
    for (const auto& [location, seq] : s.locations->take_all()) {
      std::error_code ec;
      // A file that was not created gives false without an error, and neither message is logged.
      bool removed = std::filesystem::remove(location, ec);
      if (ec) {
        OVIST_LOG_WARN(kBusTarget, "cannot remove an unfinished segment", {"seq", seq.value}, {"location", location},
                       {"err", ec.message()});
      } else if (removed) {
        OVIST_LOG_WARN(kBusTarget, "removed a segment capture could not finish", {"seq", seq.value},
                       {"location", location});
      }
    }
  }
};

// A track level message goes to the level callback and no further.
bool forward_level(const BusState& s, GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT) return false;
  // An element message that is not a level reading returns false, so it still reaches on_element.
  // A reading counts as handled even with no callback set.
  auto reading = levels::parse_level(message);
  if (!reading) return false;
  if (s.level_callback) (*s.level_callback)(reading->track, reading->peak_db, reading->rms_db);
  return true;
}

}  // namespace

// The three raw pointers are exchanged for null because the destructor releases them; a plain copy
// would make the moved-from object release them again. A new raw reference needs the same
// treatment.
BusState::BusState(BusState&& o) noexcept
    : video_source(std::move(o.video_source)),
      source(std::exchange(o.source, nullptr)),
      surface_present(std::move(o.surface_present)),
      surface_poll(o.surface_poll),
      startup(std::move(o.startup)),
      descriptions(std::move(o.descriptions)),
      pipeline(std::exchange(o.pipeline, nullptr)),
      bus(std::exchange(o.bus, nullptr)),
      segments(std::move(o.segments)),
      locations(std::move(o.locations)),
      video_end(std::move(o.video_end)),
      events(std::move(o.events)),
      stop(std::move(o.stop)),
      level_callback(std::move(o.level_callback)) {}

// Releases the references that start() took for the bus thread, which is why that thread can
// outlive the session.
BusState::~BusState() {
  if (source) gst_object_unref(source);
  if (bus) gst_object_unref(bus);
  if (pipeline) gst_object_unref(pipeline);
}

// Handles warnings as well as errors, and any other message type must not be passed, as the parse
// functions expect their own kind. The result holds a Pipeline in every case, which on_error
// relies on.
CaptureError pipeline_error(GstMessage* message) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
    gst_message_parse_warning(message, &err, &debug);
  else
    gst_message_parse_error(message, &err, &debug);
  Pipeline out;
  if (GstObject* src = GST_MESSAGE_SRC(message)) {
    gchar* path = gst_object_get_path_string(src);
    out.element = path ? path : "";
    g_free(path);
  }
  out.message = err && err->message ? err->message : "";
  if (debug) out.debug = std::string(debug);
  if (err) g_error_free(err);
  g_free(debug);
  return out;
}

// Takes the state by value, so its references last exactly as long as the loop needs them. Besides
// `stop`, only an end of stream, a fatal error or an unreachable display ends the loop.
BusOutcome drive_bus(BusState state) {
  Driver d(state);
  bool eos = false;
  auto next_poll = std::chrono::steady_clock::now() + state.surface_poll;
  while (!state.stop->load()) {
    if (std::chrono::steady_clock::now() >= next_poll) {
      if (d.poll_surface()) break;
      // Counted from after the check, so a slow one does not cause several to follow at once.
      next_poll = std::chrono::steady_clock::now() + state.surface_poll;
    }
    GstMessage* message = gst_bus_timed_pop(state.bus, kPoll);
    if (!message) continue;
    if (forward_level(state, message)) {
      // This path skips the release at the end of the loop, so it needs its own.
      gst_message_unref(message);
      continue;
    }
    bool leave = false;
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_EOS:
        // End of stream means the muxers have closed their files, so the graph can go down without
        // flushing and no file needs removing.
        gst_element_set_state(state.pipeline, GST_STATE_NULL);
        eos = true;
        leave = true;
        break;
      case GST_MESSAGE_ERROR:
        leave = d.on_error(message);
        break;
      case GST_MESSAGE_WARNING:
        d.on_warning(message);
        break;
      case GST_MESSAGE_ELEMENT:
        d.on_element(message);
        break;
      default:
        break;
    }
    gst_message_unref(message);
    if (leave) break;
  }
  // The order matters: flushing frees threads that could block the change to NULL, NULL stops the
  // writing, and only then are the unfinished files deleted.
  if (!eos) {
    flush_muxers(state.pipeline);
    gst_element_set_state(state.pipeline, GST_STATE_NULL);
    d.remove_unfinished();
  }
  return BusOutcome{{}, state.segments->sealed_until(), d.sealed, eos};
}

}  // namespace ovist_capture::session
