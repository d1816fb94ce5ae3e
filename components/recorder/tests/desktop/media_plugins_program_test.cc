// The media runtime's plug-ins through the running program on the test display: a system runtime
// without the Wayland screen-capture plug-in names it missing in the status, and an X11 desktop
// is recorded all the same.
#include <gtest/gtest.h>

#include <cstdlib>

#include "recorder/media/runtime.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

class MediaPluginsProgram : public RecordingProgram {};

TEST_F(MediaPluginsProgram, WithoutPipewireTheStatusNamesItAndX11IsStillRecorded) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  const auto library = media::runtime::RuntimeProbe::from_process().system_library();
  ASSERT_TRUE(library);
  // The system's plug-ins without libgstpipewire, through the plug-in path a system runtime keeps.
  const fs::path plugins = tmp_.path() / "plugins";
  fs::create_directories(plugins);
  bool hidden = false;
  for (const auto& entry : fs::directory_iterator(library->parent_path() / "gstreamer-1.0")) {
    if (entry.path().filename() == "libgstpipewire.so") {
      hidden = true;
      continue;
    }
    fs::create_symlink(entry.path(), plugins / entry.path().filename());
  }
  ASSERT_TRUE(hidden) << "the system runtime has no pipewire plug-in to hide";
  std::vector<std::string> env{std::string("DISPLAY=") + std::getenv("DISPLAY"),
                               "GST_PLUGIN_SYSTEM_PATH_1_0=" + plugins.string()};
  for (const char* name : {"XAUTHORITY", "PULSE_SERVER"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  ASSERT_NO_FATAL_FAILURE(launch_capturing(env));

  const auto got = body(next_id(), R"({"type":"getStatus"})");
  const auto* status = got.get<api::bodies::Status>();
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(status->status.media);
  EXPECT_EQ(status->status.media->missing_plugins, std::vector<std::string>{"pipewire"});
  EXPECT_NE(std::find(status->status.problems.begin(), status->status.problems.end(),
                      st::Problem{st::Problem::MediaPluginsMissing{{"pipewire"}}}),
            status->status.problems.end())
      << got.serialize();
  EXPECT_NE(process_->out().find(" missing=pipewire\n"), std::string::npos) << process_->out();

  // The X11 screen is recorded through ximagesrc: a session seals its segments.
  expect_ok(next_id(), R"({"type":"startSession"})");
  ASSERT_TRUE(until([](const auto& e) {
    const auto* s = segment_of(e);
    return s && s->seq.value >= 2;
  }));
  expect_ok(next_id(), R"({"type":"stopSession"})");
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
