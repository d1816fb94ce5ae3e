/*
 * Turns the session's lock signal into reset events. open_session_lock finds the session's bus
 * path, opens the system bus and subscribes; from then on read drives sd-bus, which calls on_lock,
 * and that appends to the vector read was given.
 */
#include "platform/session_lock.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cstdlib>

namespace ovist_input::platform {
namespace {

class SessionLock final : public EventSource {
 public:
  SessionLock(sd_bus* bus) : bus_(bus) {}
  ~SessionLock() override {
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
  }
  bool subscribe(const char* path) {
    return sd_bus_match_signal(bus_, &slot_, "org.freedesktop.login1", path, "org.freedesktop.login1.Session",
                               "Lock", &SessionLock::on_lock, this) >= 0;
  }
  int fd() const override { return sd_bus_get_fd(bus_); }
  bool read(std::vector<InputEvent>& out) override {
    out_ = &out;
    int r = 0;
    // One call handles at most one message, so the loop runs until 0 (nothing left) or a negative
    // error.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    out_ = nullptr;
    return r >= 0;
  }

 private:
  static int on_lock(sd_bus_message*, void* self, sd_bus_error*) {
    auto* me = static_cast<SessionLock*>(self);
    // out_ is set only while read runs; a signal dispatched at another time is dropped.
    if (me->out_) me->out_->push_back(InputEvent{Clock::now(), ResetEvent{}});
    return 0;
  }
  sd_bus* bus_;
  sd_bus_slot* slot_ = nullptr;
  std::vector<InputEvent>* out_ = nullptr;
};

}  // namespace

std::unique_ptr<EventSource> open_session_lock() {
  char* session = nullptr;
  if (sd_pid_get_session(0, &session) < 0 || !session) return nullptr;
  char* path = nullptr;
  const int encoded = sd_bus_path_encode("/org/freedesktop/login1/session", session, &path);
  std::free(session);
  if (encoded < 0) return nullptr;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    std::free(path);
    return nullptr;
  }
  auto lock = std::make_unique<SessionLock>(bus);
  const bool ok = lock->subscribe(path);
  std::free(path);
  // Dropping the object here also closes the bus, which its destructor owns.
  if (!ok) return nullptr;
  return lock;
}

}  // namespace ovist_input::platform
