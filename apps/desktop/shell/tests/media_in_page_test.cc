// Cloud media in a real web view: pictures through the ovist-media scheme, a <video> through the
// loopback media listener (WebKitGTK's media player loads no custom scheme). The application
// framework's windows and scheme plumbing as halvane registers them, the page under the shell's
// content security policy with the cloud origin added, the stand-in cloud redirecting to storage.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <functional>

#include "cloud/media.h"
#include "cloud/media_listener.h"
#include "context/config.h"
#include "context/policy.h"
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

constexpr std::string_view kImagePage = R"(<!doctype html><html><body><img id="i"><script src="/show.js"></script></body></html>)";
// Reports the picture's size once it has loaded, or that it couldn't.
constexpr std::string_view kImageScript = R"js(
const i = document.getElementById("i");
const report = (what) => window.__HALVANE_SHELL__.invoke("report", { what, width: i.naturalWidth, height: i.naturalHeight });
i.addEventListener("load", () => report("loaded"));
i.addEventListener("error", () => report("error"));
i.src = "ovist-media://localhost/v1/clips/abc/thumbnail";
)js";

constexpr std::string_view kVideoPage = R"(<!doctype html><html><body><script src="/show.js"></script></body></html>)";
// Tries the clip without the secret and with a wrong one, then plays it from the listener's base
// (BASE) to its end, each in a video element of its own, and reports how each went. The end is
// `ended`, or the position at the duration: now and then WebKitGTK stops a hair before it
// (1.999999999 of 2) without firing `ended`, whatever serves the file.
// A page served over http by another site, which has learnt the whole address, secret and all
// (BASE): whether its <video> gets the clip.
constexpr std::string_view kElsewherePage = R"(<!doctype html><html><body><script>
const v = document.createElement("video");
v.muted = true;
document.body.append(v);
const report = (what) => window.__HALVANE_SHELL__.invoke("report", { what });
v.oncanplay = () => report("can play");
v.onerror = () => report(`error ${v.error ? v.error.code : "?"}`);
v.src = "BASE/v1/clips/abc/video";
</script></body></html>)";

constexpr std::string_view kVideoScript = R"js(
const base = "BASE";
const origin = base.slice(0, base.lastIndexOf("/"));
// What the elements went through, reported in place of the outcome if the page gives up.
const trail = [];
let made = 0;
const outcome = (src) => new Promise((resolve) => {
  const v = document.createElement("video");
  const id = ++made;
  v.muted = true;
  document.body.append(v);
  const note = (what) => trail.push(`${id} ${what} at ${v.currentTime.toFixed(3)}, ready state ${v.readyState}, network state ${v.networkState}`);
  for (const e of ["loadstart", "loadedmetadata", "canplay", "playing", "waiting", "stalled", "pause", "ended", "error"]) v.addEventListener(e, () => note(e));
  // Under load WebKitGTK's player now and then stays waiting to buffer after the whole clip has
  // arrived and its connection has closed (ready state 2, network state "loading", `stalled`
  // after 3 s), until play is pressed again. The test presses it, as a user would, when a
  // player that has a frame makes no progress for 3 s: bytes that never came would still leave
  // it where it is.
  let last = -1;
  const watch = setInterval(() => {
    if (v.readyState >= 2 && v.currentTime === last) {
      note("pressed play again");
      v.pause();
      v.play().catch(() => {});
    }
    last = v.currentTime;
  }, 3000);
  const settle = (what) => {
    clearInterval(watch);
    resolve(what);
  };
  const end = () => settle(`reached ${v.currentTime.toFixed(1)} of ${v.duration.toFixed(1)}`);
  v.onended = end;
  v.ontimeupdate = () => v.duration - v.currentTime < 0.001 && end();
  v.onerror = () => settle(`error ${v.error ? v.error.code : "?"}`);
  v.src = src;
  v.play().catch(() => {});
});
setTimeout(() => window.__HALVANE_SHELL__.invoke("report", { stuck: trail }), 90000);
(async () => {
  const refused = [await outcome(`${origin}/v1/clips/abc/video`), await outcome(`${origin}/${"0".repeat(64)}/v1/clips/abc/video`)];
  const played = await outcome(`${base}/v1/clips/abc/video`);
  window.__HALVANE_SHELL__.invoke("report", { refused, played });
})();
)js";

