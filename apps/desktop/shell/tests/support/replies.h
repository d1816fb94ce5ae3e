// Page calls made in-process: a call from a window with JSON arguments, and its reply waited for
// by running the main context (where replies are delivered).
#pragma once

#include <glib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "framework/app.h"
#include "protocol/json.h"

namespace ovist_desktop::testing {

struct CapturedReply : framework::Reply::Sink {
  std::optional<std::string> text;
  void deliver(std::string t) override { text = std::move(t); }
};

inline framework::Call page_call(std::string window, std::string command, std::string_view args_json) {
  auto args = ovist_protocol::json::from_json<ovist_protocol::json::Value>(args_json);
  return framework::Call{std::move(window), std::move(command), args ? std::move(*args) : ovist_protocol::json::Value{}};
}

// {"ok":…} or {"err":"…"}; empty when nothing came within 20 s.
inline std::string wait_reply(const std::shared_ptr<CapturedReply>& r) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!r->text && std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return r->text.value_or("");
}

}  // namespace ovist_desktop::testing
