// The binding matcher over synthetic instants.
#include <gtest/gtest.h>

#include "input/matcher.h"

namespace ovist_input {
namespace {

using namespace std::chrono_literals;
using ovist_protocol::hotkeys::ControllerInput;
using ovist_protocol::hotkeys::HoldTrigger;
using ovist_protocol::hotkeys::HotkeyInput;
using ovist_protocol::hotkeys::HotkeyTrigger;
using ovist_protocol::hotkeys::KeyboardInput;
using KM = KeyModifier;
using Kind = FiredHotkeyKind;
using A = HotkeyAction;

// The origin of the instants in these tests, so a Feed time of 400 and t0 + 400ms name the same
// moment.
const Instant t0{};
const KeyCode Ctrl = KeyCode::modifier(KM::ctrl, Side::Left);
const KeyCode Shift = KeyCode::modifier(KM::shift, Side::Left);
const KeyCode ShiftR = KeyCode::modifier(KM::shift, Side::Right);
const KeyCode Alt = KeyCode::modifier(KM::alt, Side::Left);
const KeyCode K = KeyCode::letter('K');

HotkeyBinding key(std::vector<KM> mods, std::string k, HotkeyTrigger trigger = HotkeyTrigger::Press{}) {
  return HotkeyBinding{HotkeyInput{KeyboardInput{std::move(mods), std::move(k)}}, trigger, std::nullopt};
}
HotkeyBinding hold(std::vector<KM> mods, std::string k, std::uint32_t ms) {
  return key(std::move(mods), std::move(k), HoldTrigger{ms});
}
HotkeyBinding pad(std::vector<ControllerButton> buttons) {
  return HotkeyBinding{HotkeyInput{ControllerInput{std::move(buttons)}}, HotkeyTrigger::Press{}, std::nullopt};
}

// A matcher and a clock in milliseconds from t0.
struct Feed {
  Matcher m;
  // The constructor fills in just the entries. Which keys are down is learned from the events, so
  // a test has to send the modifier before the key that completes its chord.
  explicit Feed(std::vector<ActionBindings> actions) { m.entries = compile_bindings(actions); }
  // Returns what this one event fired, not a running total, so a check on a later step doesn't see
  // earlier firings.
  std::vector<FiredHotkey> at(int ms, std::variant<KeyEvent, MouseEvent, ControllerEvent, ResetEvent> ev) {
    return match_input_event(m, InputEvent{t0 + std::chrono::milliseconds(ms), ev});
  }
  std::vector<FiredHotkey> down(int ms, KeyCode k) { return at(ms, KeyEvent{k, true}); }
  std::vector<FiredHotkey> up(int ms, KeyCode k) { return at(ms, KeyEvent{k, false}); }
  // Plays the part of a timer: it runs the deadlines that have come by ms without sending an input
  // event, and collects what they fire entry by entry.
  std::vector<FiredHotkey> expire(int ms) {
    std::vector<FiredHotkey> out;
    for (auto& e : m.entries) expire_binding(e, t0 + std::chrono::milliseconds(ms), out);
    return out;
  }
};

struct Seen {
  A action;
  Kind kind;
  int ms;
  // Lets whole vectors of Seen be compared, so a check covers the number and order of firings as
  // well as each action, kind and time.
  bool operator==(const Seen&) const = default;
};
// gtest picks this operator up to print a failed comparison as text, ending in a time such as
// @400, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << display_name(s.action) << ' ' << kind_name(s.kind) << " @" << s.ms;
}
std::vector<Seen> seen(const std::vector<FiredHotkey>& fired) {
  std::vector<Seen> out;
  for (const auto& f : fired) {
    out.push_back({f.action, f.kind, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(f.time - t0).count())});
  }
  return out;
}