// Plays the clip from the listener's base (BASE) through the web interface's player engine on two
// elements, as the player does, and reports how it ended and whether the page logged pressing play
// again; or, if it gives up, what the elements and the page went through.
constexpr std::string_view kPlayerStallScript = R"js(
const base = "BASE";
const shell = window.__HALVANE_SHELL__;
const lines = [];
const trail = [];
const info = console.info.bind(console);
console.info = (...args) => {
  const line = args.join(" ");
  lines.push(line);
  if (line.includes("pressing play again")) shell.invoke("pressed", {});
  info(...args);
};
const videos = [0, 1].map((i) => {
  const v = document.createElement("video");
  v.muted = true;
  v.playsInline = true;
  v.preload = "auto";
  for (const e of ["playing", "waiting", "stalled", "pause", "ended", "error"]) v.addEventListener(e, () => trail.push(`${i} ${e} at ${v.currentTime.toFixed(3)}, ready state ${v.readyState}`));
  document.body.append(v);
  return v;
});
const end = 2000000;
const pressed = () => lines.filter((l) => l.includes("pressing play again")).length;
const engine = new HalvanePlayer.PlayerEngine({
  pieces: [{ url: `${base}/v1/clips/abc/video`, start: 0, end }],
  bounds: { start: 0, end },
  muted: true,
  onEnded: () => shell.invoke("report", { ended: engine.snapshot.position, pressedAgain: pressed() > 0 }),
});
engine.bindElement(0, videos[0]);
engine.bindElement(1, videos[1]);
engine.play();
setTimeout(() => shell.invoke("report", { stuck: trail, logged: lines, position: engine.snapshot.position }), 60000);
)js";

// The web interface's player engine as one script that defines `HalvanePlayer`, bundled from its
// source with the web workspace's esbuild; empty when that fails.
std::string player_bundle(const fs::path& dir) {
  const fs::path web = fs::path(HALVANE_SOURCE_DIR) / "apps/desktop/web";
  const fs::path out = dir / "player.js";
  const std::string bundle = "cd '" + web.string() + "' && node_modules/.bin/esbuild packages/app/src/player/engine.ts --bundle --format=iife "
                             "--global-name=HalvanePlayer --target=es2020 --log-level=error --outfile='" + out.string() + "'";
  if (std::system(bundle.c_str()) != 0) return {};
  return testing::read(out);
}

// Runs one page under the shell's policy, with the application framework's windows and scheme
// plumbing as halvane registers them, until it reports; its report as JSON. The page's other
// commands go to `on_command` by name.
std::string run_page(const fs::path& dir, std::string_view page, std::string script, const std::shared_ptr<Cloud>& cloud,
                     ovist_runtime::Runtime& runtime, const std::shared_ptr<MediaScheme>& media, const std::string& window_page = "index.html",
                     const std::string& other_origin = {}, const std::function<void(const std::string&)>& on_command = {}) {
  testing::PrivateBus bus;  // the application claims its name there
  framework::AppOptions options{"org.halvane.Test.MediaInPage", "halvane-ui", "halvane-ui://localhost", other_origin, (dir / "web").string(), false};
  framework::App app(options, framework::AccessAuthority::builtin());
  auto policy = context::Policy::parse(context::content_security_policy());
  extend_csp(policy, cloud->url());
  app.on_scheme([rendered = policy.render(), page = std::string(page), script](std::string_view uri) -> framework::SchemeResponse {
    const bool js = uri.ends_with("/show.js");
    return {200, {{"Content-Type", js ? "text/javascript" : "text/html"}, {"Content-Security-Policy", rendered}}, js ? script : page};
  });
  app.on_async_scheme(std::string(kScheme), [&runtime, media, cloud](std::string uri, std::string range, auto done) {
    auto job = runtime.blocking().spawn(
        [media, cloud, uri = std::move(uri), range = std::move(range), done = std::move(done)] { done(media->handle_address(cloud, uri, range)); });
    (void)job;
  });
  std::string outcome = "no report";
  app.on_command([&](framework::App& a, framework::Call call, framework::Reply reply) {
    if (call.command == "report") {
      outcome = ovist_protocol::json::to_json(call.args);
      a.exit(0);
    } else if (on_command) {
      on_command(call.command);
    }
    reply.ok("null");
  });
  const guint deadline = g_timeout_add_seconds(120, +[](gpointer a) {
    static_cast<framework::App*>(a)->exit(0);
    return G_SOURCE_REMOVE;
  }, &app);
  const auto cancel_deadline = [deadline] {
    if (GSource* source = g_main_context_find_source_by_id(nullptr, deadline)) g_source_destroy(source);
  };
  if (!app.register_primary({"test"})) {
    cancel_deadline();
    return "not the primary instance";
  }
  app.run([&window_page](framework::App& a) {
    framework::WindowSpec spec;
    spec.label = "main";
    spec.page = window_page;
    spec.visible = true;
    return a.build_window(std::move(spec)).has_value();
  });
  cancel_deadline();
  return outcome;
}

