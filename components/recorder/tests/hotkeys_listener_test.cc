// The hotkey listener: which fired hotkeys become commands, their debug events, and its end.
#include "recorder/hotkeys/listener.h"

#include <gtest/gtest.h>

#include "recorder/hotkeys/start.h"
#include "runtime/runtime.h"
#include "support/captured_log.h"
#include "test_support.h"

namespace ovist_recorder::hotkeys {
namespace {

namespace hk = ovist_protocol::hotkeys;
using orchestrator::capture::HotkeyCommand;
using ovist_input::FiredHotkey;
using Kind = ovist_input::FiredHotkeyKind;

// Builds a fired hotkey on one fixed Alt+F10 binding. Its trigger stays Press even when the kind
// is Held or Released, so what the tests see differs by action, kind and params alone.
FiredHotkey fired(hk::HotkeyAction action, Kind kind, std::optional<hk::HotkeyParams> params = std::nullopt) {
  hk::HotkeyBinding b{hk::HotkeyInput{hk::KeyboardInput{{hk::KeyModifier::alt}, "F10"}}, hk::HotkeyTrigger::Press{},
                      std::move(params)};
  return FiredHotkey{std::move(b), ovist_input::Instant{}, kind, action};
}

TEST(HotkeyListener, PushToTalkIsDownUntilItsReleaseAndOtherReleasesAreDropped) {
  // Held and DoublePressed count as down too: a repeat while the key is held must not look like a
  // release.
  for (Kind k : {Kind::Pressed, Kind::Held, Kind::DoublePressed}) {
    auto c = command_for(fired(hk::HotkeyAction::push_to_talk, k));
    ASSERT_TRUE(c);
    ASSERT_TRUE(std::holds_alternative<HotkeyCommand::PushToTalk>(c->value));
    EXPECT_TRUE(std::get<HotkeyCommand::PushToTalk>(c->value).down);
  }
  auto up = command_for(fired(hk::HotkeyAction::push_to_talk, Kind::Released));
  ASSERT_TRUE(up);
  EXPECT_FALSE(std::get<HotkeyCommand::PushToTalk>(up->value).down);
  // A release of another action gives no command; otherwise one press and release of the key would
  // bookmark twice.
  EXPECT_FALSE(command_for(fired(hk::HotkeyAction::bookmark, Kind::Released)));
  EXPECT_EQ(command_for(fired(hk::HotkeyAction::command_palette, Kind::Held))->name(), "CommandPalette");
}

TEST(HotkeyListener, SaveReplayCarriesTheLengthOfItsParams) {
  auto with = command_for(fired(hk::HotkeyAction::save_replay, Kind::Pressed,
                                hk::HotkeyParams{hk::SaveReplayParams{hk::ReplayLength{hk::ReplaySeconds{30}}}}));
  ASSERT_TRUE(with);
  const auto& save = std::get<HotkeyCommand::SaveReplay>(with->value);
  ASSERT_TRUE(save.length);
  EXPECT_EQ(save.length, (hk::ReplayLength{hk::ReplaySeconds{30}}));
  // Without parameters, as the default binding has none, it keeps the default save length.
  auto without = command_for(fired(hk::HotkeyAction::save_replay, Kind::Pressed));
  ASSERT_TRUE(without);
  EXPECT_EQ(std::get<HotkeyCommand::SaveReplay>(without->value).length, (hk::ReplayLength{hk::ReplaySeconds{30}}));
}

TEST(HotkeyListener, EveryFiredHotkeyIsLoggedAndOnlyActingOnesReachTheOrchestrator) {
  ovist_runtime::testing::CapturedLog log("ovist_recorder::hotkeys=debug");
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto in = ovist_runtime::mpsc::unbounded_channel<FiredHotkey>();
  // Nobody reads this channel until listen has returned, so its 16 places must hold whatever is
  // forwarded; here that is one command.
  auto out = ovist_runtime::mpsc::channel<HotkeyCommand>(16);
  ASSERT_TRUE(in.first.send(fired(hk::HotkeyAction::bookmark, Kind::Pressed)));
  ASSERT_TRUE(in.first.send(fired(hk::HotkeyAction::bookmark, Kind::Released)));
  {
    // The moved sender is destroyed at the closing brace, which closes the channel. The two queued
    // hotkeys can still be received; after them listen sees the end and returns. With a live
    // sender block_on would keep waiting.
    auto gone = std::move(in.first);
  }
  rt.block_on(listen(std::move(in.second), out.first));
  auto first = out.second.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "Bookmark");
  // The queue held a press and a release, and one command came out, so the release was dropped
  // after being logged.
  EXPECT_FALSE(out.second.try_recv());
  EXPECT_EQ(log.matching({"DEBUG", "ovist_recorder::hotkeys", "hotkey", "action=Bookmark", "kind=Pressed"}).size(), 1u);
  EXPECT_EQ(log.matching({"DEBUG", "ovist_recorder::hotkeys", "hotkey", "action=Bookmark", "kind=Released"}).size(), 1u);
}

TEST(HotkeyListener, AGoneOrchestratorEndsTheListenerAndClosesTheFiredChannel) {
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto in = ovist_runtime::mpsc::unbounded_channel<FiredHotkey>();
  auto out = ovist_runtime::mpsc::channel<HotkeyCommand>(16);
  {
    auto gone = std::move(out.second);
  }
  ASSERT_TRUE(in.first.send(fired(hk::HotkeyAction::bookmark, Kind::Pressed)));
  // The fired channel still has its sender, so what ends listen here is the failed forwarding of
  // the bookmark.
  rt.block_on(listen(std::move(in.second), out.first));
  // The receiver was moved into listen and is gone once it returns, so this send is refused and
  // the sender learns that nobody listens.
  EXPECT_FALSE(in.first.send(fired(hk::HotkeyAction::bookmark, Kind::Pressed)));
}

TEST(HotkeyStart, AStartFailureIsTheInputServicesErrorAndABrokenServiceOnlyWarns) {
  ovist_runtime::testing::CapturedLog log;
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto out = ovist_runtime::mpsc::channel<HotkeyCommand>(16);
  ovist_input::InputServiceOptions refused;
  // Replaces the opening of real input devices, so the result does not depend on the machine
  // running the test.
  refused.open_raw_sources = [](const std::vector<ovist_input::ActionBindings>&) -> std::expected<ovist_input::RawInput, std::string> {
    return std::unexpected(std::string(ovist_input::kNoInputSource));
  };
  auto failed = start(rt.executor(), InputSlot{}, {}, out.first, refused);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "the input service failed to start: no X display and no readable keyboard in /dev/input");

  ovist_input::InputServiceOptions quiet;
  // An empty RawInput opens without error, which is enough for the service to start with no
  // devices at all.
  quiet.open_raw_sources = [](const std::vector<ovist_input::ActionBindings>&) -> std::expected<ovist_input::RawInput, std::string> {
    return ovist_input::RawInput{};
  };
  auto running = start(rt.executor(), InputSlot{}, {}, out.first, quiet);
  ASSERT_TRUE(running) << running.error().text();
  (*running)->update_bindings({});
  EXPECT_TRUE(log.with("cannot update hotkey bindings").empty());
  (*running)->stop();
  (*running)->update_bindings({});
  // After stop the update still returns normally and leaves a warning; there is one, since the
  // update before stop logged none.
  EXPECT_EQ(log.matching({"WARN", "cannot update hotkey bindings", "the input service has stopped"}).size(), 1u);
}

}  // namespace
}  // namespace ovist_recorder::hotkeys