TEST(Matcher, ChordFiresAtTheKeyAndReleasesAtItsUpButNotInTheOtherOrder) {
  Feed r({{A::bookmark, {key({KM::ctrl}, "K")}}});
  EXPECT_TRUE(r.down(0, Ctrl).empty());
  EXPECT_EQ(seen(r.down(10, K)), (std::vector<Seen>{{A::bookmark, Kind::Pressed, 10}}));
  EXPECT_TRUE(r.down(20, K).empty()) << "auto-repeat";
  EXPECT_EQ(seen(r.up(30, K)), (std::vector<Seen>{{A::bookmark, Kind::Released, 30}}));
  // The chord already ended when K went up, so letting go of Ctrl afterwards must not report a
  // second release.
  EXPECT_TRUE(r.up(40, Ctrl).empty());

  Feed late({{A::bookmark, {key({KM::ctrl}, "K")}}});
  // K goes down before its modifier. The chord is judged when K arrives, so the Ctrl that follows
  // completes nothing.
  EXPECT_TRUE(late.down(0, K).empty());
  EXPECT_TRUE(late.down(10, Ctrl).empty());
}

TEST(Matcher, LargerChordsShadowSmallerOnesAndIncomparableOnesBothFire) {
  Feed r({{A::bookmark, {key({KM::ctrl}, "K")}}, {A::save_replay, {key({KM::ctrl, KM::shift}, "K")}}});
  r.down(0, Ctrl);
  r.down(1, Shift);
  // Ctrl+Shift+K contains Ctrl+K, so the larger chord wins and bookmark stays silent, although its
  // own keys are down too.
  EXPECT_EQ(seen(r.down(2, K)), (std::vector<Seen>{{A::save_replay, Kind::Pressed, 2}}));
  r.up(3, K);
  r.up(4, Shift);
  // With Shift up again the larger chord no longer fits, and the same key now reaches the smaller
  // one.
  EXPECT_EQ(seen(r.down(5, K)), (std::vector<Seen>{{A::bookmark, Kind::Pressed, 5}}));

  Feed only({{A::bookmark, {key({KM::ctrl}, "K")}}});
  only.down(0, Ctrl);
  only.down(1, Shift);
  // An extra Shift doesn't block Ctrl+K by itself; it takes a bound larger chord to do that.
  EXPECT_EQ(seen(only.down(2, K)), (std::vector<Seen>{{A::bookmark, Kind::Pressed, 2}}));

  Feed both({{A::bookmark, {key({KM::ctrl}, "K")}}, {A::mute_mic, {key({KM::alt}, "K")}}});
  both.down(0, Ctrl);
  both.down(1, Alt);
  // Neither of Ctrl+K and Alt+K contains the other, so one key press fires both, in the order the
  // actions were given.
  EXPECT_EQ(seen(both.down(2, K)),
            (std::vector<Seen>{{A::bookmark, Kind::Pressed, 2}, {A::mute_mic, Kind::Pressed, 2}}));
}

