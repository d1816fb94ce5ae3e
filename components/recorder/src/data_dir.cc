// The default data directory, from the XDG base directories.
#include "recorder/data_dir.h"

namespace ovist_recorder::data_dir {
namespace {

constexpr const char* kProductFolder = "Halvane";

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
  if (auto home = absolute_from(env, "HOME")) return *home / ".local" / "share" / kProductFolder;
  return std::nullopt;
}

}  // namespace ovist_recorder::data_dir
