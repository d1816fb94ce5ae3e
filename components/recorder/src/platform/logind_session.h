// The LockedHint of this process's login session, asked of logind over a private system-bus
// connection. The presence probe's second source of "away".
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>

namespace ovist_recorder::platform {

// One thread at a time (the presence probe's).
class LogindSession {
 public:
  explicit LogindSession(std::chrono::milliseconds deadline) : deadline_(deadline) {}
  LogindSession(const LogindSession&) = delete;
  LogindSession& operator=(const LogindSession&) = delete;
  ~LogindSession();

  // Whether the session is locked; nothing when logind cannot be asked. After a failure logind
  // is asked again only after a pause, so a machine without it costs nothing per sample.
  std::optional<bool> locked();

 private:
  bool connect();
  void drop();

  std::chrono::milliseconds deadline_;
  GDBusConnection* bus_ = nullptr;
  std::chrono::steady_clock::time_point retry_at_{};
};

}  // namespace ovist_recorder::platform
