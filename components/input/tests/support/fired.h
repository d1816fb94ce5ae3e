// What the input tests bind and how they wait for what fires.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "input/matcher.h"
#include "runtime/mpsc.h"

namespace ovist_input::testing {

inline std::vector<ActionBindings> bookmark_on_ctrl_k() {
  using namespace ovist_protocol::hotkeys;
  return {{HotkeyAction::bookmark,
           {HotkeyBinding{HotkeyInput{KeyboardInput{{KeyModifier::ctrl}, "K"}}, HotkeyTrigger::Press{}, std::nullopt}}}};
}

// The next fired hotkey within `within`; none when nothing fired.
inline std::optional<FiredHotkey> next_fired(ovist_runtime::mpsc::Receiver<FiredHotkey>& rx,
                                             std::chrono::milliseconds within = std::chrono::seconds(10)) {
  const auto until = Clock::now() + within;
  while (Clock::now() < until) {
    if (auto f = rx.try_recv()) return std::move(*f);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Whether the next hotkey to fire within 10 s is `action` of `kind`.
inline ::testing::AssertionResult fires(ovist_runtime::mpsc::Receiver<FiredHotkey>& rx, HotkeyAction action,
                                        FiredHotkeyKind kind) {
  auto f = next_fired(rx);
  if (!f) return ::testing::AssertionFailure() << "nothing fired";
  if (f->action != action || f->kind != kind)
    return ::testing::AssertionFailure() << ovist_protocol::hotkeys::display_name(f->action) << " " << kind_name(f->kind)
                                         << " fired";
  return ::testing::AssertionSuccess();
}

}  // namespace ovist_input::testing
