// The media framework's runtime: which GStreamer installation the recorder uses, the process
// environment that points GStreamer at it, and the late-loaded media module that holds every
// caller of GStreamer. The entry point prepares once while the process is single-threaded; the
// run command opens the module afterwards, on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ovist_recorder::media::gst {
struct ModuleApi;
}

namespace ovist_recorder::media::runtime {

// Which GStreamer installation to prefer: the one shipped beside the program or the system's.
enum class MediaRuntimeSource { bundled, system };

// "bundled" or "system".
std::string_view source_name(MediaRuntimeSource source);

struct PreparedRuntime {
  MediaRuntimeSource source = MediaRuntimeSource::bundled;
  // The bundled runtime's folder, or the folder of the system's GStreamer library.
  std::filesystem::path root;
  bool operator==(const PreparedRuntime&) const = default;
};

struct MediaRuntimeError {
  enum class Kind { no_runtime, executable_not_found, registry_folder, environment_not_applied };
  Kind kind = Kind::no_runtime;
  std::string text;

  // "no GStreamer runtime: {folder} is missing and no system install was found (...); reinstall Halvane"
  static MediaRuntimeError no_runtime(const std::filesystem::path& bundled_folder);
  static MediaRuntimeError executable_not_found(const std::error_code& ec);
  static MediaRuntimeError registry_folder(const std::filesystem::path& folder, const std::error_code& ec);
  static MediaRuntimeError environment_not_applied(std::string_view system_text);
  bool operator==(const MediaRuntimeError&) const = default;
};

// The folder beside the program that holds a bundled runtime, and the library that marks one
// (under its `lib`) or that the dynamic loader finds for a system runtime.
inline constexpr std::string_view kBundledFolder = "gstreamer";
inline constexpr std::string_view kGstreamerLibrary = "libgstreamer-1.0.so.0";

// What the choice looks at. `system_library` asks the dynamic loader (never PATH) for
// libgstreamer-1.0.so.0 and gives the file it loaded, or nothing.
struct RuntimeProbe {
  std::function<std::expected<std::filesystem::path, std::error_code>()> program_folder;
  std::function<std::optional<std::filesystem::path>()> system_library;

  // The folder of /proc/self/exe and the process's dynamic loader.
  static RuntimeProbe from_process();
};

// Bundled counts when `<program folder>/gstreamer/lib/libgstreamer-1.0.so.0` exists; with both,
// the preference decides; with one, that one; with none, `no_runtime` naming the bundled folder.
// The system library is only looked for when the outcome depends on it.
std::expected<PreparedRuntime, MediaRuntimeError> choose(MediaRuntimeSource preferred, const RuntimeProbe& probe);

// Set {name, value} or, without a value, remove {name}.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const EnvironmentChange&) const = default;
};

// The changes for a runtime, in order: the registry file `gstreamer-registry-{source}.bin` in
// `registry_folder`, and for a bundled runtime its plug-in folder and scanner. A system runtime
// keeps the user's plug-in variables.
std::vector<EnvironmentChange> environment_changes(const PreparedRuntime& runtime,
                                                   const std::filesystem::path& registry_folder);

// Applies the changes in order with setenv/unsetenv: a set that fails stops with
// `environment_not_applied`; a failed removal is ignored. Process-wide: single-threaded callers only.
std::expected<void, MediaRuntimeError> apply(const std::vector<EnvironmentChange>& changes);

// Chooses the runtime, creates `<data_dir>/cache` and applies the environment. Runs before the
// asynchronous runtime or any other thread exists.
std::expected<PreparedRuntime, MediaRuntimeError> prepare(MediaRuntimeSource preferred,
                                                          const std::filesystem::path& data_dir,
                                                          const RuntimeProbe& probe);
std::expected<PreparedRuntime, MediaRuntimeError> prepare(MediaRuntimeSource preferred,
                                                          const std::filesystem::path& data_dir);

// The media module's file beside the program.
inline constexpr std::string_view kModuleFile = "ovist-media.so";

// The seven GStreamer and GLib libraries a bundled runtime loads from its `lib` first, in
// dependency order.
std::span<const std::string_view> bundled_libraries();

// Opens the media module: for a bundled runtime first the seven libraries from `<root>/lib` by
// absolute path, then `<program folder>/ovist-media.so`. The module stays loaded for the life
// of the process. Blocking; fails with the loader's text.
std::expected<const gst::ModuleApi*, std::string> open_module(const PreparedRuntime& runtime,
                                                              const std::filesystem::path& program_folder);
std::expected<const gst::ModuleApi*, std::string> open_module(const PreparedRuntime& runtime);

}  // namespace ovist_recorder::media::runtime
