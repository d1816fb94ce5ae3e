// The deep-link plug-in: links of the application's scheme (halvane:) that a launch carries, this
// copy's own or a second copy's handed over, kept as the current link and announced to the pages
// as "deep-link://new-url"; and, for development builds, the scheme's registration with the
// desktop (a hidden menu entry that opens links, made the scheme's default with xdg-mime).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace ovist_desktop::plugins {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The link of a launch: its arguments are exactly two, the program and a URL of `scheme`.
std::optional<std::string> launch_link(const std::vector<std::string>& args, std::string_view scheme);

class DeepLinks {
 public:
  explicit DeepLinks(std::string scheme) : scheme_(std::move(scheme)) {}
  // A launch's arguments: when they carry a link it becomes the current one, and the result is
  // the event's payload (a JSON list of the one URL) to send to the pages. Any thread.
  std::optional<std::string> take(const std::vector<std::string>& args);
  std::optional<std::string> current() const;
  // `name` is the command after "plugin:deep-link|": get_current answers the current link as a
  // list of one URL, or null.
  void handle(std::string_view name, const framework::Call& call, framework::Reply reply) const;

 private:
  std::string scheme_;
  mutable std::mutex lock_;
  std::optional<std::string> current_;
};

// Where a registration writes, and the tool it runs; from the environment unless a test gives
// its own.
struct Registration {
  std::filesystem::path applications;  // $XDG_DATA_HOME/applications, else ~/.local/share/applications
  std::string entry = "halvane-development.desktop";
  std::filesystem::path xdg_mime = "xdg-mime";  // looked up on PATH when it has no slash
  std::chrono::milliseconds limit{10000};       // for xdg-mime to finish
  static Registration from_environment();
};

// Makes `program` the desktop's handler of `scheme`: writes the hidden entry (Exec the program
// with %u, MimeType x-scheme-handler/{scheme}) and runs `xdg-mime default` for it. Blocking, at
// most `limit`. The failure's text otherwise.
std::expected<void, std::string> register_scheme(const Registration& r, const std::filesystem::path& program, std::string_view scheme);

}  // namespace ovist_desktop::plugins
