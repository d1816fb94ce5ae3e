// The GStreamer runtime choice over a fixture program folder, the environment changes for each
// runtime, and the preparation's effects and failures.
#include "recorder/media/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "temp_dir.h"

namespace ovist_recorder::media::runtime {
namespace {

namespace fs = std::filesystem;
using ovist_recorder::testing::TempDir;

// The parent folders come first because an ofstream creates a file but no folder.
// `create_directories` throws when it cannot make one, so a broken fixture fails here and not
// later in `choose`.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// A program folder, with or without a bundled runtime beside it, and a loader that does or does
// not find a system GStreamer.
struct Fixture {
  TempDir dir;
  // Counts the calls of the probe's `system_library`, so a test can tell "the loader was not
  // asked" from "the loader found nothing".
  int system_asked = 0;
  fs::path program() const { return dir.path() / "bin"; }
  fs::path bundled() const { return program() / "gstreamer"; }

  // Makes the program folder but not the bundled one: a test adds that itself by touching files
  // below `bundled()`. Both lambdas hold `this`, so the fixture must outlive the probe and stay at
  // the same address while the probe is in use.
  RuntimeProbe probe(bool system) {
    fs::create_directories(program());
    return RuntimeProbe{
        .program_folder = [this]() -> std::expected<fs::path, std::error_code> { return program(); },
        .system_library = [this, system]() -> std::optional<fs::path> {
          ++system_asked;
          if (!system) return std::nullopt;
          return fs::path("/usr/lib/x86_64-linux-gnu/libgstreamer-1.0.so.0");
        },
    };
  }
};

// Each row gets its own Fixture, so a bundled folder made for one row cannot be found by the next.
TEST(MediaRuntimeChoice, TheBundledFolderBesideTheProgramAndTheSystemLoaderDecideWithThePreference) {
  struct Case {
    const char* name;
    bool bundled;
    bool system;
    MediaRuntimeSource preferred;
    // An empty value stands for the `no_runtime` error and switches the loop below to its failure
    // checks.
    std::optional<MediaRuntimeSource> chosen;  // nothing: no runtime
  };
  // The eight rows are the full product of bundled, system and preference. The preference decides
  // when both runtimes exist; a lone runtime wins even against the preference, as in "only
  // bundled, system preferred"; with neither, the result is an error.
  const Case cases[] = {
      {"both, bundled preferred", true, true, MediaRuntimeSource::bundled, MediaRuntimeSource::bundled},
      {"both, system preferred", true, true, MediaRuntimeSource::system, MediaRuntimeSource::system},
      {"only bundled, system preferred", true, false, MediaRuntimeSource::system, MediaRuntimeSource::bundled},
      {"only bundled, bundled preferred", true, false, MediaRuntimeSource::bundled, MediaRuntimeSource::bundled},
      {"only system, bundled preferred", false, true, MediaRuntimeSource::bundled, MediaRuntimeSource::system},
      {"only system, system preferred", false, true, MediaRuntimeSource::system, MediaRuntimeSource::system},
      {"none, bundled preferred", false, false, MediaRuntimeSource::bundled, std::nullopt},
      {"none, system preferred", false, false, MediaRuntimeSource::system, std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto probe = f.probe(c.system);
    // The one file `lib/libgstreamer-1.0.so.0` is enough to make the folder count as a bundled
    // runtime; its content, a single "x", is not looked at when choosing.
    if (c.bundled) touch(f.bundled() / "lib" / "libgstreamer-1.0.so.0");
    const auto got = choose(c.preferred, probe);
    if (!c.chosen) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind, MediaRuntimeError::Kind::no_runtime);
      // The text names both places that were searched and is the same for either preference, so
      // both "none" rows share this expectation.
      EXPECT_EQ(got.error().text, "no GStreamer runtime: " + f.bundled().string() +
                                      " is missing and no system install was found (libgstreamer-1.0.so.0 on the "
                                      "library search path); reinstall Halvane")
          << c.name;
      // A failed result holds no value, so the row must end before `got->source` is read below.
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().text;
    EXPECT_EQ(got->source, *c.chosen) << c.name;
    // The root means something different for each source: the bundled folder itself, or the folder
    // that contains the system library. `/usr/lib/x86_64-linux-gnu/libgstreamer-1.0.so.0`
    // therefore gives `/usr/lib/x86_64-linux-gnu`.
    EXPECT_EQ(got->root, *c.chosen == MediaRuntimeSource::bundled ? f.bundled() : fs::path("/usr/lib/x86_64-linux-gnu"))
        << c.name;
  }
}

TEST(MediaRuntimeChoice, AFolderWithoutTheLibraryIsNoRuntimeAndAPreferredBundledOneSkipsTheLoader) {
  Fixture empty;
  auto probe = empty.probe(false);
  // The folder alone, or its plug-ins without the core library, is not a runtime.
  fs::create_directories(empty.bundled() / "lib" / "gstreamer-1.0");
  // The right file name at the wrong level: directly in `gstreamer`, not in its `lib` folder.
  touch(empty.bundled() / "libgstreamer-1.0.so.0");
  const auto none = choose(MediaRuntimeSource::bundled, probe);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, MediaRuntimeError::Kind::no_runtime);

