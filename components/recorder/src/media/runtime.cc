// Choosing the GStreamer runtime, pointing the process environment at it, and opening the media
// module. Nothing here calls GStreamer: the module does, once it is open.
#include "recorder/media/runtime.h"

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "recorder/media/gst/module.h"

namespace ovist_recorder::media::runtime {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing path or an unreadable folder count as "no file" instead
// of throwing. Symbolic links are followed.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The dynamic loader's own search (LD_LIBRARY_PATH, the loader cache, the default folders),
// never PATH. A library it finds stays loaded: the runtime uses it next anyway.
std::optional<fs::path> loader_finds_gstreamer() {
  void* handle = ::dlopen(std::string(kGstreamerLibrary).c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
      map->l_name[0] == '\0') {
    // The library did load, but its path is unknown, so the bare name stands in. Its parent path
    // is empty, which leaves PreparedRuntime.root empty; environment_changes does not read the
    // root of a system runtime.
    return fs::path(kGstreamerLibrary);
  }
  return fs::path(map->l_name);
}

}  // namespace

// The text also ends up in the registry file name built by environment_changes, so a changed word
// here means a new registry file.
std::string_view source_name(MediaRuntimeSource source) {
  return source == MediaRuntimeSource::bundled ? "bundled" : "system";
}

MediaRuntimeError MediaRuntimeError::no_runtime(const fs::path& bundled_folder) {
  return {Kind::no_runtime,
          fmt::format("no GStreamer runtime: {} is missing and no system install was found ({} on the library "
                      "search path); reinstall Halvane",
                      bundled_folder.string(), kGstreamerLibrary)};
}

MediaRuntimeError MediaRuntimeError::executable_not_found(const std::error_code& ec) {
  return {Kind::executable_not_found, fmt::format("couldn't locate the recorder executable: {}", ec.message())};
}

MediaRuntimeError MediaRuntimeError::registry_folder(const fs::path& folder, const std::error_code& ec) {
  return {Kind::registry_folder,
          fmt::format("couldn't create the GStreamer registry directory {}: {}", folder.string(), ec.message())};
}

MediaRuntimeError MediaRuntimeError::environment_not_applied(std::string_view system_text) {
  return {Kind::environment_not_applied,
          fmt::format("couldn't point the process at the GStreamer runtime: {}", system_text)};
}

// Wraps both lookups as callables, so that choose can be given other ones. Reading /proc/self/exe
// yields the real program file even when it was started through a symbolic link.
RuntimeProbe RuntimeProbe::from_process() {
  return RuntimeProbe{
      .program_folder = []() -> std::expected<fs::path, std::error_code> {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected(ec);
        return exe.parent_path();
      },
      .system_library = loader_finds_gstreamer,
  };
}

// The preference decides which source is tried first, not which is allowed. Preferring bundled
// without a bundled copy uses the system library, and preferring system without one falls back to
// the bundled copy. The system lookup runs only when its answer matters, because it loads the
// library it finds.
std::expected<PreparedRuntime, MediaRuntimeError> choose(MediaRuntimeSource preferred, const RuntimeProbe& probe) {
  auto program = probe.program_folder();
  if (!program) return std::unexpected(MediaRuntimeError::executable_not_found(program.error()));
  const fs::path bundled = *program / kBundledFolder;
  // One library stands for the whole bundle here. A bundle that lacks one of the others is noticed
  // later, in open_module.
  const bool has_bundled = is_file(bundled / "lib" / kGstreamerLibrary);
  if (has_bundled && preferred == MediaRuntimeSource::bundled) {
    return PreparedRuntime{.source = MediaRuntimeSource::bundled, .root = bundled};
  }
  if (const auto library = probe.system_library()) {
    return PreparedRuntime{.source = MediaRuntimeSource::system, .root = library->parent_path()};
  }
  if (has_bundled) return PreparedRuntime{.source = MediaRuntimeSource::bundled, .root = bundled};
  return std::unexpected(MediaRuntimeError::no_runtime(bundled));
}

std::vector<EnvironmentChange> environment_changes(const PreparedRuntime& runtime, const fs::path& registry_folder) {
  // Each source has its own registry file, such as gstreamer-registry-bundled.bin, so the plug-ins
  // cached for one runtime are not offered to the other.
  const auto registry = registry_folder / fmt::format("gstreamer-registry-{}.bin", source_name(runtime.source));
  std::vector<EnvironmentChange> changes{
      {"GST_REGISTRY_1_0", registry.string()},
      {"GST_REGISTRY", std::nullopt},
  };
  // A system runtime keeps the plug-in variables it inherited; a bundled one has to replace them,
  // or plug-ins from another install could be loaded into it.
  if (runtime.source == MediaRuntimeSource::bundled) {
    const auto plugins = (runtime.root / "lib" / "gstreamer-1.0").string();
    const auto scanner = (runtime.root / "libexec" / "gstreamer-1.0" / "gst-plugin-scanner").string();
    changes.push_back({"GST_PLUGIN_SYSTEM_PATH_1_0", plugins});
    changes.push_back({"GST_PLUGIN_PATH", plugins});
    // GStreamer looks at the versioned name before the plain one, so an inherited value would hide
    // the path set just above.
    changes.push_back({"GST_PLUGIN_PATH_1_0", std::nullopt});
    changes.push_back({"GST_PLUGIN_SCANNER_1_0", scanner});
    changes.push_back({"GST_PLUGIN_SCANNER", std::nullopt});
  }
  return changes;
}

