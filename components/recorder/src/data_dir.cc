// The default data directory, from the XDG base directories, and the entries kept in it.
#include "recorder/data_dir.h"

namespace ovist_recorder::data_dir {
namespace {

// Works out where the recorder keeps its data and names the entries inside that directory. The
// environment is read through the lookup passed in, and a variable counts only if it holds an
// absolute path. The path functions only join names: they neither touch the disk nor create
// anything.
constexpr const char* kProductFolder = "Halvane";

// An unset, empty or relative value gives none; a relative one would make the data directory
// depend on the working directory.
std::optional<std::filesystem::path> absolute_from(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> default_data_dir(const EnvLookup& env) {
  if (auto data_home = absolute_from(env, "XDG_DATA_HOME")) return *data_home / kProductFolder;
  // Reached when XDG_DATA_HOME is unusable: a HOME of /home/u gives the product folder under
  // /home/u/.local/share.
  if (auto home = absolute_from(env, "HOME")) return *home / ".local" / "share" / kProductFolder;
  return std::nullopt;
}

std::filesystem::path token_path(const std::filesystem::path& data_dir) { return data_dir / "token"; }
std::filesystem::path runtime_file_path(const std::filesystem::path& data_dir) {
  return data_dir / "daemon.json";
}
std::filesystem::path library_path(const std::filesystem::path& data_dir) {
  return data_dir / "library.sqlite3";
}
std::filesystem::path audio_tests_dir(const std::filesystem::path& data_dir) {
  return data_dir / "audio-tests";
}
std::filesystem::path program_icons_dir(const std::filesystem::path& data_dir) {
  return data_dir / "program-icons";
}
std::filesystem::path installed_icons_dir(const std::filesystem::path& data_dir) {
  return data_dir / "installed-icons";
}

}  // namespace ovist_recorder::data_dir