TEST(Matcher, DoublePressWindowDecidesBetweenATapAndADouble) {
  const std::vector<ActionBindings> actions{{A::bookmark, {key({}, "K")}},
                                            {A::save_replay, {key({}, "K", HotkeyTrigger::DoublePress{})}}};
  {
    Feed r(actions);
    r.down(0, K);
    // The tap can't be reported yet, because a second press may still turn it into a double. The
    // window runs 300 ms from the release: 100 + 300 = 400.
    EXPECT_TRUE(r.up(100, K).empty());
    ASSERT_TRUE(next_deadline(r.m));
    EXPECT_EQ(*next_deadline(r.m), t0 + 400ms);
    EXPECT_TRUE(r.expire(399).empty());
    // The deadline itself counts as expired. Press and release are both stamped 400, since the tap
    // is only settled then, not at the real key times of 0 and 100.
    EXPECT_EQ(seen(r.expire(400)),
              (std::vector<Seen>{{A::bookmark, Kind::Pressed, 400}, {A::bookmark, Kind::Released, 400}}));
  }
  {
    Feed r(actions);
    r.down(0, K);
    r.up(100, K);
    EXPECT_EQ(seen(r.down(200, K)), (std::vector<Seen>{{A::save_replay, Kind::DoublePressed, 200}}));
    EXPECT_EQ(seen(r.up(300, K)), (std::vector<Seen>{{A::save_replay, Kind::Released, 300}}));
    // The double press used up the waiting tap, so no late bookmark may follow once the window
    // would have closed.
    EXPECT_TRUE(r.expire(1000).empty());
  }
  {
    Feed r(actions);  // a second press exactly at release + 300 ms is too late
    r.down(0, K);
    r.up(100, K);
    // What fires here is the first tap, settled by the arrival of this event. The new press
    // reports nothing of its own yet, as it may in turn start a tap or a double.
    EXPECT_EQ(seen(r.down(400, K)),
              (std::vector<Seen>{{A::bookmark, Kind::Pressed, 400}, {A::bookmark, Kind::Released, 400}}));
  }
  {
    Feed r(actions);  // longer than the window: a plain press at the release
    r.down(0, K);
    EXPECT_EQ(seen(r.up(400, K)),
              (std::vector<Seen>{{A::bookmark, Kind::Pressed, 400}, {A::bookmark, Kind::Released, 400}}));
  }
  {
    Feed r(actions);  // a reset 100 ms in leaves the first tap waiting
    r.down(0, K);
    EXPECT_TRUE(r.at(100, ResetEvent{}).empty());
    EXPECT_TRUE(std::holds_alternative<WaitingSecond>(r.m.entries[0].state));
  }
}

TEST(Matcher, HoldsFireAtTheirDueTimeAndSuppressThePress) {
  Feed zero({{A::bookmark, {hold({}, "K", 0)}}});
  // A hold of 0 ms is due at the key down itself, so it needs no timer and carries the time of
  // that event.
  EXPECT_EQ(seen(zero.down(5, K)), (std::vector<Seen>{{A::bookmark, Kind::Held, 5}}));

  Feed r({{A::bookmark, {key({}, "K")}},
         {A::save_replay, {hold({}, "K", 1000)}},
         {A::mute_mic, {hold({}, "K", 500)}},
         {A::toggle_session, {hold({}, "K", 500)}}});
  EXPECT_TRUE(r.down(0, K).empty());
  // The timer runs 100 ms late, yet both holds carry their due time of 500. Equal due times keep
  // the order of the actions.
  EXPECT_EQ(seen(r.expire(600)),
            (std::vector<Seen>{{A::mute_mic, Kind::Held, 500}, {A::toggle_session, Kind::Held, 500}}));
  EXPECT_EQ(*next_deadline(r.m), t0 + 1000ms);
  // No timer ran at 1000, so the key up first delivers the overdue hold with its due time and then
  // the releases. Those follow the order in which the holds fired: the two at 500, then the one at
  // 1000. The plain press of bookmark is absent because a hold took its place.
  EXPECT_EQ(seen(r.up(1200, K)),
            (std::vector<Seen>{{A::save_replay, Kind::Held, 1000},
                               {A::mute_mic, Kind::Released, 1200},
                               {A::toggle_session, Kind::Released, 1200},
                               {A::save_replay, Kind::Released, 1200}}));

  Feed tap({{A::bookmark, {key({}, "K")}}, {A::save_replay, {hold({}, "K", 500)}}});
  tap.down(0, K);
  // Let go at 200, before the hold is due at 500, the key turns out to be a plain press. It could
  // not be reported at 0, while the hold was still possible.
  EXPECT_EQ(seen(tap.up(200, K)),
            (std::vector<Seen>{{A::bookmark, Kind::Pressed, 200}, {A::bookmark, Kind::Released, 200}}));
}

