// The capture-bus thread on synthetic bus messages: sealing with both forms of the muxer's
// fragment messages, lost segments, audio problems, surface loss, failure and stop clean-up.
#include "capture/session/bus.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <thread>

#include "session_fixtures.h"

namespace ovist_capture::session {
namespace {

using namespace std::chrono_literals;
using ovist_capture::testing::CapturedLog;
using ovist_capture::testing::TempDir;
using ovist_engine::store::FolderSegmentStore;
using ovist_protocol::SegmentSeq;
namespace status = ovist_protocol::status;

// A store whose deletions fail, for the retention's evictions.
class UndeletableStore final : public ovist_engine::store::SegmentStore {
 public:
  explicit UndeletableStore(std::filesystem::path root) : inner_(std::move(root)) {}
  ovist_engine::store::StoreResult<std::uint64_t> size(const ovist_engine::SegmentKey& k) const override {
    return inner_.size(k);
  }
  ovist_engine::store::StoreResult<std::string> read_range(const ovist_engine::SegmentKey& k, std::uint64_t a,
                                                           std::uint64_t b) const override {
    return inner_.read_range(k, a, b);
  }
  // Fails without asking inner_, so the file stays on disk. Every other call is passed on, which
  // lets segments be measured and sealed as usual.
  ovist_engine::store::StoreResult<void> remove(const ovist_engine::SegmentKey& k) const override {
    return std::unexpected(ovist_engine::store::StoreError{ovist_engine::store::NotFound{k}});
  }
  std::filesystem::path path(const ovist_engine::SegmentKey& k) const override { return inner_.path(k); }
  ovist_engine::store::StoreResult<void> sync(const ovist_engine::SegmentKey& k) const override {
    return inner_.sync(k);
  }

 private:
  FolderSegmentStore inner_;
};

// A stopped graph whose bus the test fills by hand, and the bus thread's state around it.
struct Rig {
  TempDir dir;
  // Built from dir, so it must be declared after it. Members are destroyed in reverse order, which
  // keeps the folder in place until the store member is gone.
  std::shared_ptr<ovist_engine::store::SegmentStore> store = std::make_shared<FolderSegmentStore>(dir.path());
  std::shared_ptr<ovist_engine::index::SegmentIndex> index;
  std::shared_ptr<pipeline::SegmentLocations> locations = std::make_shared<pipeline::SegmentLocations>();
  GstElement* pipeline = nullptr;
  // Borrowed: the pipeline takes over the new element's floating reference when it is added, so
  // the destructor releases the pipeline and the bus but not this.
  GstElement* source = nullptr;
  GstBus* bus = nullptr;
  std::optional<ovist_runtime::mpsc::Receiver<CaptureEvent>> events;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<StartupSignal> startup = std::make_shared<StartupSignal>();
  // Looked up at each call through the lambda made in state(), so a test can replace it on the
  // rig. That lambda holds the rig's address, so the rig must outlive the bus state.
  std::function<pipeline::Presence()> present = [] { return pipeline::Presence::here; };
  pipeline::VideoSource video = pipeline::XWindow{4242, 320, 240};

  // GStreamer has to be initialised before any element is made, and a store passed in must replace
  // the default before the index is built on it. Otherwise the index and open() would work on
  // different folders.
  explicit Rig(std::uint32_t next_seq = 17, std::shared_ptr<ovist_engine::store::SegmentStore> s = nullptr,
               std::optional<ovist_protocol::MediaTime> retention = std::nullopt) {
    ovist_capture::testing::init_gstreamer();
    if (s) store = std::move(s);
    index = ovist_capture::testing::index_at(store, next_seq, retention);
    pipeline = gst_pipeline_new("ovist-capture");
    source = gst_element_factory_make("fakesrc", "video-source");
    gst_bin_add(GST_BIN(pipeline), source);
    bus = gst_element_get_bus(pipeline);
  }
  ~Rig() {
    gst_object_unref(bus);
    gst_object_unref(pipeline);
  }

