// A stand-in of the desktop portal's GlobalShortcuts interface on a private bus: it owns
// org.freedesktop.portal.Desktop, answers CreateSession and BindShortcuts through Request
// Response signals as xdg-desktop-portal does, keeps what was bound and which sessions were
// closed, and emits Activated and Deactivated when the test asks. A fault mode makes it refuse or
// never answer. Runs its bus on a thread of its own; the test talks to it from any thread.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovist_input::testing {

class ShortcutsPortal {
 public:
  enum class Mode {
    serves,
    no_interface,     // owns the portal's name, but without GlobalShortcuts
    refuses_session,  // CreateSession's Response: 2
    cancels_binding,  // BindShortcuts' Response: 1, the user said no
    never_answers,    // replies to the calls, never sends a Response
  };

  struct Shortcut {
    std::string id;
    std::string description;
    std::string preferred_trigger;
    bool operator==(const Shortcut&) const = default;
  };
  struct Binding {
    std::string session;
    std::vector<Shortcut> shortcuts;
  };

  ShortcutsPortal(const std::string& address, Mode mode) : mode_(mode), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, ready = std::move(ready)]() mutable { run(address, ready); });
    ok_ = started.wait_for(std::chrono::seconds(20)) == std::future_status::ready && started.get();
  }
  ~ShortcutsPortal() {
    post([this] { stop_ = true; });
    if (thread_.joinable()) thread_.join();
    ::close(wake_);
  }
  ShortcutsPortal(const ShortcutsPortal&) = delete;
  ShortcutsPortal& operator=(const ShortcutsPortal&) = delete;

  bool ok() const { return ok_; }

  // Waits until `count` BindShortcuts calls have come; what they bound, in order.
  std::vector<Binding> bindings(std::size_t count, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock lk(m_);
    cv_.wait_for(lk, within, [&] { return bindings_.size() >= count; });
    return bindings_;
  }
  // Waits until `session` is closed; false when it wasn't within the time.
  bool closed(const std::string& session, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, within, [&] { return std::find(closed_.begin(), closed_.end(), session) != closed_.end(); });
  }

  // Activated or Deactivated of `id` in the latest bound session.
  void activate(const std::string& id) { emit("Activated", id); }
  void deactivate(const std::string& id) { emit("Deactivated", id); }

 private:
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";

  void post(std::function<void()> f) {
    {
      std::lock_guard lk(m_);
      queue_.push_back(std::move(f));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  void emit(const char* member, const std::string& id) {
    post([this, member, id] {
      std::string session;
      {
        std::lock_guard lk(m_);
        if (!bindings_.empty()) session = bindings_.back().session;
      }
      sd_bus_emit_signal(bus_, kPath, "org.freedesktop.portal.GlobalShortcuts", member, "osta{sv}", session.c_str(),
                         id.c_str(), std::uint64_t{0}, 0);
    });
  }

  // The path a portal makes from the caller's unique name and a token.
  static std::string path_for(const char* kind, sd_bus_message* m, const std::string& token) {
    std::string sender = sd_bus_message_get_sender(m);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(kPath) + "/" + kind + "/" + sender + "/" + token;
  }

  // The string members of an a{sv}.
  static std::map<std::string, std::string> read_options(sd_bus_message* m) {
    std::map<std::string, std::string> out;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return out;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      const char* contents = nullptr;
      char type = 0;
      sd_bus_message_peek_type(m, &type, &contents);
      if (contents && std::strcmp(contents, "s") == 0) {
        const char* value = nullptr;
        sd_bus_message_read(m, "v", "s", &value);
        if (key && value) out[key] = value;
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return out;
  }

  void respond(const std::string& request, std::uint32_t code, const std::string& session) {
    if (mode_ == Mode::never_answers) return;
    if (session.empty())
      sd_bus_emit_signal(bus_, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", code, 0);
    else
      sd_bus_emit_signal(bus_, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", code, 1,
                         "session_handle", "o", session.c_str());
  }

  static int on_create(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<ShortcutsPortal*>(self);
    auto options = read_options(m);
    const std::string request = path_for("request", m, options["handle_token"]);
    const std::string session = path_for("session", m, options["session_handle_token"]);
    sd_bus_reply_method_return(m, "o", request.c_str());
    if (me->mode_ == Mode::refuses_session) {
      me->respond(request, 2, "");
      return 1;
    }
    sd_bus_slot* slot = nullptr;
    sd_bus_add_object_vtable(me->bus_, &slot, session.c_str(), "org.freedesktop.portal.Session", kSessionVtable, me);
    me->session_slots_[session] = slot;
    me->respond(request, 0, session);
    return 1;
  }

  static int on_bind(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<ShortcutsPortal*>(self);
    const char* session = nullptr;
    sd_bus_message_read(m, "o", &session);
    Binding binding{session ? session : "", {}};
    sd_bus_message_enter_container(m, 'a', "(sa{sv})");
    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
      const char* id = nullptr;
      sd_bus_message_read(m, "s", &id);
      auto options = read_options(m);
      binding.shortcuts.push_back(Shortcut{id ? id : "", options["description"], options["preferred_trigger"]});
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    const char* parent = nullptr;
    sd_bus_message_read(m, "s", &parent);
    auto options = read_options(m);
    const std::string request = path_for("request", m, options["handle_token"]);
    sd_bus_reply_method_return(m, "o", request.c_str());
    {
      std::lock_guard lk(me->m_);
      me->bindings_.push_back(binding);
    }
    me->cv_.notify_all();
    me->respond(request, me->mode_ == Mode::cancels_binding ? 1 : 0, "");
    return 1;
  }

  static int on_close(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<ShortcutsPortal*>(self);
    const std::string session = sd_bus_message_get_path(m);
    sd_bus_reply_method_return(m, "");
    if (auto it = me->session_slots_.find(session); it != me->session_slots_.end()) {
      sd_bus_slot_unref(it->second);
      me->session_slots_.erase(it);
    }
    {
      std::lock_guard lk(me->m_);
      me->closed_.push_back(session);
    }
    me->cv_.notify_all();
    return 1;
  }

  static int on_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 1u);
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CreateSession", "a{sv}", "o", &ShortcutsPortal::on_create, 0),
      SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", &ShortcutsPortal::on_bind, 0),
      SD_BUS_PROPERTY("version", "u", &ShortcutsPortal::on_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};
  static constexpr sd_bus_vtable kSessionVtable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Close", "", "", &ShortcutsPortal::on_close, 0), SD_BUS_VTABLE_END};

  void run(const std::string& address, std::promise<bool>& ready) {
    sd_bus_slot* object = nullptr;
    bool ok = sd_bus_new(&bus_) >= 0 && sd_bus_set_address(bus_, address.c_str()) >= 0 &&
              sd_bus_set_bus_client(bus_, 1) >= 0 && sd_bus_start(bus_) >= 0;
    if (ok && mode_ != Mode::no_interface)
      ok = sd_bus_add_object_vtable(bus_, &object, kPath, "org.freedesktop.portal.GlobalShortcuts", kVtable, this) >= 0;
    if (ok) ok = sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) >= 0;
    ready.set_value(ok);
    while (ok && !stop_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lk(m_);
        work.swap(queue_);
      }
      for (auto& f : work) f();
      sd_bus_flush(bus_);
      if (stop_) break;
      pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
      ::poll(fds, 2, 100);
      if (fds[1].revents) {
        std::uint64_t n = 0;
        [[maybe_unused]] auto r = ::read(wake_, &n, sizeof n);
      }
    }
    for (auto& [path, slot] : session_slots_) sd_bus_slot_unref(slot);
    sd_bus_slot_unref(object);
    sd_bus_flush_close_unref(bus_);
  }

  Mode mode_;
  int wake_;
  bool ok_ = false;
  bool stop_ = false;  // the bus thread's own
  sd_bus* bus_ = nullptr;
  std::map<std::string, sd_bus_slot*> session_slots_;  // the bus thread's own
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<Binding> bindings_;
  std::vector<std::string> closed_;
};

}  // namespace ovist_input::testing
