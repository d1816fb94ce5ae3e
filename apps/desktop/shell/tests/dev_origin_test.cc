// A development page in a real web view, with the application framework's windows as halvane
// builds them: the page comes from a development server (a plain HTTP server of the test on
// 127.0.0.1) while that server's check passes. Something the page loads from there once the
// check fails (a script, a fetch) is refused as its load starts: from then on the page gets
// nothing through the bridge, the recorder's token included, and the window shows the built-in
// copy instead.
#include <gtest/gtest.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "protocol/json.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop::framework {
namespace {

using testing::TempDir;

[[maybe_unused]] const bool kScreen = setenv("HALVANE_SCREEN", "1280x720x24", 0) == 0;

// Serves fixed bodies by path (the query left out), one connection at a time, on a thread of its
// own, and notes each path asked for.
class PageServer {
 public:
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> asked() {
    std::lock_guard guard(lock_);
    return asked_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string head;
      char buf[2048];
      ssize_t n;
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && (n = ::recv(c, buf, sizeof buf, 0)) > 0) head.append(buf, static_cast<std::size_t>(n));
      const auto first = head.find(' '), second = head.find(' ', first + 1);
      std::string path = first == std::string::npos || second == std::string::npos ? "" : head.substr(first + 1, second - first - 1);
      path = path.substr(0, path.find('?'));
      {
        std::lock_guard guard(lock_);
        asked_.push_back(path);
      }
      const auto page = pages_.find(path);
      const std::string type = path.ends_with(".js") ? "text/javascript" : path.ends_with(".json") ? "application/json" : "text/html";
      const std::string body = page == pages_.end() ? "not here" : page->second;
      const std::string reply = std::string(page == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") + "\r\nContent-Type: " + type +
                                "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      [[maybe_unused]] const auto sent = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::map<std::string, std::string> pages_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> asked_;
};

// The development page: it tells the shell it has loaded, and once that is answered loads one
// more thing from its server, which asks the bridge for a secret if it ever runs.
constexpr std::string_view kDevPage = R"(<!doctype html><html><body><script>
window.__HALVANE_SHELL__.invoke("ready", {}).then(() => { LOAD });
</script></body></html>)";
constexpr std::string_view kLaterScript = R"js(window.__HALVANE_SHELL__.invoke("daemon_connection", {});)js";
// The built-in copy says where it is.
constexpr std::string_view kBuiltInPage = R"(<!doctype html><html><body><script>
window.__HALVANE_SHELL__.invoke("built_in", { where: location.href });
</script></body></html>)";

struct Later {
  const char* name;
  const char* load;  // the page's script that loads it
};

void PrintTo(const Later& later, std::ostream* out) { *out << later.name; }

class DevelopmentPage : public ::testing::TestWithParam<Later> {};

TEST_P(DevelopmentPage, ALoadFromItsServerOnceItsCheckFailsCutsThePageOffTheBridge) {
  const Later& later = GetParam();
  testing::PrivateBus bus;
  TempDir dir;
  std::string page(kDevPage);
  page.replace(page.find("LOAD"), 4, later.load);
  PageServer server({{"/index.html", page}, {"/later.js", std::string(kLaterScript)}, {"/data.json", "{}"}});
  ASSERT_NE(server.port(), 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  App app(AppOptions{"org.halvane.Test.DevelopmentPage", "halvane-ui", "halvane-ui://localhost", origin, (dir / "web").string(), true},
          AccessAuthority::builtin());
  std::optional<std::string> refusal;
  const std::string held = "127.0.0.1:" + std::to_string(server.port()) + " is held by a program of another user (uid 65534), not by your development server";
  app.on_dev_origin_check([&] { return refusal; });
  app.on_scheme([](std::string_view) -> SchemeResponse { return {200, {{"Content-Type", "text/html"}}, std::string(kBuiltInPage)}; });
  std::vector<std::string> reached;
  std::string built_in_at;
  app.on_command([&](App& a, Call call, Reply reply) {
    reached.push_back(call.command);
    // The development server changes hands once the page has loaded.
    if (call.command == "ready") refusal = held;
    if (call.command == "built_in") {
      if (const auto* args = call.args.get<ovist_protocol::json::Object>())
        for (const auto& [key, value] : *args)
          if (key == "where")
            if (auto text = ovist_protocol::json::from_value<std::string>(value)) built_in_at = *text;
      a.exit(0);
    }
    reply.ok("null");
  });
  const guint deadline = g_timeout_add_seconds(60, +[](gpointer a) {
    static_cast<App*>(a)->exit(0);
    return G_SOURCE_REMOVE;
  }, &app);
  ASSERT_TRUE(app.register_primary({"test"}));
  app.run([](App& a) {
    WindowSpec spec;
    spec.label = "main";
    spec.page = "index.html";
    spec.visible = true;
    return a.build_window(std::move(spec)).has_value();
  });
  if (GSource* source = g_main_context_find_source_by_id(nullptr, deadline)) g_source_destroy(source);

  // The page came from the server and reached the bridge while the server was this user's; once
  // it loaded more from there (stopped as it started, or sent and refused), nothing of it reached
  // the bridge again, and the window went to the built-in copy.
  const auto asked = server.asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), "/index.html");
  EXPECT_EQ(reached, (std::vector<std::string>{"ready", "built_in"}));
  EXPECT_EQ(built_in_at, "halvane-ui://localhost/index.html");
}

INSTANTIATE_TEST_SUITE_P(Loads, DevelopmentPage,
                         ::testing::Values(Later{"AScript", "const s = document.createElement('script'); s.src = '/later.js'; document.body.append(s);"},
                                           Later{"AFetch", "fetch('/data.json').then(() => window.__HALVANE_SHELL__.invoke('daemon_connection', {}));"}),
                         [](const ::testing::TestParamInfo<Later>& loaded) { return std::string(loaded.param.name); });

}  // namespace
}  // namespace ovist_desktop::framework
