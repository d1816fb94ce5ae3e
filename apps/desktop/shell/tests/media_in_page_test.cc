// Cloud media in a real web view through the ovist-media scheme: the application framework's
// windows and scheme plumbing as halvane registers them, the page under the shell's content
// security policy, the stand-in cloud redirecting to its storage.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>

#include "cloud/media.h"
#include "context/config.h"
#include "framework/app.h"
#include "protocol/json.h"
#include "runtime/runtime.h"
#include "support/cloud_stand_in.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop::cloud::media {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

[[maybe_unused]] const bool kScreen = setenv("HALVANE_SCREEN", "1280x720x24", 0) == 0;

constexpr std::string_view kPage = R"(<!doctype html><html><body><img id="i"><script src="/show.js"></script></body></html>)";
// Reports the picture's size once it has loaded, or that it couldn't.
constexpr std::string_view kScript = R"js(
const i = document.getElementById("i");
const report = (what) => window.__HALVANE_SHELL__.invoke("report", { what, width: i.naturalWidth, height: i.naturalHeight });
i.addEventListener("load", () => report("loaded"));
i.addEventListener("error", () => report("error"));
i.src = "ovist-media://localhost/v1/clips/abc/thumbnail";
)js";

TEST(MediaInPage, AClipThumbnailShowsInAnImageElement) {
  TempDir dir;
  const fs::path picture = dir / "thumbnail.jpg";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x180 -frames:v 1 " + picture.string();
  ASSERT_EQ(std::system(make.c_str()), 0);

  testing::CloudStandIn stand_in;
  stand_in.media(testing::read(picture), true);
  stand_in.accept_token("tok");
  auto store = std::make_shared<MemorySessionStore>();
  ASSERT_TRUE(store->set(stand_in.origin(), "tok"));
  auto cloud = std::make_shared<Cloud>(stand_in.origin(), store, HttpClient(HttpOptions{"ua"}));
  MediaScheme media;

  testing::PrivateBus bus;  // the application claims its name there
  framework::AppOptions options{"org.halvane.Test.MediaInPage", "halvane-ui", "halvane-ui://localhost", "", (dir / "web").string(), false};
  framework::App app(options, framework::AccessAuthority::builtin());
  const std::string policy(context::content_security_policy());
  app.on_scheme([policy](std::string_view uri) -> framework::SchemeResponse {
    const bool script = uri.ends_with("/show.js");
    return {200,
            {{"Content-Type", script ? "text/javascript" : "text/html"}, {"Content-Security-Policy", policy}},
            std::string(script ? kScript : kPage)};
  });
  ovist_runtime::Runtime runtime{ovist_runtime::RuntimeOptions{1, 4}};
  app.on_async_scheme(std::string(kScheme), [&](std::string uri, std::string range, auto done) {
    auto job = runtime.blocking().spawn(
        [&media, cloud, uri = std::move(uri), range = std::move(range), done = std::move(done)] { done(media.handle_address(cloud, uri, range)); });
    (void)job;
  });
  std::string outcome = "no report";
  app.on_command([&](framework::App& a, framework::Call call, framework::Reply reply) {
    if (call.command == "report") {
      outcome = ovist_protocol::json::to_json(call.args);
      a.exit(0);
    }
    reply.ok("null");
  });
  const guint deadline = g_timeout_add_seconds(120, +[](gpointer a) {
    static_cast<framework::App*>(a)->exit(0);
    return G_SOURCE_REMOVE;
  }, &app);
  ASSERT_TRUE(app.register_primary({"test"}));
  app.run([](framework::App& a) {
    framework::WindowSpec spec;
    spec.label = "main";
    spec.page = "index.html";
    spec.visible = true;
    return a.build_window(std::move(spec)).has_value();
  });
  g_source_remove(deadline);
  runtime.shutdown();

  EXPECT_EQ(outcome, R"({"what":"loaded","width":320,"height":180})");
  // The cloud saw the token; storage, which served the picture, didn't.
  const auto seen = stand_in.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/clips/abc/thumbnail");
  EXPECT_EQ(seen[0].authorization, "Bearer tok");
  EXPECT_EQ(seen[0].range, "");
  EXPECT_EQ(seen[1].target, "/storage/1/v1/clips/abc/thumbnail");
  EXPECT_EQ(seen[1].authorization, "");
}

}  // namespace
}  // namespace ovist_desktop::cloud::media