  // A segment file the muxer "opened".
  std::string open(std::uint32_t seq, std::size_t bytes = 100) {
    // The path comes from the store, so the file lies where the store looks for that key, and its
    // length is the size a sealed segment should report.
    auto path = store->path(ovist_engine::SegmentKey{ovist_capture::testing::test_session(), SegmentSeq{seq}});
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before anyone measures the file.
    std::ofstream(path) << std::string(bytes, 'x');
    // This entry ties the location in a fragment message to its sequence number. Without it a
    // closed message is answered with an "unknown fragment" loss.
    locations->insert(path.string(), SegmentSeq{seq});
    return path.string();
  }

  // The message takes over the structure and the bus takes over the message, so neither is freed
  // here. Unless another sender is given, the pipeline itself is the source.
  void post_element(GstStructure* s, GstElement* from = nullptr) {
    gst_bus_post(bus, gst_message_new_element(GST_OBJECT(from ? from : pipeline), s));
  }
  void closed_new_form(const std::string& location, std::uint64_t offset, std::uint64_t duration) {
    // This form carries its own offset and duration, so no opened message is needed: offset 5 s
    // and duration 2 s give a running time of 7 s. The values go through variable arguments, so
    // each must have exactly the width of its declared type, and nullptr ends the list.
    post_element(gst_structure_new("splitmuxsink-fragment-closed", "location", G_TYPE_STRING, location.c_str(),
                                   "running-time", G_TYPE_UINT64, offset + duration, "fragment-offset",
                                   G_TYPE_UINT64, offset, "fragment-duration", G_TYPE_UINT64, duration, nullptr));
  }
  // In this form a segment's length is the difference between the running times of its opened and
  // closed messages, so both have to be posted, in that order, for the same location.
  void opened_old_form(const std::string& location, std::uint64_t at) {
    post_element(gst_structure_new("splitmuxsink-fragment-opened", "location", G_TYPE_STRING, location.c_str(),
                                   "running-time", G_TYPE_UINT64, at, nullptr));
  }
  void closed_old_form(const std::string& location, std::uint64_t at) {
    post_element(gst_structure_new("splitmuxsink-fragment-closed", "location", G_TYPE_STRING, location.c_str(),
                                   "running-time", G_TYPE_UINT64, at, nullptr));
  }
  // The message keeps its own copy of the error, which is why the local one is freed after
  // posting.
  void post_error(GstElement* from, const char* text, GQuark domain = GST_RESOURCE_ERROR, int code = 1) {
    GError* e = g_error_new_literal(domain, code, text);
    gst_bus_post(bus, gst_message_new_error(GST_OBJECT(from), e, "details"));
    g_error_free(e);
  }
  void post_warning(GstElement* from, const char* text, GQuark domain = GST_RESOURCE_ERROR, int code = 1) {
    GError* e = g_error_new_literal(domain, code, text);
    gst_bus_post(bus, gst_message_new_warning(GST_OBJECT(from), e, nullptr));
    g_error_free(e);
  }
  void post_eos() { gst_bus_post(bus, gst_message_new_eos(GST_OBJECT(pipeline))); }

  // Makes a new event channel on each call and keeps the receiving end for drain(), dropping any
  // earlier one. Changes to video have to be made before this call because it is copied here,
  // while the stop flag and the startup signal are shared and can still be used during the run.
  BusState state(std::vector<std::string> descriptions = {}) {
    auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<CaptureEvent>();
    events.emplace(std::move(rx));
    BusState s(std::move(tx));
    s.video_source = video;
    // The bus state gets references of its own to the source, pipeline and bus, so the rig's
    // destructor gives back only what the rig holds.
    s.source = GST_ELEMENT(gst_object_ref(source));
    s.surface_present = [this] { return present(); };
    // Short enough that the tests' waits of 150 to 400 ms cover several polls.
    s.surface_poll = 50ms;
    s.startup = startup;
    s.descriptions = std::move(descriptions);
    s.pipeline = GST_ELEMENT(gst_object_ref(pipeline));
    s.bus = GST_BUS(gst_object_ref(bus));
    s.segments = index;
    s.locations = locations;
    s.stop = stop;
    return s;
  }

