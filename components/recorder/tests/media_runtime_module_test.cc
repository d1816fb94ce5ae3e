// The late-loaded media module as the real program uses it: `run --simulated` maps no GStreamer,
// `run` loads the module on a machine without a display and logs through the program's logger,
// a removed plug-in is reported, and the module takes its runtime code from the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "recorder/media/runtime.h"
#include "recorder_process.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListening = "(see `ovist-recorder token`)\n";

fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin"; }

// No DISPLAY, no PULSE_SERVER: a headless machine.
std::vector<std::string> headless_env(const fs::path& home, std::vector<std::string> extra = {}) {
  std::vector<std::string> env{"HOME=" + home.string(), "NO_COLOR=1", "PATH=/usr/bin:/bin"};
  // A sanitizer build's child keeps the run's sanitizer settings (its leak suppressions).
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::string maps_of(pid_t pid) { return slurp(fs::path("/proc") / std::to_string(pid) / "maps"); }

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

void stop(RecorderProcess& p) {
  p.signal(SIGINT);
  EXPECT_EQ(p.wait_exit(), 0) << p.err();
}

TEST(MediaModule, SimulatedRunMapsNoGStreamerLibrary) {
  TempDir tmp;
  RecorderProcess p({"--data-dir", (tmp.path() / "D").string(), "run", "--simulated", "--port", "0"},
                    headless_env(tmp.path()));
  ASSERT_TRUE(p.wait_for_output(std::string(kListening))) << p.out() << p.err();
  const std::string maps = maps_of(p.pid());
  EXPECT_EQ(maps.find("libgst"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("ovist-media.so"), std::string::npos);
  EXPECT_EQ(p.out().find("GStreamer"), std::string::npos) << p.out();
  stop(p);
}

TEST(MediaModule, RunOnAHeadlessMachineLoadsTheSystemRuntimeThroughTheModule) {
  TempDir tmp;
  const fs::path data = tmp.path() / "D";
  RecorderProcess p({"--data-dir", data.string(), "run", "--port", "0"}, headless_env(tmp.path()));
  ASSERT_TRUE(p.wait_for_output(std::string(kListening))) << p.out() << p.err();
  const std::string out = p.out();
  // Both lines come from inside the module and reach the program's logger.
  EXPECT_NE(out.find("INFO ovist_recorder::media::gst: GStreamer runtime loaded source=System version=1."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("INFO ovist_recorder::media::gst: encoders probed hardware=false"), std::string::npos) << out;
  EXPECT_NE(out.find("cpu_encoder=x264enc"), std::string::npos) << out;
  EXPECT_EQ(out.find("plugins are missing"), std::string::npos) << out;
  EXPECT_NE(out.find("ovist-recorder listening on http://127.0.0.1:"), std::string::npos) << out;

  const std::string maps = maps_of(p.pid());
  EXPECT_NE(maps.find((bin_dir() / "ovist-media.so").string()), std::string::npos) << maps;
  EXPECT_NE(maps.find("libgstreamer-1.0.so.0"), std::string::npos);
  EXPECT_TRUE(fs::exists(data / "cache" / "gstreamer-registry-system.bin"));
  EXPECT_FALSE(fs::exists(data / "cache" / "gstreamer-registry-bundled.bin"));
  stop(p);
}

TEST(MediaModule, ARemovedPluginIsReportedAndTheBackendStillLoads) {
  TempDir tmp;
  const auto library = media::runtime::RuntimeProbe::from_process().system_library();
  ASSERT_TRUE(library);
  // The system's plug-ins without `level`, through the user's plug-in path that a system runtime keeps.
  const fs::path plugins = tmp.path() / "plugins";
  fs::create_directories(plugins);
  for (const auto& entry : fs::directory_iterator(library->parent_path() / "gstreamer-1.0")) {
    if (entry.path().filename() == "libgstlevel.so") continue;
    fs::create_symlink(entry.path(), plugins / entry.path().filename());
  }
  RecorderProcess p({"--data-dir", (tmp.path() / "D").string(), "run", "--port", "0"},
                    headless_env(tmp.path(), {"GST_PLUGIN_SYSTEM_PATH_1_0=" + plugins.string()}));
  ASSERT_TRUE(p.wait_for_output(std::string(kListening))) << p.out() << p.err();
  const std::string out = p.out();
  EXPECT_NE(out.find("ERROR ovist_recorder::media::gst: GStreamer plugins are missing; capture and media jobs that "
                     "need them will fail source=System version=1."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" missing=level\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("GStreamer runtime loaded"), std::string::npos);
  stop(p);
}

TEST(MediaModule, TheModuleTakesTheRuntimeAndLoggingFromTheProgram) {
  const std::string module = (bin_dir() / "ovist-media.so").string();
  const std::string program = (bin_dir() / "ovist-recorder").string();
  // The process logger: one definition, the program's; the module only refers to it.
  constexpr std::string_view kLogger = "_ZN13ovist_runtime3log6globalEv";
  const std::string module_symbols = command_output("nm -D '" + module + "'");
  ASSERT_NE(module_symbols.find("ovist_media_module"), std::string::npos) << "nm is needed";
  EXPECT_NE(module_symbols.find(fmt::format("U {}", kLogger)), std::string::npos);
  // Inline templates may be instantiated in both (weak, the program's wins); nothing else is.
  EXPECT_EQ(command_output("nm -D --defined-only '" + module + "' | grep -c ' [TDBR] _ZN13ovist_runtime'"), "0\n");
  EXPECT_NE(command_output("nm -D --defined-only '" + program + "'").find(fmt::format("T {}", kLogger)),
            std::string::npos);
  // The program links no GStreamer library of its own.
  EXPECT_EQ(command_output("readelf -d '" + program + "' | grep -c 'NEEDED.*libgst'"), "0\n");
}

}  // namespace
}  // namespace ovist_recorder::testing