struct MediaInPage : ::testing::Test {
  TempDir dir;
  testing::CloudStandIn stand_in;
  std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();
  std::shared_ptr<Cloud> cloud = std::make_shared<Cloud>(stand_in.origin(), store, HttpClient(HttpOptions{"ua"}));
  std::shared_ptr<MediaScheme> media = std::make_shared<MediaScheme>();
  ovist_runtime::Runtime runtime{ovist_runtime::RuntimeOptions{1, 4}};

  void SetUp() override {
    stand_in.accept_token("tok");
    ASSERT_TRUE(store->set(stand_in.origin(), "tok"));
  }
  void TearDown() override { runtime.shutdown(); }
  std::string made(const std::string& name, const std::string& ffmpeg_args) {
    const fs::path file = dir / name;
    const std::string make = "ffmpeg -loglevel error -y " + ffmpeg_args + " " + file.string();
    if (std::system(make.c_str()) != 0) return {};
    return testing::read(file);
  }
};

TEST_F(MediaInPage, AClipThumbnailShowsInAnImageElement) {
  const std::string picture = made("thumbnail.jpg", "-f lavfi -i testsrc=size=320x180 -frames:v 1");
  ASSERT_FALSE(picture.empty());
  stand_in.media(picture, true);

  EXPECT_EQ(run_page(dir.path(), kImagePage, std::string(kImageScript), cloud, runtime, media), R"({"what":"loaded","width":320,"height":180})");
  // The cloud saw the token; storage, which served the picture, didn't.
  const auto seen = stand_in.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/clips/abc/thumbnail");
  EXPECT_EQ(seen[0].authorization, "Bearer tok");
  EXPECT_EQ(seen[0].range, "");
  EXPECT_EQ(seen[1].target, "/storage/1/v1/clips/abc/thumbnail");
  EXPECT_EQ(seen[1].authorization, "");
}

// The listener's ranges as the stand-in saw them: the first to the cloud with the token, every
// later one to storage without it, none over 4 MiB. The furthest byte asked for.
std::uint64_t check_ranges(const std::vector<testing::CloudStandIn::Seen>& seen) {
  std::uint64_t reached = 0;
  EXPECT_FALSE(seen.empty());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& r = seen[i].range;
    EXPECT_TRUE(r.starts_with("bytes=")) << r;
    if (!r.starts_with("bytes=")) continue;
    const std::uint64_t first = std::stoull(r.substr(6)), last = std::stoull(r.substr(r.find('-') + 1));
    EXPECT_LE(last - first + 1, kWindow) << r;
    reached = std::max(reached, last);
    EXPECT_EQ(seen[i].target, i == 0 ? "/v1/clips/abc/video" : "/storage/1/v1/clips/abc/video") << i;
    EXPECT_EQ(seen[i].authorization, i == 0 ? "Bearer tok" : "") << i;
  }
  return reached;
}

struct VideoInPage : MediaInPage {
  // Two seconds of noisy 640x360 frames at 30 per second; `qp` sets the size: about 3.8 MB at
  // 30, 15.5 MB at 14.
  std::string clip(const std::string& noise, const std::string& qp) {
    return made("clip.mp4", "-f lavfi -i testsrc2=size=640x360:rate=30,noise=alls=" + noise + ":allf=t -t 2 -c:v libx264 -preset ultrafast "
                            "-pix_fmt yuv420p -qp " + qp + " -movflags +faststart");
  }
  std::string play(const std::string& video) {
    stand_in.media(video, false);
    auto listener = MediaListener::start(runtime, cloud, media, {"halvane-ui://localhost"});
    if (!listener) return listener.error();
    std::string script(kVideoScript);
    script.replace(script.find("BASE"), 4, (*listener)->base());
    return run_page(dir.path(), kVideoPage, script, cloud, runtime, media);
  }
  std::pair<std::string, bool> from_elsewhere(std::vector<std::string> pages);
};