  // Takes what is queued at this moment without waiting, so it belongs after drive_bus has
  // returned. It needs an earlier state() call, since events is empty until then.
  std::vector<CaptureEvent> drain() {
    std::vector<CaptureEvent> out;
    while (auto e = events->try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

TEST(BusDriver, SealsBothFragmentFormsAndEndsAtEndOfStream) {
  for (bool old_form : {false, true}) {
    SCOPED_TRACE(old_form ? "running-time form" : "offset form");
    Rig rig;
    auto a = rig.open(17, 1234);
    auto b = rig.open(18, 99);
    // The first segment opens at 0.3 s, which becomes time zero. It closes at 2.3 s, so it lasts 2
    // s; the second runs from 2.3 s to 3.8 s and lasts 1.5 s.
    if (old_form) {
      rig.opened_old_form(a, 300'000'000);
      rig.closed_old_form(a, 2'300'000'000);
      rig.opened_old_form(b, 2'300'000'000);
      rig.closed_old_form(b, 3'800'000'000);
    } else {
      // The same two lengths with time zero at 5 s: the second segment's offset of 7 s becomes a
      // start of 2 s. Both forms must therefore pass the same expectations below.
      rig.closed_new_form(a, 5'000'000'000, 2'000'000'000);
      rig.closed_new_form(b, 7'000'000'000, 1'500'000'000);
    }
    rig.post_eos();
    // Runs on the test's own thread. The messages are already queued, so it works through them in
    // order and returns at the end of stream.
    auto outcome = drive_bus(rig.state());
    auto events = rig.drain();
    ASSERT_EQ(events.size(), 2u);
    auto& first = std::get<Sealed>(events[0].value).segment;
    auto& second = std::get<Sealed>(events[1].value).segment;
    EXPECT_EQ(first.seq.value, 17u);
    EXPECT_EQ(first.start.value, 0);
    // Messages count nanoseconds and media time counts microseconds, so 2'000'000'000 becomes
    // 2'000'000.
    EXPECT_EQ(first.duration.value, 2'000'000);
    EXPECT_EQ(first.size.value, 1234u);
    EXPECT_EQ(first.session_id, ovist_capture::testing::test_session());
    EXPECT_EQ(second.seq.value, 18u);
    EXPECT_EQ(second.start.value, 2'000'000);
    EXPECT_EQ(second.duration.value, 1'500'000);
    EXPECT_TRUE(outcome.eos);
    EXPECT_EQ(outcome.sealed, 2u);
    // The end of the last sealed segment: its start of 2'000'000 plus its duration of 1'500'000.
    EXPECT_EQ(outcome.sealed_until.value, 3'500'000);
    EXPECT_TRUE(outcome.events.empty());
    // Sealing takes a segment's location out of the map, so nothing is left for the clean-up to
    // delete.
    EXPECT_EQ(rig.locations->size(), 0u);
  }
}

TEST(BusDriver, LostSegmentsKeepTheCaptureGoing) {
  CapturedLog log("debug");
  Rig rig;
  auto a = rig.open(17);
  std::filesystem::remove(a);  // vanished before it was measured: size 0
  // This location was never registered. Its offset of 1 s must not become time zero, or the
  // segment closed at offset 9 s would start at 8 s instead of 0.
  rig.closed_new_form("/nowhere/00000099.mp4", 1'000'000'000, 2'000'000'000);
  // The ull suffix matters: a plain int passed through variable arguments would not have the
  // 64-bit width that G_TYPE_UINT64 reads.
  rig.post_element(gst_structure_new("splitmuxsink-fragment-closed", "running-time", G_TYPE_UINT64, 1ull, nullptr));
  // The field is present but holds an int, which must be reported as a wrong type and not as a
  // missing field.
  rig.post_element(gst_structure_new("splitmuxsink-fragment-closed", "location", G_TYPE_STRING, a.c_str(),
                                     "fragment-offset", G_TYPE_INT, 5, "fragment-duration", G_TYPE_UINT64, 1ull,
                                     nullptr));
  rig.post_element(gst_structure_new("splitmuxsink-fragment-closed", "location", G_TYPE_STRING, a.c_str(),
                                     "fragment-offset", G_TYPE_UINT64, 1ull, nullptr));
  // Has a valid location but another structure name, so it must produce no event; the count of
  // five below depends on that.
  rig.post_element(gst_structure_new("some-other-message", "location", G_TYPE_STRING, a.c_str(), nullptr));
  // The two malformed messages for this location did not use up its entry, so a correct one can
  // still seal it.
  rig.closed_new_form(a, 9'000'000'000, 2'000'000'000);
  rig.post_eos();
  auto outcome = drive_bus(rig.state());
  auto events = rig.drain();
  ASSERT_EQ(events.size(), 5u);
  const char* texts[] = {
      "building the capture pipeline: unknown fragment /nowhere/00000099.mp4",
      "building the capture pipeline: location: structure field 'location' not found",
      "building the capture pipeline: fragment-offset: structure field 'fragment-offset' has wrong type",
      "building the capture pipeline: fragment-duration: structure field 'fragment-duration' not found",
  };
  // Losses arrive in the order their messages were posted, so the index pairs each event with its
  // text.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::get<SegmentLost>(events[i].value).error.display(), texts[i]);
  // The unknown fragment did not set the first offset.
  auto& sealed = std::get<Sealed>(events[4].value).segment;
  EXPECT_EQ(sealed.start.value, 0);
  // The file was gone before it could be measured. That gives a size of 0 and still counts as
  // sealed.
  EXPECT_EQ(sealed.size.value, 0u);
  EXPECT_EQ(outcome.sealed, 1u);
  EXPECT_EQ(log.with("segment lost").size(), 4u);
}

TEST(BusDriver, RefusedSealIsLostAndFailedEvictionOnlyWarns) {
  CapturedLog log("debug");
  // Declared before the rig so that the folder outlives the store that works in it.
  TempDir root;
  // The retention is 1 s. Sealing the second 2 s segment moves the end to 4 s, and segment 17,
  // which ended at 2 s, falls out.
  Rig rig(17, std::make_shared<UndeletableStore>(root.path()), ovist_protocol::MediaTime{1'000'000});
  auto a = rig.open(17);
  auto b = rig.open(18);
  // Registered, so the location is known, but after 17 and 18 the next number is 19. It is the
  // seal that refuses 30, not the lookup.
  rig.locations->insert("/elsewhere/00000030.mp4", SegmentSeq{30});
  rig.closed_new_form(a, 0, 2'000'000'000);
  rig.closed_new_form(b, 2'000'000'000, 2'000'000'000);  // evicts 17, whose file cannot go
  rig.closed_new_form("/elsewhere/00000030.mp4", 4'000'000'000, 2'000'000'000);  // out of sequence
  rig.post_eos();
  auto outcome = drive_bus(rig.state());
  auto events = rig.drain();
  ASSERT_EQ(events.size(), 3u);
  ASSERT_TRUE(events[1].is<Sealed>());
  // The eviction is still reported when the file could not be deleted; the failure shows up just
  // as one warning in the log.
  ASSERT_EQ(std::get<Sealed>(events[1].value).evicted.size(), 1u);
  EXPECT_EQ(log.with("cannot delete an evicted segment").size(), 1u);
  ASSERT_TRUE(events[2].is<SegmentLost>());
  const auto& lost = std::get<SegmentLost>(events[2].value).error;
  EXPECT_EQ(lost.display(), "sealing a segment");
  EXPECT_TRUE(lost.is<Seal>());
  // The refused segment is not counted.
  EXPECT_EQ(outcome.sealed, 2u);
}

TEST(BusDriver, StopRemovesUnfinishedSegments) {
  CapturedLog log("debug");
  Rig rig;
  auto a = rig.open(17);
  // An entry whose file was never created. The clean-up must drop it silently: one removal is
  // logged for the real file, and no warning for this one.
  rig.locations->insert((rig.dir.path() / "never-written.mp4").string(), SegmentSeq{18});
  // The bus is empty, so drive_bus can return only through the stop flag, which this thread sets
  // while the call is running. It is joined before the rig it refers to is destroyed.
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    rig.stop->store(true);
  });
  auto outcome = drive_bus(rig.state());
  stopper.join();
  EXPECT_FALSE(outcome.eos);
  EXPECT_EQ(outcome.sealed, 0u);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(log.with("removed a segment capture could not finish").size(), 1u);
  EXPECT_EQ(log.with("cannot remove an unfinished segment").size(), 0u);
  EXPECT_EQ(rig.locations->size(), 0u);
}

TEST(BusDriver, AudioSourceWarningsAndErrorsBecomeProblems) {
  CapturedLog log("debug");
  Rig rig;
  auto make = [&](const char* name) {
    auto* e = gst_element_factory_make("fakesrc", name);
    gst_bin_add(GST_BIN(rig.pipeline), e);
    return e;
  };
  auto* first = make("audio0");
  auto* second = make("audio1");
  auto* third = make("audio2");
  // Starts like a device source, but the name does not parse as one, so its warning is logged
  // without becoming a problem.
  auto* process = make("audio1-include-77");
  // The device source of track 0 feeds a converter into the track's mixer.
  auto* convert = gst_element_factory_make("audioconvert", nullptr);
  auto* mixer = gst_element_factory_make("audiomixer", nullptr);
  gst_bin_add_many(GST_BIN(rig.pipeline), convert, mixer, nullptr);
  // The chain gives the failing source something downstream to take apart: the converter holds a
  // sink pad requested from the mixer, and that pad has to be released with the source.
  ASSERT_TRUE(gst_element_link_many(first, convert, mixer, nullptr));
  // The number in the element name picks the description: "audio1" is index 1, "Discord".
  rig.post_warning(second, "device lost");
  // A clock error in the core domain means samples came too late, so it is reported as dropped
  // samples and not as a lost device.
  rig.post_warning(second, "late", GST_CORE_ERROR, GST_CORE_ERROR_CLOCK);
  // Track 2 has no entry among the two descriptions passed to state(), so this warning must not be
  // turned into a problem or read past the list.
  rig.post_warning(third, "no such track");
  rig.post_warning(process, "process stream");
  // An error, not a warning, yet from a device source it costs just that track and the run goes on
  // to the end of stream.
  rig.post_error(first, "Disconnected: Connection terminated");
  rig.post_eos();
  auto outcome = drive_bus(rig.state({"default output", "Discord"}));
  auto events = rig.drain();
  ASSERT_EQ(events.size(), 3u);
  auto problem = [&](int i) { return std::get<Problem>(events[i].value).problem; };
  EXPECT_EQ(problem(0), status::Problem{status::Problem::AudioDeviceLost{"Discord"}});
  EXPECT_EQ(problem(1), status::Problem{status::Problem::AudioSamplesDropped{"Discord"}});
  EXPECT_EQ(problem(2), status::Problem{status::Problem::AudioDeviceLost{"default output"}});
  EXPECT_TRUE(outcome.eos);  // the capture went on
  EXPECT_EQ(gst_bin_get_by_name(GST_BIN(rig.pipeline), "audio0"), nullptr);
  // An unused pad left on the mixer could keep it waiting for data that never comes, so it must go
  // along with the source.
  EXPECT_EQ(mixer->numsinkpads, 0);
  // Four warnings are logged although two of them led to a problem: logging does not depend on the
  // track being known.
  EXPECT_EQ(log.with("capture warning").size(), 4u);
  EXPECT_EQ(log.with("audio source failed").size(), 1u);
  EXPECT_EQ(log.with("capture pipeline failed").size(), 0u);
}

TEST(BusDriver, SurfaceLossIsReportedOnceAndOtherErrorsFail) {
  CapturedLog log("debug");
  Rig rig;
  bool gone = false;
  rig.present = [&] { return gone ? pipeline::Presence::gone : pipeline::Presence::here; };
  // Set before the run starts, so the source's first error already finds the window gone and is
  // taken as a surface loss instead of a failure.
  gone = true;
  rig.post_error(rig.source, "window went away");
  // The loss has been reported by now, so this second error adds neither an event nor a log line.
  rig.post_error(rig.source, "window went away again");
  auto* other = gst_element_factory_make("fakesink", "elsewhere");
  gst_bin_add(GST_BIN(rig.pipeline), other);
  // Comes from an element that is neither the video source nor an audio source, so it ends the
  // run. The end of stream behind it stays unread and eos remains false.
  rig.post_error(other, "broken");
  rig.post_eos();  // never reached
  auto outcome = drive_bus(rig.state());
  auto events = rig.drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<SurfaceLost>(events[0].value).kind, pipeline::SurfaceKind::Window);
  const auto& failed = std::get<Failed>(events[1].value).error;
  EXPECT_EQ(failed.display(), "/GstPipeline:ovist-capture/GstFakeSink:elsewhere: broken");
  EXPECT_FALSE(outcome.eos);
  EXPECT_EQ(log.with("the captured surface went away").size(), 1u);
  EXPECT_EQ(log.with("capture pipeline failed").size(), 1u);
  // The first error reached the waiting start.
  auto first = rig.startup->wait(0ms);
  // The outer value says that an answer had arrived, the inner one that it is an error. No waiting
  // is needed because drive_bus has already returned, and the error kept is the first one posted,
  // not the one that ended the run.
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error().display(), "/GstPipeline:ovist-capture/GstFakeSrc:video-source: window went away");
}

TEST(BusDriver, PollingNoticesASurfaceTheSourceNeverReports) {
  CapturedLog log("debug");
  Rig rig;
  // Atomic because the helper thread writes it while the polling reads it on the test's thread.
  std::atomic<bool> gone = false;
  rig.present = [&] { return gone.load() ? pipeline::Presence::gone : pipeline::Presence::here; };
  std::thread t([&] {
    std::this_thread::sleep_for(150ms);
    gone = true;
    // At 50 ms a poll, about eight more polls find the window gone before the stop, and still one
    // event is expected.
    std::this_thread::sleep_for(400ms);
    rig.stop->store(true);
  });
  auto outcome = drive_bus(rig.state());
  t.join();
  auto events = rig.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].is<SurfaceLost>());
  EXPECT_EQ(log.with("the captured surface went away").size(), 1u);
  EXPECT_FALSE(outcome.eos);
}

// A source the polling finds gone goes its own way: an X window or monitor is reported lost and
// the capture goes on; a screen cast the desktop stopped sharing fails the capture.
TEST(BusDriver, EachSourceThatGoesIsReportedAsItsOwn) {
  struct Case {
    const char* what;
    pipeline::VideoSource source;
    std::array<std::string_view, 3> logged;  // the one line logged: its message, the source, the reason
    // Set for sources whose loss leaves the capture running until the stop flag; empty for the one
    // that fails it, where the failed text is compared instead.
    std::optional<pipeline::SurfaceKind> lost;
    const char* failed;  // else the failure's text
  };
  const Case cases[] = {
      {"an X window", pipeline::XWindow{4242, 320, 240},
       {"the captured surface went away", "Window { xid: 4242 }", "the window is gone or no longer mapped"},
       pipeline::SurfaceKind::Window, nullptr},
      {"an X monitor", pipeline::XMonitor{77, 0, 0, 1280, 720},
       {"the captured surface went away", "Display { monitor: 77 }", "the monitor is no longer connected"},
       pipeline::SurfaceKind::Display, nullptr},
      {"the screen cast", pipeline::ScreenCast{nullptr, -1, 57, 640, 480},
       {"the screen cast ended", "Display { portal node: 57 }", "the portal closed the screen cast session"},
       std::nullopt,
       "/GstPipeline:ovist-capture/GstFakeSrc:video-source: the screen cast ended: the desktop stopped sharing the "
       "screen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One log per case, so that the count of matching lines does not include those of an earlier
    // source.
    CapturedLog log("debug");
    Rig rig;
    rig.video = c.source;
    rig.present = [] { return pipeline::Presence::gone; };
    // Ends the runs that go on after a loss. The screen cast run ends by itself with the failure,
    // and there the flag is set after the fact.
    std::thread t([&] {
      std::this_thread::sleep_for(300ms);
      rig.stop->store(true);
    });
    auto outcome = drive_bus(rig.state());
    t.join();
    auto events = rig.drain();
    ASSERT_EQ(events.size(), 1u);
    if (c.lost) {
      ASSERT_TRUE(events[0].is<SurfaceLost>());
      EXPECT_EQ(std::get<SurfaceLost>(events[0].value).kind, *c.lost);
    } else {
      ASSERT_TRUE(events[0].is<Failed>());
      EXPECT_EQ(std::get<Failed>(events[0].value).error.display(), c.failed);
    }
    EXPECT_EQ(log.matching({c.logged[0], c.logged[1], c.logged[2]}).size(), 1u);
    EXPECT_FALSE(outcome.eos);
  }
}

// The X display the source is on went away: the capture fails (no surface is reported lost),
// whether the polling finds it or an error of the source comes first, and the segment being
// written is removed while the sealed one stays.
TEST(BusDriver, ADisplayThatWentAwayFailsTheCaptureAndRemovesTheUnfinishedSegment) {
  for (bool by_error : {false, true}) {
    SCOPED_TRACE(by_error ? "an error of the source" : "the polling");
    CapturedLog log("debug");
    Rig rig;
    rig.video = pipeline::XMonitor{77, 0, 0, 1280, 720};
    std::atomic<bool> gone = false;
    // Unreachable is a different answer from gone: it says that the display itself cannot be
    // asked, so the same monitor source leads to a failure and not to a surface loss.
    rig.present = [&] { return gone.load() ? pipeline::Presence::unreachable : pipeline::Presence::here; };
    auto sealed = rig.open(17);
    auto unfinished = rig.open(18);
    // Queued ahead of any error, so segment 17 is sealed first in both variants, while 18 is still
    // registered as open when the capture fails.
    rig.closed_new_form(sealed, 0, 2'000'000'000);
    if (by_error) {
      gone = true;
      rig.post_error(rig.source, "could not get image");
    }
    std::atomic<bool> stopped_by_test = false;
    std::thread t([&] {
      std::this_thread::sleep_for(150ms);
      gone = true;
      // A time limit for a run that does not end by itself: up to 500 waits of 10 ms, about 5 s,
      // cut short once the flag is set below.
      for (int i = 0; i < 500 && !rig.stop->load(); ++i) std::this_thread::sleep_for(10ms);
      // exchange returns the previous value. If it was still false, the limit ran out and the test
      // had to stop the run, which is then reported as a failure; otherwise drive_bus had already
      // returned.
      stopped_by_test = !rig.stop->exchange(true);
    });
    auto outcome = drive_bus(rig.state());
    // Releases the helper from its wait. It has to come before the join, or each pass would last
    // the full limit and look as if the test had stopped it.
    rig.stop->store(true);
    t.join();
    EXPECT_FALSE(stopped_by_test);
    auto events = rig.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].is<Sealed>());
    ASSERT_TRUE(events[1].is<Failed>());
    EXPECT_EQ(std::get<Failed>(events[1].value).error.display(),
              "/GstPipeline:ovist-capture/GstFakeSrc:video-source: the X display went away");
    EXPECT_FALSE(outcome.eos);
    EXPECT_EQ(outcome.sealed, 1u);
    EXPECT_TRUE(std::filesystem::exists(sealed));
    EXPECT_FALSE(std::filesystem::exists(unfinished));
    EXPECT_EQ(log.with("removed a segment capture could not finish").size(), 1u);
    EXPECT_EQ(log.with("the captured surface went away").size(), 0u);
    EXPECT_EQ(log.with("capture pipeline failed").size(), 1u);
  }
}

}  // namespace
}  // namespace ovist_capture::session