TEST(Matcher, ControllerChordsNeedOnePadHoldingEveryButton) {
  // One bit per button. An event carries the full set of buttons down on one pad, so a bit missing
  // from the next event for that pad means a release.
  const std::uint32_t a = 1u << 0, b = 1u << 1, x = 1u << 2;
  Feed r({{A::save_replay, {pad({ControllerButton::a, ControllerButton::b})}},
         {A::bookmark, {pad({ControllerButton::x})}}});
  EXPECT_TRUE(r.at(0, ControllerEvent{0, a}).empty());
  EXPECT_TRUE(r.at(1, ControllerEvent{1, b}).empty()) << "a+b over two pads";
  EXPECT_EQ(seen(r.at(2, ControllerEvent{0, a | b})), (std::vector<Seen>{{A::save_replay, Kind::Pressed, 2}}));
  EXPECT_TRUE(r.at(3, ControllerEvent{0, a | b}).empty()) << "no change";
  // A single event drops a and adds x: the release is reported before the new press, and b still
  // being down doesn't keep the x chord from firing.
  EXPECT_EQ(seen(r.at(4, ControllerEvent{0, b | x})),
            (std::vector<Seen>{{A::save_replay, Kind::Released, 4}, {A::bookmark, Kind::Pressed, 4}}));
}

TEST(Matcher, ResetReleasesWhatIsHeldAndLaterKeyUpsAreIgnored) {
  Feed r({{A::bookmark, {key({KM::ctrl}, "K")}}});
  r.down(0, Ctrl);
  r.down(1, K);
  EXPECT_EQ(seen(r.at(2, ResetEvent{})), (std::vector<Seen>{{A::bookmark, Kind::Released, 2}}));
  // The reset has already reported the release, so the real key up that comes later must not
  // report it twice.
  EXPECT_TRUE(r.up(3, K).empty());
  EXPECT_TRUE(r.m.held_keys.empty());
}

TEST(Matcher, ModifierKeysBindByGenericOrSidedName) {
  Feed generic({{A::bookmark, {key({KM::ctrl, KM::shift}, "Shift")}}});
  generic.down(0, Ctrl);
  // The bound key is itself a modifier and is listed among the modifiers as well. The generic name
  // takes either side, here the right Shift.
  EXPECT_EQ(seen(generic.down(1, ShiftR)), (std::vector<Seen>{{A::bookmark, Kind::Pressed, 1}}));

  Feed sided({{A::bookmark, {key({KM::shift, KM::ctrl}, "ShiftLeft")}}});
  sided.down(0, Ctrl);
  EXPECT_TRUE(sided.down(1, ShiftR).empty());
  // The right Shift is still down from the step before; it neither fired the sided binding nor
  // stops the left one from doing so.
  EXPECT_EQ(seen(sided.down(2, Shift)), (std::vector<Seen>{{A::bookmark, Kind::Pressed, 2}}));
}

TEST(Matcher, RebindingWhileHeldReleasesAndTheHeldKeyStaysQuiet) {
  const std::vector<ActionBindings> actions{{A::bookmark, {key({KM::ctrl}, "K")}}};
  Feed r(actions);
  r.down(0, Ctrl);
  r.down(1, K);
  // The bindings are unchanged, yet the rebuild still ends the running chord, with the time passed
  // to it.
  EXPECT_EQ(seen(rebuild_matcher(r.m, actions, t0 + 5ms)), (std::vector<Seen>{{A::bookmark, Kind::Released, 5}}));
  EXPECT_TRUE(r.up(6, K).empty());
  // Ctrl isn't sent again, so this press fires only because the rebuild kept the record of held
  // keys.
  EXPECT_EQ(seen(r.down(7, K)), (std::vector<Seen>{{A::bookmark, Kind::Pressed, 7}}));
}

TEST(Matcher, UnusableAndRepeatedBindingsAreLeftOut) {
  Feed r({{A::bookmark, {key({}, "Banana"), pad({}), key({KM::ctrl}, "K"), key({KM::ctrl}, "k")}}});
  // Four bindings go in and one entry comes out: Banana is no key, the pad chord has no buttons,
  // and k is the same key as K.
  ASSERT_EQ(r.m.entries.size(), 1u);
  r.down(0, Ctrl);
  EXPECT_EQ(r.down(1, K).size(), 1u);
}

}  // namespace
}  // namespace ovist_input
