#include "recorder/installed/names.h"

#include <array>

#include "input/pe/version_info.h"
#include "recorder/installed/text.h"

namespace ovist_recorder::installed {
namespace {

constexpr std::array<std::string_view, 12> kGenericNames = {
    "unity",          "unity player",      "godot engine",           "microsoft windows operating system",
    "ue4game",        "ue5game",           "unrealgame",             "unreal engine",
    "java platform se binary", "openjdk platform binary", "electron", "nw.js"};

}  // namespace

ExeVersionInfo exe_version_info(const std::filesystem::path& exe) {
  auto got = ovist_input::pe::read_version_strings(exe);
  return ExeVersionInfo{std::move(got.product_name), std::move(got.file_description)};
}

std::string strip_marks(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t.compare(i, 2, "\xC2\xA9") == 0 || t.compare(i, 2, "\xC2\xAE") == 0) {
      ++i;
      continue;
    }
    if (t.compare(i, 3, "\xE2\x84\xA2") == 0) {
      i += 2;
      continue;
    }
    out.push_back(t[i]);
  }
  return out;
}

std::string exe_display_name(const ExeVersionInfo& info, const std::filesystem::path& exe) {
  for (const auto* value : {&info.product_name, &info.file_description}) {
    if (!*value) continue;
    std::string name = text::trim(strip_marks(**value));
    if (name.empty()) continue;
    const std::string lowered = text::lower(name);
    bool generic = false;
    for (auto g : kGenericNames) generic = generic || lowered == g;
    if (!generic) return name;
  }
  if (!exe.has_filename()) return {};
  return text::path_text(exe.stem());
}

}  // namespace ovist_recorder::installed