  Fixture bundled;
  // This loader would find a system library, so a count of zero can come only from `choose` not
  // asking it.
  auto counted = bundled.probe(true);
  touch(bundled.bundled() / "lib" / "libgstreamer-1.0.so.0");
  ASSERT_TRUE(choose(MediaRuntimeSource::bundled, counted));
  EXPECT_EQ(bundled.system_asked, 0);
}

// The error code's own message becomes the end of the text. The failure is reported although a
// system runtime might still be found without the program folder.
TEST(MediaRuntimeChoice, AnUnknownProgramFolderFails) {
  const RuntimeProbe probe{
      .program_folder = []() -> std::expected<fs::path, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
      },
      .system_library = []() -> std::optional<fs::path> { return std::nullopt; },
  };
  const auto got = choose(MediaRuntimeSource::bundled, probe);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "couldn't locate the recorder executable: No such file or directory");
}

// Runs against the real loader of the machine, so it passes only where GStreamer's core library is
// installed on the library search path.
TEST(MediaRuntimeChoice, TheProcessLoaderFindsDebiansGStreamer) {
  const auto found = RuntimeProbe::from_process().system_library();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename(), "libgstreamer-1.0.so.0");
  EXPECT_TRUE(fs::exists(*found)) << found->string();
}

// A change with no value removes the variable. The vectors are compared whole, so the order of the
// changes counts as well as their content.
TEST(MediaRuntimeEnvironment, BundledGetsSevenChangesAndSystemTwo) {
  const fs::path cache = "/data/cache";
  const PreparedRuntime bundled{.source = MediaRuntimeSource::bundled, .root = "/opt/halvane/gstreamer"};
  // The registry file carries the source in its name, which keeps the plug-in caches of the two
  // runtimes apart. The plug-in paths and the scanner all point below the bundled root, and the
  // variants that could lead elsewhere are removed.
  const std::vector<EnvironmentChange> seven{
      {"GST_REGISTRY_1_0", "/data/cache/gstreamer-registry-bundled.bin"},
      {"GST_REGISTRY", std::nullopt},
      {"GST_PLUGIN_SYSTEM_PATH_1_0", "/opt/halvane/gstreamer/lib/gstreamer-1.0"},
      {"GST_PLUGIN_PATH", "/opt/halvane/gstreamer/lib/gstreamer-1.0"},
      {"GST_PLUGIN_PATH_1_0", std::nullopt},
      {"GST_PLUGIN_SCANNER_1_0", "/opt/halvane/gstreamer/libexec/gstreamer-1.0/gst-plugin-scanner"},
      {"GST_PLUGIN_SCANNER", std::nullopt},
  };
  EXPECT_EQ(environment_changes(bundled, cache), seven);

  const PreparedRuntime system{.source = MediaRuntimeSource::system, .root = "/usr/lib/x86_64-linux-gnu"};
  // A system runtime leaves the plug-in path and scanner variables alone, so what the user set
  // there still applies.
  const std::vector<EnvironmentChange> two{
      {"GST_REGISTRY_1_0", "/data/cache/gstreamer-registry-system.bin"},
      {"GST_REGISTRY", std::nullopt},
  };
  EXPECT_EQ(environment_changes(system, cache), two);
}