// A change without a value removes the variable. The first failure ends the loop, and the changes
// made before it stay in place. GStreamer reads these variables when it starts, so this has to run
// before that, and before other threads read the environment, since setenv is not synchronized
// with getenv.
std::expected<void, MediaRuntimeError> apply(const std::vector<EnvironmentChange>& changes) {
  for (const auto& change : changes) {
    if (!change.value) {
      (void)::unsetenv(change.name.c_str());
      continue;
    }
    if (::setenv(change.name.c_str(), change.value->c_str(), 1) != 0) {
      // Saved at once, because later calls may overwrite errno.
      const int error = errno;
      return std::unexpected(
          MediaRuntimeError::environment_not_applied(std::error_code(error, std::generic_category()).message()));
    }
  }
  return {};
}

// The environment is changed last: if no runtime is found or the registry folder cannot be
// created, the process variables are still as they were.
std::expected<PreparedRuntime, MediaRuntimeError> prepare(MediaRuntimeSource preferred, const fs::path& data_dir,
                                                          const RuntimeProbe& probe) {
  auto chosen = choose(preferred, probe);
  if (!chosen) return chosen;
  const fs::path registry_folder = data_dir / "cache";
  std::error_code ec;
  fs::create_directories(registry_folder, ec);
  if (ec) return std::unexpected(MediaRuntimeError::registry_folder(registry_folder, ec));
  if (auto applied = apply(environment_changes(*chosen, registry_folder)); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  return chosen;
}

std::expected<PreparedRuntime, MediaRuntimeError> prepare(MediaRuntimeSource preferred, const fs::path& data_dir) {
  return prepare(preferred, data_dir, RuntimeProbe::from_process());
}

// The order matters: GLib comes before GObject and GIO, and those before the GStreamer libraries,
// so each library finds its dependencies already loaded from the bundle.
std::span<const std::string_view> bundled_libraries() {
  static constexpr std::array<std::string_view, 7> kLibraries{
      "libglib-2.0.so.0",      "libgobject-2.0.so.0",  "libgio-2.0.so.0",     "libgstreamer-1.0.so.0",
      "libgstbase-1.0.so.0",   "libgstvideo-1.0.so.0", "libgstapp-1.0.so.0",
  };
  return kLibraries;
}

std::expected<const gst::ModuleApi*, std::string> open_module(const PreparedRuntime& runtime,
                                                              const fs::path& program_folder) {
  const auto loader_error = [](const fs::path& file) {
    // dlerror returns the latest failure and clears it, so this must be called right after the
    // call that failed, and only once.
    const char* text = ::dlerror();
    return fmt::format("cannot load {}: {}", file.string(), text != nullptr ? text : "unknown error");
  };
  if (runtime.source == MediaRuntimeSource::bundled) {
    for (const auto name : bundled_libraries()) {
      const fs::path file = runtime.root / "lib" / name;
      // The handles are not kept, and the libraries stay loaded for the life of the process.
      // RTLD_GLOBAL lets the module opened below resolve its symbols against these copies.
      if (::dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) return std::unexpected(loader_error(file));
    }
  }
  const fs::path module = program_folder / kModuleFile;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(loader_error(module));
  using Entry = const gst::ModuleApi* (*)();
  auto* entry = reinterpret_cast<Entry>(::dlsym(handle, gst::kModuleEntry));
  if (entry == nullptr) return std::unexpected(loader_error(module));
  const gst::ModuleApi* api = entry();
  // Only the abi field is read before this check. The rest of the table has a known layout only
  // when the number matches, so nothing else may be used earlier.
  if (api == nullptr || api->abi != gst::kModuleAbi) {
    return std::unexpected(fmt::format("cannot load {}: it was built for another recorder", module.string()));
  }
  return api;
}

// Finds the program folder itself and then does the same as the overload above.
std::expected<const gst::ModuleApi*, std::string> open_module(const PreparedRuntime& runtime) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("couldn't locate the recorder executable: {}", ec.message()));
  return open_module(runtime, exe.parent_path());
}

}  // namespace ovist_recorder::media::runtime