TEST_F(VideoInPage, ACloudClipPlaysToItsEndThroughTheLoopbackOriginAndNothingElseReachesTheCloud) {
  const std::string video = clip("20", "30");
  ASSERT_GT(video.size(), kWindow / 2);
  ASSERT_LT(video.size(), kWindow);
  EXPECT_EQ(play(video), R"({"refused":["error 4","error 4"],"played":"reached 2.0 of 2.0"})");
  // The refused addresses reached nothing; every byte of the clip was served.
  EXPECT_GE(check_ranges(stand_in.seen()), video.size() - 1);
}

// A page of another site that knows the whole address, loaded as a development build loads its
// pages so that it may report, tries the clip with the listener taking requests from `pages`.
// What it reported, and whether anything reached the cloud.
std::pair<std::string, bool> VideoInPage::from_elsewhere(std::vector<std::string> pages) {
  const std::string video = clip("20", "30");
  if (video.empty()) return {"no clip", false};
  stand_in.media(video, false);
  testing::CloudStandIn elsewhere;
  for (auto& page : pages) {
    if (page == "ELSEWHERE") page = elsewhere.origin();
  }
  auto listener = MediaListener::start(runtime, cloud, media, pages);
  if (!listener) return {listener.error(), false};
  std::string page(kElsewherePage);
  page.replace(page.find("BASE"), 4, (*listener)->base());
  elsewhere.page(page);
  std::string outcome = run_page(dir.path(), kVideoPage, "", cloud, runtime, media, "page.html", elsewhere.origin());
  return {outcome, !stand_in.seen().empty()};
}

// Its web view names it as the referrer, and the listener refuses it.
TEST_F(VideoInPage, APageOfAnotherOriginIsRefusedTheClip) {
  const auto [outcome, asked] = from_elsewhere({"halvane-ui://localhost"});
  EXPECT_EQ(outcome, R"({"what":"error 4"})");
  EXPECT_FALSE(asked);
}

// The same page, its origin among the listener's pages, plays: the origin is what refused it.
TEST_F(VideoInPage, AListedPageOriginPlaysTheClip) {
  const auto [outcome, asked] = from_elsewhere({"halvane-ui://localhost", "ELSEWHERE"});
  EXPECT_EQ(outcome, R"({"what":"can play"})");
  EXPECT_TRUE(asked);
}

// WebKitGTK's player takes a reply's length as the size of the whole file and never asks past
// it: a clip longer than one 4 MiB window plays to its end only because the listener answers the
// open range in full.
TEST_F(VideoInPage, AClipOfSeveralWindowsPlaysPastItsFirst) {
  const std::string video = clip("40", "14");
  ASSERT_GT(video.size(), 3 * kWindow);
  EXPECT_EQ(play(video), R"({"refused":["error 4","error 4"],"played":"reached 2.0 of 2.0"})");
  EXPECT_GE(check_ranges(stand_in.seen()), video.size() - 1);
}

// WebKitGTK's player now and then stays waiting with a frame on screen when it could play on,
// until play is pressed again. The player presses it: here the clip's route stops sending after
// its first window until the page says it pressed play again, and the clip still plays to its end.
// (Left alone, the web view stays where it stopped even once the route sends again.)
TEST_F(VideoInPage, ThePlayerPressesPlayAgainWhenItsVideoMakesNoProgressAndPlaysToTheEnd) {
  const std::string video = clip("40", "14");
  ASSERT_GT(video.size(), 3 * kWindow);
  const std::string player = player_bundle(dir.path());
  ASSERT_FALSE(player.empty()) << "esbuild couldn't bundle the player";
  stand_in.media(video, false);
  stand_in.hold_media_from(kWindow);
  auto listener = MediaListener::start(runtime, cloud, media, {"halvane-ui://localhost"});
  ASSERT_TRUE(listener) << listener.error();
  std::string script(kPlayerStallScript);
  script.replace(script.find("BASE"), 4, (*listener)->base());
  int pressed = 0;
  const std::string outcome = run_page(dir.path(), kVideoPage, player + script, cloud, runtime, media, "index.html", {}, [&](const std::string& command) {
    if (command != "pressed") return;
    ++pressed;
    stand_in.release_media();
  });
  EXPECT_EQ(outcome, R"({"ended":2000000,"pressedAgain":true})");
  EXPECT_GE(pressed, 1);
  EXPECT_GE(check_ranges(stand_in.seen()), video.size() - 1);
}

}  // namespace
}  // namespace ovist_desktop::cloud::media
