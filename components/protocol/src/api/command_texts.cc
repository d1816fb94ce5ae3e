/*
 * Refuses commands whose paths or URLs hold a NUL character, which would cut the text short
 * wherever it is handled as a C string. The command's alternative picks the fields to check, and
 * the first bad one ends the check with a message naming that member. In frame.cc, refusal_of
 * answers such a message as a bad_request.
 */
#include "protocol/api/command_texts.h"

#include <fmt/format.h>

namespace ovist_protocol::api {

namespace {

using Check = std::expected<void, std::string>;

Check check_storage(std::string_view scope, const settings::StorageSettings& storage) {
  if (auto r = check_path_text(fmt::format("{}.libraryDir", scope), storage.library_dir); !r) return r;
  // volumes is optional, and an absent list passes. A bad second entry is reported as
  // settings.storage.volumes[1].path.
  if (storage.volumes)
    for (std::size_t i = 0; i < storage.volumes->size(); ++i)
      if (auto r = check_path_text(fmt::format("{}.volumes[{}].path", scope, i), (*storage.volumes)[i].path); !r)
        return r;
  return {};
}

}  // namespace

Check check_path_text(std::string_view member, std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return {};
  return std::unexpected(fmt::format("{} must not contain a NUL character", member));
}

Check check_path_texts(const Command& command) {
  if (const auto* c = command.get<commands::UpdateSettings>()) return check_storage("settings.storage", c->settings.storage);
  if (const auto* c = command.get<commands::UpdatePcSettings>()) return check_storage("settings.disk", c->settings.disk);
  if (const auto* c = command.get<commands::AddGame>()) return check_path_text("exePath", c->exe_path);
  if (const auto* c = command.get<commands::LinkCloud>()) return check_path_text("url", c->url);
  if (const auto* c = command.get<commands::ServePlayback>()) {
    for (std::size_t i = 0; i < c->stun_urls.size(); ++i)
      if (auto r = check_path_text(fmt::format("stunUrls[{}]", i), c->stun_urls[i]); !r) return r;
  }
  // A command of another kind has no text checked here and passes.
  return {};
}

}  // namespace ovist_protocol::api
