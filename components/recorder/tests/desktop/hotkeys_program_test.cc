// Global hotkeys end to end: `ovist-recorder run --simulated` on the test display, keys injected
// with XTest, judged by what the WebSocket `/v1/ws` sends.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "process_support.h"
#include "protocol/api/server_message.h"
#include "protocol/json.h"
#include "recorder_process.h"
#include "support/x_session.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace api = ovist_protocol::api;
namespace hk = ovist_protocol::hotkeys;

// Each test gets its own recorder process, data folder and WebSocket client. Keys go in through x_
// and results come back through ws_.
class HotkeysProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    std::vector<std::string> env{"HOME=" + tmp_.path().string(), "NO_COLOR=1", "PATH=/usr/bin:/bin",
                                 std::string("DISPLAY=") + std::getenv("DISPLAY")};
    if (const char* auth = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + auth);
    // Port 0 asks the system for a free port, so the real number is read back from the output.
    // That and the token file are read only after the awaited line has appeared, as either could
    // be absent before.
    process_ = std::make_unique<RecorderProcess>(
        std::vector<std::string>{"--data-dir", (tmp_.path() / "data").string(), "run", "--simulated", "--port", "0",
                                 "--sim-speed", "10", "--library-dir", (tmp_.path() / "lib").string()},
        env);
    ASSERT_TRUE(process_->wait_for_output("(see `ovist-recorder token`)\n")) << process_->out();
    const int port = listening_port(process_->out());
    ASSERT_GT(port, 0);
    ws_ = std::make_unique<WsClient>(port, slurp(tmp_.path() / "data" / "token"));
  }

  // The next message holding every part, within 60 s; empty when none came.
  std::string until(std::initializer_list<std::string_view> parts) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // A message that does not match is dropped, so waits must follow the order in which the
      // events are expected. The deadline is checked only between reads.
      const std::string m = ws_->read();
      // A closed or failed connection ends the wait at once; the caller gets the same empty string
      // as on a timeout.
      if (m.starts_with("close") || m.starts_with("error")) return {};
      bool all = true;
      for (auto p : parts) all = all && m.find(p) != std::string::npos;
      if (all) return m;
    }
    return {};
  }

  // Presses the keys in the order given and releases them in reverse, so modifiers must come
  // first. Ctrl, Shift, P goes down in that order and comes up as P, Shift, Ctrl, which holds both
  // modifiers for the whole stroke of P.
  void chord(std::initializer_list<std::uint16_t> keys) {
    for (auto k : keys) x_.key(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) x_.key(*it, false);
  }

  // Each step into the reply gives null when the one before failed, so a malformed or refused
  // reply fails the test and returns default settings instead of dereferencing null.
  ovist_protocol::settings::PcSettings pc_settings(int id) {
    auto reply = api::ServerMessage::deserialize(ws_->request(id, R"({"type":"getPcSettings"})"));
    EXPECT_TRUE(reply);
    const auto* response = reply ? reply->get<api::ServerMessage::Response>() : nullptr;
    const auto* ok = response ? response->result.get<api::ResponseResult::Ok>() : nullptr;
    const auto* body = ok ? ok->body.get<api::bodies::PcSettings>() : nullptr;
    EXPECT_NE(body, nullptr);
    return body ? body->settings : ovist_protocol::settings::PcSettings{};
  }

  TempDir tmp_;
  ovist_input::testing::XSession x_;
  std::unique_ptr<RecorderProcess> process_;
  std::unique_ptr<WsClient> ws_;
};

