// The screen cast portal's grant in the library, and the shell's parent window.
#include "orchestrator/capture/screen_cast.h"

#include <algorithm>
#include <optional>

#include "protocol/text/utf8.h"
#include "runtime/files/private_file.h"
#include "runtime/log.h"
#include "orchestrator/capture/log_target.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace files = ovist_runtime::files;

// Gathers what a capture sends to the portal and stores what comes back. screen_cast_ask reads the
// grant from the library, then the shell's file on the blocking pool, and passes its text through
// parent_window_handle; a failed read leaves that field empty and the capture goes on.
// keep_screen_cast_grant writes under the same key, so its result is what the next ask reads.
constexpr files::PrivateFileRules kParentFileRules{.max_bytes = 512, .allowed_mode = 0700};

bool all_of(std::string_view text, bool (*pred)(char)) { return std::all_of(text.begin(), text.end(), pred); }

std::optional<std::string> read_parent_file(files::FileOps& ops, const std::filesystem::path& path) {
  auto bytes = files::read_private_file(ops, path, kParentFileRules);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// The prefix picks the rule and stays in the result: " x11:3a00007 " gives "x11:3a00007", while
// "x11:0x3a" gives an empty string because x is no hexadecimal digit.
std::string parent_window_handle(std::string_view text) {
  text = ovist_protocol::text::trim_white_space(text);
  if (text.starts_with("x11:")) {
    const auto xid = text.substr(4);
    const bool hex = all_of(xid, [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    // The check for empty is needed because all_of holds for an empty text, so a bare "x11:" would
    // pass.
    return !xid.empty() && xid.size() <= 16 && hex ? std::string(text) : std::string();
  }
  if (text.starts_with("wayland:")) {
    const auto handle = text.substr(8);
    // Bytes from 0x80 up fail whether char is signed or not: they are negative or above the limit.
    const bool printable = all_of(handle, [](char c) { return c > ' ' && c < 0x7f; });
    return !handle.empty() && handle.size() <= 255 && printable ? std::string(text) : std::string();
  }
  return {};
}

ovist_runtime::Task<ScreenCastAsk> screen_cast_ask(OrchestratorServices& services) {
  ScreenCastAsk ask;
  auto kept = co_await services.library.meta(std::string(kScreenCastGrantKey));
  if (!kept) {
    OVIST_LOG_WARN(kTarget, "cannot read the screen cast grant; the portal may ask again",
                   {"err", kept.error().message()});
  } else if (*kept) {
    ask.grant = std::move(**kept);
  }
  const auto path = services.config.data_dir / kParentWindowFile;
  std::optional<std::string> named;
  // Without a pool the window stays unnamed, so this task never blocks on the file.
  if (services.blocking && services.files) {
    auto read = services.blocking->spawn([ops = services.files, path] { return read_parent_file(*ops, path); });
    auto joined = co_await read.join();
    if (joined) named = std::move(*joined);
  }
  if (named) ask.parent_window = parent_window_handle(*named);
  co_return ask;
}

ovist_runtime::Task<void> keep_screen_cast_grant(OrchestratorServices& services, std::string sent, std::string returned) {
  // An unchanged grant, or none on both sides, needs no write.
  if (returned == sent) co_return;
  std::optional<std::string> value;
  // An empty string is stored as no value, so the next ask finds no grant.
  if (!returned.empty()) value = std::move(returned);
  const bool kept_one = value.has_value();
  auto stored = co_await services.library.set_meta(std::string(kScreenCastGrantKey), std::move(value));
  if (!stored) {
    OVIST_LOG_WARN(kTarget, "cannot keep the screen cast grant; the portal may ask again",
                   {"err", stored.error().message()});
    co_return;
  }
  OVIST_LOG_DEBUG(kTarget, kept_one ? "screen cast grant kept for the next capture" : "screen cast grant spent");
}

}  // namespace ovist_recorder::orchestrator::capture