TEST(MediaRuntimePrepare, CreatesTheRegistryFolderAndAppliesTheChanges) {
  Fixture f;
  auto probe = f.probe(false);
  touch(f.bundled() / "lib" / "libgstreamer-1.0.so.0");
  ::setenv("GST_REGISTRY", "/elsewhere/registry.bin", 1);
  ::setenv("GST_PLUGIN_SCANNER", "/elsewhere/scanner", 1);
  ::setenv("GST_PLUGIN_PATH_1_0", "/elsewhere/plugins", 1);
  const fs::path data = f.dir.path() / "data";

  // System is preferred but this probe finds none, so the bundled runtime is prepared and its
  // seven changes are applied, which the checks below rely on.
  const auto got = prepare(MediaRuntimeSource::system, data, probe);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->source, MediaRuntimeSource::bundled);
  EXPECT_TRUE(fs::is_directory(data / "cache"));
  EXPECT_STREQ(std::getenv("GST_REGISTRY_1_0"), (data / "cache" / "gstreamer-registry-bundled.bin").c_str());
  EXPECT_STREQ(std::getenv("GST_PLUGIN_PATH"), (f.bundled() / "lib" / "gstreamer-1.0").c_str());
  // These three were set above to foreign paths; they must be gone, not merely overruled by the
  // new variables.
  EXPECT_EQ(std::getenv("GST_REGISTRY"), nullptr);
  EXPECT_EQ(std::getenv("GST_PLUGIN_SCANNER"), nullptr);
  EXPECT_EQ(std::getenv("GST_PLUGIN_PATH_1_0"), nullptr);
}

TEST(MediaRuntimePrepare, ARegistryFolderThatCannotBeMadeFailsBeforeTheEnvironmentChanges) {
  Fixture f;
  auto probe = f.probe(true);
  const fs::path data = f.dir.path() / "data";
  touch(data);  // a file where the data directory should be
  ::setenv("GST_REGISTRY", "/kept", 1);
  // `data` is a regular file, so making `data/cache` fails with "Not a directory".
  const auto got = prepare(MediaRuntimeSource::system, data, probe);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, MediaRuntimeError::Kind::registry_folder);
  EXPECT_EQ(got.error().text,
            "couldn't create the GStreamer registry directory " + (data / "cache").string() + ": Not a directory");
  // Both runtimes remove `GST_REGISTRY`, so the surviving value shows that the folder is made
  // before the first change is applied.
  EXPECT_STREQ(std::getenv("GST_REGISTRY"), "/kept");
}

TEST(MediaRuntimePrepare, ASetThatFailsStopsWithItsTextAndAFailedRemovalIsIgnored) {
  const std::vector<EnvironmentChange> changes{
      {"HALVANE_TEST_REMOVE=", std::nullopt},  // unsetenv refuses a name with '='
      {"HALVANE_TEST_SET", "1"},
      {"HALVANE_TEST_BAD=NAME", "2"},
      {"HALVANE_TEST_AFTER", "3"},
  };
  // The changes run in order: the refused removal is passed over, `HALVANE_TEST_SET` is set, and
  // `setenv` rejects the name containing '=' with "Invalid argument", which ends the run before
  // `HALVANE_TEST_AFTER`. Changes already made are not taken back.
  const auto got = apply(changes);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "couldn't point the process at the GStreamer runtime: Invalid argument");
  EXPECT_STREQ(std::getenv("HALVANE_TEST_SET"), "1");
  EXPECT_EQ(std::getenv("HALVANE_TEST_AFTER"), nullptr);
}

}  // namespace
}  // namespace ovist_recorder::media::runtime