TEST_F(HotkeysProgram, DefaultChordsSaveAndBookmarkAndANewBindingFiresThePalette) {
  EXPECT_NE(ws_->request(1, R"({"type":"startSession"})").find(R"("ok")"), std::string::npos);
  // More than the default save length recorded, so the clip's length is the binding's own.
  const std::regex sealed(R"re("start":(\d+),"duration":(\d+))re");
  // The end of the newest sealed segment, start plus duration in microseconds, tells how much is
  // recorded: a start of 38,000,000 and a duration of 2,000,000 give 40,000,000, which ends the
  // loop with 10 seconds to spare.
  for (std::int64_t recorded = 0; recorded < 40'000'000;) {
    const auto m = until({R"("segmentSealed")"});
    ASSERT_FALSE(m.empty()) << process_->out();
    std::smatch got;
    ASSERT_TRUE(std::regex_search(m, got, sealed)) << m;
    recorded = std::stoll(got[1]) + std::stoll(got[2]);
  }

  // The default save binding keeps what the settings page names as the default save, "Last 30
  // seconds", and the clip says so.
  chord({KEY_LEFTALT, KEY_F10});
  const auto clip = until({R"("clipCreated")"});
  ASSERT_FALSE(clip.empty()) << process_->out();
  EXPECT_NE(clip.find(R"("origin":{"type":"hotkey","seconds":30})"), std::string::npos) << clip;
  EXPECT_NE(clip.find(R"("title":"Last 30 seconds")"), std::string::npos) << clip;
  const std::regex range(R"re("range":\{"start":(\d+),"end":(\d+)\})re");
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(clip, kept, range)) << clip;
  // The length must match exactly: a clip starting at 12,000,000 has to end at 42,000,000.
  EXPECT_EQ(std::stoll(kept[2]) - std::stoll(kept[1]), 30'000'000) << clip;

  chord({KEY_LEFTALT, KEY_F8});
  const auto mark = until({R"("gameEvent")"});
  ASSERT_FALSE(mark.empty());
  EXPECT_NE(mark.find(R"("kind":{"type":"bookmark")"), std::string::npos) << mark;
  EXPECT_NE(mark.find(R"("source":"user")"), std::string::npos) << mark;

  auto pc = pc_settings(2);
  // The update below replaces the whole set of bindings, so the palette is added to those already
  // in effect rather than sent alone.
  auto bindings = pc.hotkeys.effective_bindings(pc.audio.push_to_talk);
  const auto press = [](std::vector<hk::KeyModifier> mods, std::string key) {
    return hk::HotkeyBinding{hk::HotkeyInput{hk::KeyboardInput{std::move(mods), std::move(key)}},
                             hk::HotkeyTrigger::Press{}, std::nullopt};
  };
  // Two chords for one action: Ctrl+Shift+P is the one pressed below, while Alt+Tab is there for
  // the conflict checks at the end.
  bindings.actions.push_back({hk::HotkeyAction::command_palette,
                              {press({hk::KeyModifier::ctrl, hk::KeyModifier::shift}, "P"),
                               press({hk::KeyModifier::alt}, "Tab")}});
  pc.hotkeys.bindings = bindings;
  const auto updated = ws_->request(
      3, R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(pc) + "}");
  ASSERT_NE(updated.find(R"("ok")"), std::string::npos) << updated;

  chord({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_P});
  // Waits for the message type alone, so a wrong action shows up in the failure text instead of as
  // a timeout.
  const auto palette = until({R"("hotkeyAction")"});
  ASSERT_FALSE(palette.empty());
  EXPECT_NE(palette.find(R"({"type":"hotkeyAction","action":"commandPalette"})"), std::string::npos) << palette;

  // Read back from the recorder, so the conflicts and owners checked are those it reports after
  // the update.
  const auto stored = pc_settings(4);
  ASSERT_TRUE(stored.hotkeys.bindings);
  // Input and reason are joined so that a failure names the chord concerned.
  std::vector<std::string> reasons;
  for (const auto& c : stored.hotkeys.bindings->conflicts) {
    reasons.push_back(ovist_protocol::json::to_json(c.binding.input) + " " + ovist_protocol::json::to_json(c.reason));
  }
  // Alt+Tab is Windows' own, and this is Linux: neither Windows nor its Game Bar owns a chord here.
  for (const auto& r : reasons) EXPECT_EQ(r.find(R"("type":"system")"), std::string::npos) << r;
  std::vector<std::string> owners;
  for (const auto& o : stored.hotkeys.bindings->owners) owners.push_back(o.name);
  EXPECT_EQ(std::find(owners.begin(), owners.end(), "Windows"), owners.end()) << ::testing::PrintToString(owners);
  EXPECT_EQ(std::find(owners.begin(), owners.end(), "Xbox Game Bar"), owners.end()) << ::testing::PrintToString(owners);
}

}  // namespace
}  // namespace ovist_recorder::testing

namespace ovist_recorder::testing {
namespace {

TEST_F(HotkeysProgram, TheStatusSaysTheHotkeysListenThroughTheXServer) {
  // No session is started first: the backend has to be in the status of an idle recorder too.
  const std::string status = ws_->request(1, R"({"type":"getStatus"})");
  EXPECT_NE(status.find(R"("hotkeys":{"backend":"x11","waylandSession":false})"), std::string::npos) << status;
}

}  // namespace
}  // namespace ovist_recorder::testing
