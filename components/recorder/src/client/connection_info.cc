// The `token` command's output: five labelled lines, or one indented JSON object.
#include "recorder/client/connection_info.h"

#include <fmt/format.h>

#include <string_view>

#include "protocol/json.h"
#include "recorder/config/daemon_config.h"
#include "recorder/config/runtime_file.h"
#include "recorder/config/token.h"
#include "protocol/text/utf8.h"

namespace ovist_recorder::client {
namespace {

namespace json = ovist_protocol::json;

// Members in the sorted order the output promises.
struct ConnectionInfo {
  // Keeps the path's bytes as they are. print_connection_info fills this struct only after finding
  // them valid UTF-8.
  std::string data_dir;
  std::string http_url;
  bool running = false;
  std::string token;
  std::string ws_url;

  static constexpr std::string_view kJsonName = "ConnectionInfo";
  // Pairs each JSON key with the member it is read from. The keys are what readers of the output
  // see, so a C++ member can be renamed here without changing the JSON.
  static constexpr auto fields() {
    using S = ConnectionInfo;
    return json::fields(json::field("dataDir", &S::data_dir), json::field("httpUrl", &S::http_url),
                        json::field("running", &S::running), json::field("token", &S::token),
                        json::field("wsUrl", &S::ws_url));
  }
};

}  // namespace

std::expected<void, std::string> print_connection_info(const std::filesystem::path& data_dir, bool json,
                                                       std::ostream& out) {
  auto token = token::read_or_create(data_dir / "token");
  if (!token) return std::unexpected(fmt::format("cannot read token: {}", token.error().message));

  const auto info = runtime_info::read(data_dir / "daemon.json");
  // Running means no more than that daemon.json could be read; no connection is tried. Any failure
  // to read it gives false and the default port, so the URLs are filled in either way.
  const bool running = info.has_value();
  const std::uint16_t port = running ? info->port : config::kDefaultPort;
  const std::string http_url = fmt::format("http://127.0.0.1:{}", port);
  const std::string ws_url = fmt::format("ws://127.0.0.1:{}/v1/ws", port);
  const std::string& dir = data_dir.native();

  if (json) {
    // A path is raw bytes, while JSON text must be valid Unicode. This branch refuses such a path
    // before anything reaches out; the plain text below prints a lossy form instead.
    if (!ovist_protocol::text::valid_utf8(dir)) {
      return std::unexpected(fmt::format("the data directory {} is not valid UTF-8 and cannot be written as JSON",
                                         ovist_protocol::text::lossy_utf8(dir)));
    }
    const ConnectionInfo details{dir, http_url, running, *token, ws_url};
    // The bool parameter json does not hide the namespace here, because a name before :: is looked
    // up only among namespaces, types and templates.
    out << json::to_json_pretty(details) << '\n';
  } else {
    out << fmt::format("http     {}\nws       {}\ntoken    {}\nrunning  {}\ndata     {}\n", http_url, ws_url, *token,
                       running ? "yes" : "no", ovist_protocol::text::lossy_utf8(dir));
  }
  out.flush();
  return {};
}

}  // namespace ovist_recorder::client
