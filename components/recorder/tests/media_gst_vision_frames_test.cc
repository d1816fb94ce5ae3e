// The capture's frame tap as the vision source's frame provider: a screen painted red under a
// private X server, read by ximagesrc through the tap, makes a colour rule fire; the black frames
// before the paint do not.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "capture/frames/frame_tap.h"
#include "events/sources/event_source.h"
#include "recorder/media/gst/capture.h"
#include "runtime/cancellation.h"
#include "runtime/runtime.h"
#include "xvfb.h"

namespace ovist_recorder::media {
namespace {

using namespace std::chrono_literals;
namespace events = ovist_events;
namespace rt = ovist_runtime;

// Runs a program to its end and returns true when it started and exited with 0; a program killed
// by a signal counts as a failure.
bool run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  // argv points into the strings of `args`, which is taken by value and not changed afterwards, so
  // the pointers hold until the spawn. posix_spawnp needs the null entry at the end.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns an error number directly, so anything but 0 means that
  // there is no child to wait for.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The rule names its region by position: 0 is the "screen" region pushed just before it, which
// spans the whole frame. The reference size matches the 320 by 240 given to the tap.
std::shared_ptr<const events::pack::VisionSettings> red_screen_rule() {
  events::pack::VisionSettings v;
  v.fps = 5;
  v.reference = {320, 240};
  v.regions.push_back(events::pack::Region{"screen", {0, 0, 1, 1}, events::pack::Anchor::frame, false});
  v.rules.push_back(events::pack::VisionRule{
      .id = "red",
      .region = 0,
      .detector = events::pack::Detector{events::pack::Detector::Color{{255, 0, 0}, 24, 0.9f}},
      .emit = {events::pack::EventTemplate{events::pack::EventTemplate::Scene{"red"}}},
      .scenes = {}});
  return std::make_shared<const events::pack::VisionSettings>(std::move(v));
}

TEST(GstVisionFrames, AColourRuleFiresOnAScreenPaintedRed) {
  // Declared first so that the server outlives the pipeline that reads from it.
  testing::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  // The fakesink branch keeps frames flowing whether or not the tap is linked, and
  // allow-not-linked stops the tee from failing over an unlinked pad. The tee has a name so that
  // it can be found again below.
  const std::string launch = "ximagesrc display-name=" + x.display() +
                             " use-damage=false show-pointer=false ! video/x-raw,framerate=5/1 ! videoconvert ! "
                             "tee name=frame-tee allow-not-linked=true ! queue ! fakesink sync=false";
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
  ASSERT_TRUE(pipeline) << (error ? error->message : "");
  // gst_bin_get_by_name returns a new reference, which is given back once the tap has been made.
  GstElement* tee = gst_bin_get_by_name(GST_BIN(pipeline), "frame-tee");
  auto tap = ovist_capture::frames::frame_tap(pipeline, tee, 5.0F, 240, 320, 240, 5);
  gst_object_unref(tee);
  ASSERT_TRUE(tap) << tap.error().display();
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // The state change is asynchronous; waiting up to 10 s for it ensures that ximagesrc is
  // connected before the screen is painted.
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  // Painted while ximagesrc holds its connection: the server resets the root window when its
  // last client leaves.
  ASSERT_TRUE(run_program({"xsetroot", "-display", x.display(), "-solid", "#ff0000"}));

  auto pipeline_of_rules = events::vision::VisionPipeline::create(red_screen_rule(), nullptr);
  ASSERT_TRUE(pipeline_of_rules);
  events::sources::VisionSource source(std::move(*pipeline_of_rules), std::make_shared<FrameSource>(std::move(tap->frames)));

  rt::Runtime runtime(rt::RuntimeOptions{2, 2});
  // The source sends from a runtime thread while the test thread polls the receiver, so the sender
  // is moved into the source and the receiver stays here.
  auto [tx, rx] = rt::mpsc::unbounded_channel<events::engine::Observation>();
  rt::CancellationSource cancel;
  auto handle = runtime.spawn(source.run(events::engine::ObservationSender(std::move(tx), events::engine::GameEventSource::vision),
                                         cancel.token()));
  std::optional<events::engine::Observation> seen;
  // The deadline turns a rule that does not fire into a failed check instead of a hang; the 20 ms
  // sleep keeps the polling cheap.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!seen && std::chrono::steady_clock::now() < until) {
    if (auto o = rx.try_recv()) {
      seen = std::move(*o);
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  // The source is told to stop before the join, which would otherwise wait for a run that has no
  // reason to end. The pipeline is stopped after that, so the source has finished with its frames.
  cancel.cancel();
  const auto ended = runtime.block_on(handle.join());
  // GStreamer requires an element to be in the NULL state before its last reference is dropped.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);

  // Checked after the teardown, so a failure here does not leave the pipeline or the task running.
  ASSERT_TRUE(seen) << "no observation within 20 s";
  EXPECT_EQ(std::get<events::engine::observed::Scene>(seen->kind).name, "red");
  EXPECT_EQ(seen->source, events::engine::GameEventSource::vision);
  EXPECT_LE(seen->at, std::chrono::steady_clock::now());
  // There are two layers: the join has to succeed, and then the run's own result has to be a
  // success too.
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended) << ended->error().message();
}

}  // namespace
}  // namespace ovist_recorder::media
