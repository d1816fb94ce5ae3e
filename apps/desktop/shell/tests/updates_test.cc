/*
 * Drives Updates from check to download to install against an https feed the tests serve
 * themselves, with installs laid out in temporary folders. UpdatesTest publishes signed releases,
 * records every state sent, and counts the clean-up and end-of-process hooks, which return here so
 * a test can look at what is left. InstallTest adds a supervisor with a running fake recorder.
 * Some tests call Updates directly; others go through commands::dispatch, where a request can be
 * held at the feed while the test sends another or quits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "commands/commands.h"
#include "framework/base64.h"

#include "recorder/supervisor.h"
#include "shell/shell.h"
#include "support/fake_recorder.h"
#include "support/patience.h"
#include "support/replies.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"
#include "updater/signed_release.h"
#include "updater/updates.h"

namespace ovist_desktop::updater {
namespace {

namespace fs = std::filesystem;
using testing::read;
using testing::TempDir;

}  // namespace

// gtest finds this by argument-dependent lookup in the enclosing namespace, which doesn't look
// inside an unnamed one. That is why the unnamed namespace closes before it and opens again after.
// A state that doesn't match then prints as its JSON.
void PrintTo(const UpdateState& state, std::ostream* os) { *os << json::to_json(state); }

namespace {

TEST(SignedRelease, TheTrustedCommentNamesTheReleaseInAFieldOfItsOwn) {
  const std::string unnamed = R"(the update's trusted comment doesn't name its release as "halvane {version} {channel} {platform}")";
  // Fields are split at tabs, and one counts only if it starts with "halvane " and has exactly
  // three more words. So "file:halvane 1.4.0 …" doesn't count, and neither do a doubled space or a
  // fifth word. "halvane 1.4 stable linux-x86_64" has the right shape, so it fails later, on its
  // version. A second naming field is refused even though the first one is good.
  const std::pair<std::string, std::string> cases[] = {
      {"timestamp:1767225600\tfile:halvane-1.4.0-linux-x86_64.tar.gz\thalvane 1.4.0 stable linux-x86_64", "1.4.0 stable linux-x86_64"},
      {"halvane v1.4.0-beta.2 beta linux-aarch64\thashed", "1.4.0-beta.2 beta linux-aarch64"},
      {"timestamp:1700000000\tfile:package.tar.gz", unnamed},
      {"timestamp:1700000000\tfile:halvane 1.4.0 stable linux-x86_64", unnamed},
      {"halvane 1.4.0 stable", unnamed},
      {"halvane 1.4.0  stable linux-x86_64", unnamed},
      {"halvane 1.4.0 stable linux-x86_64 again", unnamed},
      {"halvane 1.4 stable linux-x86_64", "the update's trusted comment names the version 1.4, which isn't a semantic version"},
      {"halvane 1.4.0 stable linux-x86_64\thalvane 1.3.0 stable linux-x86_64", "the update's trusted comment names more than one release"},
  };
  for (const auto& [comment, expected] : cases) {
    auto named = read_signed_release(comment);
    EXPECT_EQ(named ? named->version.text() + " " + named->channel + " " + named->platform : named.error(), expected) << comment;
  }
}

// Fixture for an install running 0.1.2. Members are initialised in the order they are declared,
// and later ones use earlier ones: `folder` and `marker` need `root`, and `package` needs
// `marker`. Keep that order when adding or moving a member.
struct UpdatesTest : ::testing::Test {
  testing::UpdateFeed feed;
  testing::TestSigningKey key;
  TempDir root;
  platform::InstallFolder folder = testing::make_install_folder(root);
  // Written by the packaged program when it is started, so its presence shows that the new version
  // ran.
  fs::path marker = root / "started";
  std::string package = testing::marker_package(marker);
  std::mutex m;
  std::vector<std::string> events;
  // How often the clean-up and end-of-process hooks ran. They last for the whole test, so a loop
  // over cases must compare with the count before, not with 1.
  int cleaned = 0, ended = 0;

  // The TLS library takes its certificate authorities from this variable. Without it the feed's
  // own certificate is refused and every request fails.
  void SetUp() override { setenv("SSL_CERT_FILE", feed.ca_file().c_str(), 1); }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  // An empty `endpoint` means the fixture's feed, and an empty `where` means `folder`, so this
  // can't build an Updates with no install folder. Without a key, resolve_config returns its
  // error, which is handed to Updates as it is. The clock is fixed, which is why each "upToDate"
  // state expected below carries 1700000000123.
  std::unique_ptr<Updates> make(std::string endpoint = {}, std::optional<platform::InstallFolder> where = std::nullopt, bool with_key = true) {
    auto config = resolve_config({std::nullopt, with_key ? key.public_key() : "", endpoint.empty() ? feed.endpoint() : endpoint});
    return std::make_unique<Updates>(
        std::move(config), *Version::parse("0.1.2"), Process{where ? where : folder, {"--minimized"}, [this] { ++cleaned; }, [this] { ++ended; }},
        [this](const std::string& state) {
          // Commands run on the blocking pool, so a state can arrive on another thread while the
          // test reads the list.
          std::lock_guard g(m);
          events.push_back(state);
        },
        Updates::Say{}, [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123)); });
  }
  // `version` on `channel`, its package at /packages/{version}.tar.gz.
  void publish(const std::string& channel, const std::string& version, const std::string& bytes, const std::string& signature) {
    // The package is served before the manifest that names it, so the feed never announces a
    // release it can't deliver.
    const std::string path = "/packages/" + version + ".tar.gz";
    feed.serve(path, bytes);
    feed.release(channel, feed.manifest(version, path, signature));
  }
  void publish(const std::string& version) { publish("stable", version, package, key.sign_release(package, version)); }
  // Empties the list as it returns it, so each comparison covers only the states sent since the
  // last call. Call it after set-up steps whose states don't matter.
  std::vector<std::string> taken() {
    std::lock_guard g(m);
    return std::exchange(events, {});
  }
  static std::string ready(const std::string& v) { return R"({"type":"ready","version":")" + v + R"("})"; }
  static std::string downloading(const std::string& v) { return R"({"type":"downloading","version":")" + v + R"("})"; }
  static std::string failed(const std::string& e) { return R"({"type":"failed","error":")" + e + R"("})"; }
  static constexpr const char* kChecking = R"({"type":"checking"})";
};

TEST_F(UpdatesTest, WithoutAKeyOrAnInstallFolderNothingIsAsked) {
  publish("0.2.0");
  const UpdateState no_key(UpdateState::Unavailable{std::string(kNoKey)});
  auto updates = make({}, folder, false);
  EXPECT_EQ(updates->current(), no_key);
  EXPECT_EQ(updates->check(true, UpdateChannel::stable), no_key);
  EXPECT_EQ(updates->download(), no_key);
  EXPECT_EQ(updates->install(nullptr, true).error(), "no update is downloaded");
  updates->on_exit(nullptr);

  // Built by hand because make() always fills in a folder. It has a good key but no install
  // folder, and no callback for states, so the empty taken() below speaks only for the keyless
  // one, while feed.seen() covers both.
  Updates outside(resolve_config({std::nullopt, key.public_key(), feed.endpoint()}), *Version::parse("0.1.2"), Process{}, {});
  EXPECT_EQ(outside.check(false, UpdateChannel::beta), UpdateState(UpdateState::Unavailable{std::string(kNotInstalled)}));
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(feed.seen().empty());
  EXPECT_EQ(ended, 0);
}

TEST_F(UpdatesTest, ACheckThatDownloadsGoesStraightToReadyAndThenAsksNoMore) {
  publish("0.2.0");
  auto updates = make();
  EXPECT_EQ(json::to_json(updates->current()), R"({"type":"idle"})");
  EXPECT_EQ(updates->check(true, UpdateChannel::stable), UpdateState(UpdateState::Ready{"0.2.0"}));
  // With the download asked for at once, no "available" state is sent between checking and
  // downloading.
  EXPECT_EQ(taken(), (std::vector<std::string>{kChecking, downloading("0.2.0"), ready("0.2.0")}));
  EXPECT_EQ(feed.seen(), (std::vector<std::string>{"/stable/latest.json", "/packages/0.2.0.tar.gz"}));
  // Ready: a check replies at once, and a download finds nothing to fetch.
  EXPECT_EQ(updates->check(false, UpdateChannel::beta), UpdateState(UpdateState::Ready{"0.2.0"}));
  EXPECT_EQ(updates->download(), UpdateState(UpdateState::Ready{"0.2.0"}));
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(feed.seen().size(), 2u);
}

TEST_F(UpdatesTest, AFoundReleaseWaitsForItsDownloadAndOutlivesAnEmptyCheck) {
  publish("0.2.0");
  auto updates = make();
  EXPECT_EQ(updates->check(false, UpdateChannel::stable), UpdateState(UpdateState::Available{"0.2.0"}));
  EXPECT_EQ(taken(), (std::vector<std::string>{kChecking, R"({"type":"available","version":"0.2.0"})"}));
  // An empty version withdraws the release, so the next check finds nothing newer.
  feed.release("stable", "");
  EXPECT_EQ(updates->check(false, UpdateChannel::stable), UpdateState(UpdateState::UpToDate{1700000000123}));
  // The release found by the first check is kept apart from the state shown, so it can still be
  // downloaded after "upToDate" has replaced "available".
  EXPECT_EQ(updates->download(), UpdateState(UpdateState::Ready{"0.2.0"}));
  EXPECT_EQ(taken(), (std::vector<std::string>{kChecking, R"({"type":"upToDate","checkedAt":1700000000123})", downloading("0.2.0"), ready("0.2.0")}));
}

TEST_F(UpdatesTest, ABadSignatureFailsTheDownloadAndARetryFetchesTheSameRelease) {
  testing::TestSigningKey other;
  // The package's bytes are right, but the signature comes from a key the config doesn't hold.
  publish("stable", "0.2.0", package, other.sign(package));
  auto updates = make();
  const auto first = updates->check(true, UpdateChannel::stable);
  ASSERT_TRUE(first.is<UpdateState::Failed>());
  // Only the start is compared, since the message goes on to name the key.
  EXPECT_TRUE(first.get<UpdateState::Failed>()->error.starts_with("the update is signed with key ")) << json::to_json(first);
  publish("stable", "0.2.0", package, key.sign_release(package, "0.2.0"));  // the feed moves on; the release found stays
  // The retry uses the signature read with the first manifest, so it fails in the same way
  // although the feed now offers a good one. The list of requests below shows it: the manifest was
  // fetched once and the package twice.
  EXPECT_EQ(updates->download(), first);
  EXPECT_EQ(updates->install(nullptr, false).error(), "no update is downloaded");
  const auto sent = taken();
  // Checking, downloading, failed, then downloading and failed again for the retry, so index 3 is
  // where the retry starts.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3], downloading("0.2.0"));
  EXPECT_EQ(feed.seen(), (std::vector<std::string>{"/stable/latest.json", "/packages/0.2.0.tar.gz", "/packages/0.2.0.tar.gz"}));
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.2");
}

TEST_F(UpdatesTest, FailuresOfTheFeedAndThePackageAreStates) {
  struct Case {
    std::string manifest;  // "" with `status`: the feed's own answer
    int status;
    std::string state;
  };
  const std::string sig = key.sign_release(package, "0.2.0");
  std::string plain_package = feed.manifest("0.2.0", "/p", sig);
  // Swaps the five letters of "https" for "http" in the package's address and leaves the rest of
  // the manifest as it was.
  plain_package.replace(plain_package.find(feed.url("/p")), 5, "http");
  // Where "version" stands twice, the last one counts: "0.0" would fail as a version, yet that row
  // gets as far as its address. 0.1.1 and 0.1.2 aren't newer than the running 0.1.2, so they read
  // as up to date and their package is never fetched. The last row has no "platforms" and gives
  // url and signature at the top level, and its "v0.2.0" is reported as 0.2.0.
  const Case cases[] = {
      {"", 500, failed("the update feed answered with status 500")},
      {"{\"version\":\"0.2.0\",\"platforms\":{\"darwin-aarch64\":{\"url\":\"" + feed.url("/p") + "\",\"signature\":\"s\"}}}", 200,
       failed("the update feed has no package for linux-x86_64")},
      {plain_package, 200, failed("the update package's address isn't an https URL")},
      // Found by the update feed's fuzz target: the URL parser's own check stopped the shell here.
      {R"({"version":"0.0","version":"0.3.0","platforms":{"linux-x86_64":{"url":"wht:?","signature":"s"}}})", 200,
       failed("the update package's address isn't an https URL")},
      {"{\"version\":\"zero\"}", 200, failed("the update feed's version zero isn't a semantic version")},
      {"[1]", 200, failed("the update feed's answer isn't a release manifest")},
      {feed.manifest("0.1.1", "/p", sig), 200, R"({"type":"upToDate","checkedAt":1700000000123})"},
      {feed.manifest("0.1.2", "/p", sig), 200, R"({"type":"upToDate","checkedAt":1700000000123})"},
      {feed.manifest("0.2.0", "/missing", sig), 200, failed("the update download answered with status 404")},
      {"{\"version\":\"v0.2.0\",\"url\":\"" + feed.url("/p") + "\",\"signature\":\"" + sig + "\"}", 200, ready("0.2.0")},
  };
  feed.serve("/p", package);
  for (const auto& c : cases) {
    if (c.manifest.empty()) feed.serve("/stable/latest.json", "oops", c.status);
    else feed.serve("/stable/latest.json", c.manifest, c.status);
    auto updates = make();
    EXPECT_EQ(json::to_json(updates->check(true, UpdateChannel::stable)), c.state) << c.manifest;
  }
  // Only the newer release's package was fetched.
  const auto seen = feed.seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/p"), 1);
  // The error names the scheme and not a failed connection, so the address is refused before
  // anything is sent.
  auto plain = make("http://127.0.0.1:1/{channel}/latest.json");
  EXPECT_EQ(json::to_json(plain->check(false, UpdateChannel::stable)), failed("the update endpoint http://127.0.0.1:1/stable/latest.json isn't an https address"));
  // A feed whose certificate the system doesn't trust.
  unsetenv("SSL_CERT_FILE");
  // A fresh Updates made after the variable is gone. The text after the colon is the TLS library's
  // own, so only the start is compared.
  const auto untrusted = make()->check(false, UpdateChannel::stable);
  ASSERT_TRUE(untrusted.is<UpdateState::Failed>());
  EXPECT_TRUE(untrusted.get<UpdateState::Failed>()->error.starts_with("couldn't reach the update feed: ")) << json::to_json(untrusted);
}

TEST_F(UpdatesTest, EachCheckAsksTheFeedOfTheChannelNamed) {
  // sign_release signs for stable unless told otherwise, so the channel must be passed here to
  // match the feed.
  publish("beta", "0.3.0-beta.1", package, key.sign_release(package, "0.3.0-beta.1", "beta"));
  publish("stable", "0.2.0", package, key.sign_release(package, "0.2.0"));
  auto updates = make();
  EXPECT_EQ(updates->check(false, UpdateChannel::beta), UpdateState(UpdateState::Available{"0.3.0-beta.1"}));
  // The latest check decides what is found, not the higher version: 0.2.0 from stable replaces
  // 0.3.0-beta.1, and the download below fetches 0.2.0.
  EXPECT_EQ(updates->check(false, UpdateChannel::stable), UpdateState(UpdateState::Available{"0.2.0"}));
  EXPECT_EQ(updates->download(), UpdateState(UpdateState::Ready{"0.2.0"}));
  EXPECT_EQ(feed.seen(), (std::vector<std::string>{"/beta/latest.json", "/stable/latest.json", "/packages/0.2.0.tar.gz"}));
}

// Two update requests at once, as from two windows or a click while the automatic check runs,
// through the commands on the blocking pool: the second is answered with the state of the one
// running and asks the feed nothing, so no result lands after a newer one and a downloaded
// package stays downloaded. A release was found before; the first request is held at the feed.
TEST_F(UpdatesTest, ARequestWhileAnotherRunsIsAnsweredWithItsStateAndAsksNothing) {
  const std::string check = R"({"download":false,"channel":"stable"})", check_and_download = R"({"download":true,"channel":"stable"})";
  const std::string latest = "/stable/latest.json", pkg = "/packages/0.2.0.tar.gz";
  const std::string available = R"({"type":"available","version":"0.2.0"})";
  struct Request {
    std::string command, args;
  };
  struct Case {
    Request first;
    std::string held;  // where the first waits
    Request second;
    std::string second_reply, first_reply;
    std::vector<std::string> events, asked;  // the events sent and what the feed was asked, by both
  };
  // The second request's wishes are dropped, not queued. In the third row it asks for a download
  // while a plain check runs, yet the first still ends at "available" and no package is fetched.
  // In the second row the running check already includes the download, so it goes on to "ready".
  const Case cases[] = {
      {{"check_for_updates", check}, latest, {"download_update", "{}"}, kChecking, available, {kChecking, available}, {latest}},
      {{"check_for_updates", check_and_download}, latest, {"download_update", "{}"}, kChecking, ready("0.2.0"),
       {kChecking, downloading("0.2.0"), ready("0.2.0")}, {latest, pkg}},
      {{"check_for_updates", check}, latest, {"check_for_updates", check_and_download}, kChecking, available, {kChecking, available}, {latest}},
      {{"download_update", "{}"}, pkg, {"check_for_updates", check}, downloading("0.2.0"), ready("0.2.0"), {downloading("0.2.0"), ready("0.2.0")}, {pkg}},
      {{"download_update", "{}"}, pkg, {"download_update", "{}"}, downloading("0.2.0"), ready("0.2.0"), {downloading("0.2.0"), ready("0.2.0")}, {pkg}},
  };
  framework::App app(framework::AppOptions{"org.halvane.Test.TwoRequests", "halvane-ui", "halvane-ui://localhost", "", "", false},
                     framework::AccessAuthority::builtin());
  Shell shell{app};
  publish("0.2.0");
  // Sends a command as the main window's page would and returns without waiting for the answer,
  // which lets two requests overlap. The sink is shared with the Reply, so it lives until both the
  // test and the command have let go of it.
  const auto call = [&](const Request& r) {
    auto sink = std::make_shared<testing::CapturedReply>();
    commands::dispatch(shell, testing::page_call("main", r.command, r.args), framework::Reply(sink));
    return sink;
  };
  const auto ok = [](const std::string& state) { return R"({"ok":)" + state + "}"; };
  for (const auto& c : cases) {
    const std::string name = c.first.command + c.first.args + " then " + c.second.command + c.second.args;
    TempDir where;
    shell.updates = make({}, testing::make_install_folder(where));
    // Every case starts from a found release, which the download rows need. Its states are then
    // thrown away and its requests counted, so that only what the two requests do is compared.
    ASSERT_EQ(shell.updates->check(false, UpdateChannel::stable), UpdateState(UpdateState::Available{"0.2.0"}));
    taken();
    const auto before_asked = feed.seen().size();

    // The hold must be in place before the first request goes out, or that request could pass the
    // feed before the second is sent.
    feed.hold(c.held);
    const auto first = call(c.first);
    ASSERT_TRUE(feed.held(c.held)) << name;
    // Answered while the first is still held. Had the second waited for the first, no reply could
    // come before let_go below.
    EXPECT_EQ(testing::wait_reply(call(c.second)), ok(c.second_reply)) << name;
    feed.let_go(c.held);
    EXPECT_EQ(testing::wait_reply(first), ok(c.first_reply)) << name;
    EXPECT_EQ(taken(), c.events) << name;
    const auto seen = feed.seen();
    // Only the requests made since the count above. In the first case the set-up check accounts
    // for one entry, so the slice starts at index 1 and holds just the manifest.
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(before_asked), seen.end()), c.asked) << name;

    // What was found stays found, what was downloaded stays downloaded and installs.
    EXPECT_EQ(shell.updates->download(), UpdateState(UpdateState::Ready{"0.2.0"})) << name;
    // The counter carries over from case to case, so the install must add exactly one to it.
    const int before = ended;
    EXPECT_TRUE(shell.updates->install(nullptr, false)) << name;
    EXPECT_EQ(ended, before + 1) << name;
    EXPECT_EQ(fs::read_symlink(where / "current"), "0.2.0") << name;
  }
}

// Quitting while a check or download waits on the feed (held far longer than any wait here): the
// exit hook abandons it, so its request is answered without the feed and the blocking pool is
// free for the process to end; nothing installs, no state is sent after, and a request made
// after the quit asks the feed nothing.
TEST_F(UpdatesTest, QuittingAbandonsTheCheckOrDownloadThatRuns) {
  const std::string latest = "/stable/latest.json", pkg = "/packages/0.2.0.tar.gz";
  struct Case {
    std::string command, args;
    std::string held;  // where it waits
    bool found_before;
    std::string reply;
    std::vector<std::string> events;
  };
  // The reply is the state the request had reached when the quit came: "checking" if held at the
  // manifest, "downloading" if held at the package. It is never "failed", so a quit doesn't show
  // up as an error.
  const Case cases[] = {
      {"check_for_updates", R"({"download":false,"channel":"stable"})", latest, false, kChecking, {kChecking}},
      {"check_for_updates", R"({"download":true,"channel":"stable"})", pkg, false, downloading("0.2.0"), {kChecking, downloading("0.2.0")}},
      {"download_update", "{}", pkg, true, downloading("0.2.0"), {downloading("0.2.0")}},
  };
  framework::App app(framework::AppOptions{"org.halvane.Test.QuitDuringUpdate", "halvane-ui", "halvane-ui://localhost", "", "", false},
                     framework::AccessAuthority::builtin());
  Shell shell{app};
  publish("0.2.0");
  const auto call = [&](const std::string& command, const std::string& args) {
    auto sink = std::make_shared<testing::CapturedReply>();
    commands::dispatch(shell, testing::page_call("main", command, args), framework::Reply(sink));
    return sink;
  };
  for (const auto& c : cases) {
    const std::string name = c.command + c.args;
    TempDir where;
    shell.updates = make({}, testing::make_install_folder(where));
    // A download needs a release found earlier, while the two checks find it themselves.
    if (c.found_before) {
      ASSERT_EQ(shell.updates->check(false, UpdateChannel::stable), UpdateState(UpdateState::Available{"0.2.0"}));
    }
    taken();

    // With 300 seconds on the hold, the reply can only come from the request being abandoned, not
    // from the feed answering.
    feed.hold(c.held, std::chrono::seconds(300));
    const auto running = call(c.command, c.args);
    ASSERT_TRUE(feed.held(c.held)) << name;
    // Called from the test's thread while the request waits on a pool thread, as a quit would be.
    shell.updates->on_exit(nullptr);
    EXPECT_EQ(testing::wait_reply(running), R"({"ok":)" + c.reply + "}") << name;
    // Counted after the abandoned request has been answered, so a later rise could only come from
    // the two requests below. Both get the state frozen at the quit, even the one that names
    // another channel.
    const auto asked = feed.seen().size();
    EXPECT_EQ(testing::wait_reply(call("check_for_updates", R"({"download":true,"channel":"beta"})")), R"({"ok":)" + c.reply + "}") << name;
    EXPECT_EQ(testing::wait_reply(call("download_update", "{}")), R"({"ok":)" + c.reply + "}") << name;
    EXPECT_EQ(feed.seen().size(), asked) << name;
    EXPECT_EQ(taken(), c.events) << name;
    // With nothing downloaded, the exit hook doesn't run the end-of-process hook. Compare with
    // quitting while ready, where it runs once.
    EXPECT_EQ(ended, 0) << name;
    EXPECT_EQ(fs::read_symlink(where / "current"), "0.1.2") << name;
    feed.let_go(c.held);
  }
}

struct InstallTest : UpdatesTest {
  TempDir data;
  testing::FakeRecorder fake{testing::kAnsweringRecorder};
  recorder::Supervisor supervisor{data.path(), recorder::BuildKind::release};
  bool recorder_up() { return fs::exists(data / "daemon.json"); }
  void SetUp() override {
    UpdatesTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test's body but still run TearDown, so no test
    // starts without its recorder.
    ASSERT_TRUE(supervisor.ensure_running());
    ASSERT_TRUE(supervisor.wait_ready());
  }
  void TearDown() override {
    // Also runs after tests that already stopped the recorder through an install or a quit.
    supervisor.stop();
    UpdatesTest::TearDown();
  }
  static bool eventually(const std::function<bool()>& done) { return testing::wait_until(done); }
};

TEST_F(InstallTest, RestartStopsTheRecorderSwitchesCurrentAndStartsTheNewVersion) {
  publish("0.2.0");
  auto updates = make();
  ASSERT_EQ(updates->check(true, UpdateChannel::stable), UpdateState(UpdateState::Ready{"0.2.0"}));
  // The second argument asks for the new version to be started afterwards. In a real process the
  // end hook wouldn't come back; here it only counts, so the call returns and the result can be
  // checked.
  ASSERT_TRUE(updates->install(&supervisor, true));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(cleaned, 1);
  EXPECT_FALSE(recorder_up());
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.0");
  EXPECT_EQ(read(root / "current" / "share" / "readme"), "the new version");
  // The new program runs as a process of its own, so its marker has to be waited for.
  ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
  EXPECT_EQ(read(marker), "--minimized|");
  // Installing uses up the downloaded package, so a second restart has nothing to install.
  EXPECT_EQ(updates->install(&supervisor, true).error(), "no update is downloaded");
}

// An install as it is laid out, found from the program's real path (as started through
// {prefix}/bin/halvane): the next version comes from the feed, installs beside the running one
// and `current` moves; Restart starts it through `current`; the old version stays until the next
// start, the new version's, removes it.
TEST_F(InstallTest, UpdatesAnInstallFoundFromTheRunningProgram) {
  TempDir prefix;
  const fs::path started = testing::make_install_prefix(prefix.path());
  // The path is resolved through its links first, since the install folder is worked out from
  // where the program really lies and not from the link that started it.
  const auto installed = platform::install_folder(fs::canonical(started));
  ASSERT_TRUE(installed);
  const fs::path lib = installed->root;
  publish("0.2.0");
  auto updates = make({}, installed);
  EXPECT_EQ(updates->current(), UpdateState(UpdateState::Idle{}));
  ASSERT_EQ(updates->check(true, UpdateChannel::stable), UpdateState(UpdateState::Ready{"0.2.0"}));
  EXPECT_EQ(fs::read_symlink(lib / "current"), "0.1.2");  // nothing installs before the restart

  // Restart to update, as the page asks for it.
  framework::App app(framework::AppOptions{"org.halvane.Test.Restart", "halvane-ui", "halvane-ui://localhost", "", "", false},
                     framework::AccessAuthority::builtin());
  Shell shell{app};
  // From here on the shell owns the Updates, and the local `updates` is empty.
  shell.updates = std::move(updates);
  // The fixture owns the supervisor, so the shared pointer gets a deleter that does nothing. With
  // the default one it would be destroyed twice.
  shell.supervisor = std::shared_ptr<recorder::Supervisor>(&supervisor, [](recorder::Supervisor*) {});
  auto sink = std::make_shared<testing::CapturedReply>();
  commands::dispatch(shell, testing::page_call("main", "restart_to_update", "{}"), framework::Reply(sink));
  EXPECT_EQ(testing::wait_reply(sink), R"({"ok":null})");  // this test's end of the process returns
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(cleaned, 1);
  EXPECT_FALSE(recorder_up());
  EXPECT_EQ(fs::read_symlink(lib / "current"), "0.2.0");
  EXPECT_EQ(fs::canonical(started), lib / "0.2.0" / "halvane");
  EXPECT_EQ(read(lib / "0.2.0" / "share" / "readme"), "the new version");
  EXPECT_EQ(read(lib / "0.2.0" / "uninstall"), read(lib / "0.1.2" / "uninstall"));
  for (const char* file : {"halvane", "uninstall", "ovist-recorder", "ovist-media.so", "ovist-steam-ticket", "packs/cs2/pack.json"})
    EXPECT_TRUE(fs::exists(lib / "0.1.2" / file)) << file;
  ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
  EXPECT_EQ(read(marker), "--minimized|");
  // The program was started by its path through `current`, not by the one that names the version's
  // folder.
  EXPECT_EQ(read(marker.string() + ".program"), (lib / "current" / "halvane").string());

  // The next start is the new version's: it is installed in its turn, and the old one goes.
  const auto next = platform::install_folder(fs::canonical(started));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->running, lib / "0.2.0");
  // The empty result isn't a list of what was removed: 0.1.2 is gone right after.
  EXPECT_TRUE(platform::remove_older_versions(*next, *Version::parse("0.2.0")).empty());
  EXPECT_FALSE(fs::exists(lib / "0.1.2"));
  EXPECT_EQ(fs::read_symlink(lib / "current"), "0.2.0");
  EXPECT_TRUE(fs::is_regular_file(lib / "0.2.0" / "halvane"));
}

// Every folder, file and link under `root`, with its mode and its bytes or target.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The entry's own status, not that of what a link points to, so moving `current` changes its
    // line. A folder with mode 755 reads "755 folder".
    const auto status = e.symlink_status();
    std::string& line = out[e.path().lexically_relative(root).string()];
    line = fmt::format("{:o} ", static_cast<unsigned>(status.permissions()));
    if (fs::is_symlink(status)) line += "-> " + fs::read_symlink(e.path()).string();
    else if (fs::is_directory(status)) line += "folder";
    else line += read(e.path());
  }
  return out;
}

TEST_F(InstallTest, APackageSignedForAnotherReleaseIsRefusedAndLeavesTheInstallAsItWas) {
  struct Case {
    UpdateChannel channel;  // of the check, and of the feed that names 0.2.0
    std::string signature;
    UpdateState state;
  };
  const auto refused = [](std::string error) { return UpdateState(UpdateState::Failed{std::move(error)}); };
  // Signed for beta, then the comment turned to stable.
  std::string altered = *framework::from_base64(key.sign_release(package, "0.2.0", "beta"));
  // "0.2.0 beta" is ten characters long. The comment now matches the stable feed, but the
  // signature over the comment no longer fits, and that is the error expected in the last row.
  altered.replace(altered.find("0.2.0 beta"), 10, "0.2.0 stable");
  // The feed names 0.2.0 in every row, so only the signed comment differs. Being no newer than the
  // running version is reported before being a different one: 0.1.0 isn't 0.2.0 either, yet it
  // gets the first message. 0.2.0+rebuilt is refused although Version's equality ignores build
  // metadata, so that match is stricter than ==.
  const Case cases[] = {
      {UpdateChannel::stable, key.sign_release(package, "0.2.0"), UpdateState(UpdateState::Ready{"0.2.0"})},
      {UpdateChannel::beta, key.sign_release(package, "0.2.0", "beta"), UpdateState(UpdateState::Ready{"0.2.0"})},
      {UpdateChannel::stable, key.sign_release(package, "0.1.2"),
       refused("the update package is signed for version 0.1.2, which isn't newer than the running 0.1.2")},
      {UpdateChannel::stable, key.sign_release(package, "0.1.0"),
       refused("the update package is signed for version 0.1.0, which isn't newer than the running 0.1.2")},
      {UpdateChannel::stable, key.sign_release(package, "0.3.0"), refused("the update package is signed for version 0.3.0, not 0.2.0")},
      {UpdateChannel::stable, key.sign_release(package, "0.2.0+rebuilt"), refused("the update package is signed for version 0.2.0+rebuilt, not 0.2.0")},
      {UpdateChannel::stable, key.sign_release(package, "0.2.0", "beta"), refused("the update package is signed for the beta channel, not stable")},
      {UpdateChannel::beta, key.sign_release(package, "0.2.0"), refused("the update package is signed for the stable channel, not beta")},
      {UpdateChannel::stable, key.sign_release(package, "0.2.0", "stable", "linux-aarch64"),
       refused("the update package is signed for linux-aarch64, not linux-x86_64")},
      {UpdateChannel::stable, key.sign(package),
       refused(R"(the update's trusted comment doesn't name its release as "halvane {version} {channel} {platform}")")},
      {UpdateChannel::stable, framework::base64(altered), refused("the update's trusted comment isn't signed by the update key")},
  };
  const auto before = listing(root.path());
  // Makes sure the comparisons below aren't between two empty listings.
  ASSERT_EQ(before.size(), 4u);
  for (const auto& c : cases) {
    const std::string channel(json::enum_name(c.channel));
    publish(channel, "0.2.0", package, c.signature);
    auto updates = make();
    const std::string signed_file = framework::from_base64(c.signature).value_or("");
    EXPECT_EQ(updates->check(true, c.channel), c.state) << channel << "\n" << signed_file;
    if (c.state.is<UpdateState::Failed>()) {
      // Nothing is downloaded, so neither a restart nor quitting installs anything.
      const auto restarted = updates->install(&supervisor, true);
      // Turned into text so that an install that wrongly succeeds shows up as "installed" and
      // error() is never read from a success.
      EXPECT_EQ(restarted ? "installed" : restarted.error(), "no update is downloaded");
      // Given no supervisor, so the recorder keeps running for the check below and for the next
      // case.
      updates->on_exit(nullptr);
    }
    feed.release(channel, "");
    // Holds for the two good signatures as well: downloading alone changes nothing in the install
    // folder.
    EXPECT_EQ(listing(root.path()), before) << channel << "\n" << signed_file;
    EXPECT_TRUE(recorder_up());
  }
  EXPECT_EQ(ended + cleaned, 0);
}

TEST_F(InstallTest, QuittingWhileReadyInstallsAndStartsNothing) {
  publish("0.2.0");
  auto updates = make();
  ASSERT_EQ(updates->check(true, UpdateChannel::stable), UpdateState(UpdateState::Ready{"0.2.0"}));
  updates->on_exit(&supervisor);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(recorder_up());
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.0");
  // Something that must not happen can't be waited for, so a wrongly started program gets a moment
  // to write its marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(marker));

  // Quitting with nothing downloaded only stops the recorder.
  TempDir other_root;
  auto plain = make({}, testing::make_install_folder(other_root));
  // The first quit stopped the recorder. It is brought back so that the second quit has one to
  // stop.
  supervisor.resume();
  ASSERT_TRUE(supervisor.ensure_running());
  ASSERT_TRUE(supervisor.wait_ready());
  plain->on_exit(&supervisor);
  EXPECT_FALSE(recorder_up());
  EXPECT_EQ(fs::read_symlink(other_root / "current"), "0.1.2");
  // Still the one from the first quit, so the second didn't run the end hook.
  EXPECT_EQ(ended, 1);
}

TEST_F(InstallTest, AFailedInstallSaysSoDropsThePackageAndStartsTheRecorderAgain) {
  // Properly signed, so it passes the download and reaches "ready". Only unpacking it for the
  // install shows that the program is missing.
  const std::string no_program = testing::tarball({{"share/readme", "no program"}});
  publish("stable", "0.2.0", no_program, key.sign_release(no_program, "0.2.0"));
  auto updates = make();
  ASSERT_EQ(updates->check(true, UpdateChannel::stable), UpdateState(UpdateState::Ready{"0.2.0"}));
  taken();
  EXPECT_EQ(updates->install(&supervisor, true).error(), "the update package has no halvane at its top");
  EXPECT_EQ(taken(), (std::vector<std::string>{failed("the update package has no halvane at its top")}));
  EXPECT_EQ(updates->install(&supervisor, true).error(), "no update is downloaded");
  // Waited for, since the recorder may take a moment to be up again after the failed install.
  EXPECT_TRUE(eventually([&] { return recorder_up(); }));
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.2");
  EXPECT_EQ(ended + cleaned, 0);
  // A new check may find the release again.
  publish("0.2.0");
  // Unlike "ready", a failed state doesn't answer the check by itself. The feed is asked again,
  // and the good package now published under the same version is fetched.
  EXPECT_EQ(updates->check(true, UpdateChannel::stable), UpdateState(UpdateState::Ready{"0.2.0"}));
}

}  // namespace
}  // namespace ovist_desktop::updater
