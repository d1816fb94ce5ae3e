// The GlobalShortcuts portal over sd-bus: CreateSession and BindShortcuts, each answered by a
// Request's Response signal, then the Activated and Deactivated signals of the session. Signals
// count only from the portal's own unique name, so no other program on the bus can press keys.
#include "platform/global_shortcuts.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "protocol/hotkeys/hotkey_input.h"
#include "runtime/log.h"

namespace ovist_input::platform {
namespace {

using ovist_protocol::hotkeys::KeyboardInput;
using Steady = std::chrono::steady_clock;

// Turns the portal's shortcut signals into key events. open_global_shortcuts connects to the bus,
// learns the portal's unique name and hands the connection to a GlobalShortcuts, which subscribes
// to the signals and then binds the list portal_shortcuts derives from the bindings. Signals reach
// press and release, which keep active_ and held_ in step and write to the vector given to read,
// or to parked_ when the bus runs outside read. Nothing is locked, so the object belongs to one
// thread at a time.
constexpr std::string_view kTarget = "ovist_input::platform::global_shortcuts";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

// Indexed by the value of a named key, so the order has to follow that numbering; a misplaced
// entry would bind another key without any error.
constexpr std::array<std::string_view, kNamedKeyCount> kNamedKeysyms = {
    "space", "Return", "Tab", "Escape", "BackSpace", "Caps_Lock", "Insert", "Delete", "Home", "End", "Prior",
    "Next", "Up", "Down", "Left", "Right", "Print", "Scroll_Lock", "Pause", "Num_Lock", "Menu", "minus", "equal",
    "bracketleft", "bracketright", "backslash", "semicolon", "apostrophe", "grave", "comma", "period", "slash",
    "less", "KP_Add", "KP_Subtract", "KP_Multiply", "KP_Divide", "KP_Decimal", "KP_Enter", "XF86AudioPlay",
    "XF86AudioNext", "XF86AudioPrev", "XF86AudioStop", "XF86AudioRaiseVolume", "XF86AudioLowerVolume",
    "XF86AudioMute"};

// Both tables are indexed by modifier number, and bit i of a modifier mask stands for entry i.
// Reordering them would make the trigger text disagree with the keys sent for it.
constexpr std::array<std::string_view, 4> kModifierKeysyms = {"Control", "Alt", "Shift", "Super"};
constexpr std::array<std::string_view, 4> kModifierWords = {"CTRL", "ALT", "SHIFT", "LOGO"};

// Char values are upper-case letters and come out in lower case: 'R' is 82, 82 - 65 + 97 = 114,
// 'r'. A named value past the table yields an empty string.
std::string keysym(const KeyCode& key) {
  switch (key.kind) {
    case KeyCode::Kind::Char: return std::string(1, static_cast<char>(key.value - 'A' + 'a'));
    case KeyCode::Kind::Digit: return std::string(1, static_cast<char>('0' + key.value));
    case KeyCode::Kind::Function: return "F" + std::to_string(key.value);
    case KeyCode::Kind::Numpad: return "KP_" + std::to_string(key.value);
    case KeyCode::Kind::Modifier:
      return std::string(kModifierKeysyms[key.value & 3]) + (key.side == Side::Left ? "_L" : "_R");
    case KeyCode::Kind::Named: break;
  }
  return key.value < kNamedKeyCount ? std::string(kNamedKeysyms[key.value]) : std::string();
}

KeyCode key_of(const KeyToken& token) {
  if (const auto* m = std::get_if<KeyModifier>(&token)) return KeyCode::modifier(*m, Side::Left);
  return std::get<KeyCode>(token);
}

// The labels are joined into a shortcut's description, where portal_shortcuts looks for a label by
// substring before adding it. No label here contains another; one that did could keep the shorter
// one out.
std::string action_label(HotkeyAction action) {
  switch (action) {
    case HotkeyAction::save_replay: return "Save replay";
    case HotkeyAction::bookmark: return "Bookmark";
    case HotkeyAction::toggle_session: return "Start or stop full session";
    case HotkeyAction::pause_buffer: return "Pause buffer";
    case HotkeyAction::push_to_talk: return "Push to talk";
    case HotkeyAction::mute_mic: return "Mute mic";
    case HotkeyAction::command_palette: return "Command palette";
    case HotkeyAction::open_last_clip: return "Open last clip";
    case HotkeyAction::copy_for_discord: return "Copy clip for Discord";
  }
  return {};
}

// The last element of a request or session path: letters, digits and underscores.
std::string next_token() {
  // The process id and a running number keep tokens apart between processes and calls.
  // CreateSession uses up two, one for the request and one for the session.
  static std::atomic<unsigned> counter{0};
  return "halvane_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1) + 1);
}

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
};

// Holds one reference, dropped at the end of the scope; unref takes null, so a message never
// created needs no check. Not to be copied, as both copies would drop the same reference.
struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

// Owns one signal match: dropping the slot removes the match and ends its callbacks. Moving
// empties the source, so a match is released once and can live in a vector.
struct Slot {
  sd_bus_slot* s = nullptr;
  Slot() = default;
  Slot(Slot&& o) noexcept : s(std::exchange(o.s, nullptr)) {}
  Slot& operator=(Slot&& o) noexcept {
    if (this != &o) {
      sd_bus_slot_unref(s);
      s = std::exchange(o.s, nullptr);
    }
    return *this;
  }
  ~Slot() { sd_bus_slot_unref(s); }
};

// `r` is the negative errno of the failed call. A local timeout and the bus's two timeout errors
// give one text; otherwise the error's message is preferred to its name, with the errno text as
// the last resort.
std::string call_failure(int r, const sd_bus_error& e) {
  if (r == -ETIMEDOUT || sd_bus_error_has_name(&e, SD_BUS_ERROR_TIMEOUT) || sd_bus_error_has_name(&e, SD_BUS_ERROR_NO_REPLY))
    return "no answer in time";
  if (e.message && *e.message) return e.message;
  if (e.name && *e.name) return e.name;
  return std::strerror(-r);
}

// A portal Request's Response: 0 success, 1 cancelled by the user, 2 ended otherwise.
struct Response {
  bool arrived = false;
  std::uint32_t code = 2;
  std::optional<std::string> session_handle;
};

std::string refusal(std::uint32_t code) {
  return code == 1 ? "the user cancelled it" : "the portal ended it (" + std::to_string(code) + ")";
}

// Reads one a{sv} entry's variant as an object path or a string (portals have sent both for
// session handles).
std::optional<std::string> read_path_variant(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) < 0 || type != 'v' || !contents) return std::nullopt;
  // A variant of another type still has to be consumed, so that the caller can leave the
  // dictionary entry and go on to the next.
  if (std::strcmp(contents, "o") != 0 && std::strcmp(contents, "s") != 0) {
    (void)sd_bus_message_skip(m, "v");
    return std::nullopt;
  }
  if (sd_bus_message_enter_container(m, 'v', contents) < 0) return std::nullopt;
  const char* value = nullptr;
  const int r = sd_bus_message_read_basic(m, contents[0], &value);
  (void)sd_bus_message_exit_container(m);
  if (r < 0 || !value) return std::nullopt;
  return std::string(value);
}

// Runs inside sd_bus_process and fills the Response that request waits on. Without a readable code
// `arrived` stays false and the wait goes on to its deadline. With one the answer counts, even if
// the results after it can't be parsed; a missing session handle is then turned down by
// create_session.
int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* out = static_cast<Response*>(userdata);
  std::uint32_t code = 2;
  if (sd_bus_message_read(m, "u", &code) < 0) return 0;
  out->arrived = true;
  out->code = code;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) break;
    if (key && std::strcmp(key, "session_handle") == 0) {
      out->session_handle = read_path_variant(m);
    } else {
      (void)sd_bus_message_skip(m, "v");
    }
    (void)sd_bus_message_exit_container(m);
  }
  return 0;
}

// Event source over one portal connection, which it owns. held_ counts the active shortcuts behind
// each key, so a key shared by two goes down once and comes up with the last. The object's address
// is given to sd-bus as callback data, so it must not move.
class GlobalShortcuts final : public EventSource {
 public:
  GlobalShortcuts(sd_bus* bus, std::string portal, std::chrono::milliseconds deadline)
      : bus_(bus), portal_(std::move(portal)), deadline_(deadline) {}
  // The slots go before the bus is closed; left to the members' own destruction they would outlast
  // it.
  ~GlobalShortcuts() override {
    session_slots_.clear();
    signal_slots_.clear();
    // Leaving the bus closes the portal's session too.
    sd_bus_flush_close_unref(bus_);
  }

  int fd() const override { return sd_bus_get_fd(bus_); }

  // Parked events come first, as they happened before anything processed here. While out_ is set
  // the callbacks write straight to the caller's vector. False means the source is finished.
  bool read(std::vector<InputEvent>& out) override {
    out.insert(out.end(), parked_.begin(), parked_.end());
    parked_.clear();
    out_ = &out;
    int r = 0;
    // Runs until nothing is left to handle: messages sd-bus has already taken from the socket
    // would not make the descriptor readable again.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    out_ = nullptr;
    if (r < 0) {
      OVIST_LOG_WARN(kTarget, "the session bus went away; global shortcuts end", {"err", std::strerror(-r)});
      return false;
    }
    // Looked at after the loop, so signals queued ahead of Closed are handled first. Keys still
    // held are released here, as their shortcuts' session is gone.
    if (closed_) {
      release_all(out);
      OVIST_LOG_WARN(kTarget, "the portal closed the shortcuts' session; global shortcuts end");
      return false;
    }
    return true;
  }

  // The comparison covers trigger, description and keys, so a second action on an already bound
  // key also makes a new session. If both the new and the earlier set are refused, shortcuts_ is
  // left empty, and a later call with shortcuts tries again.
  void rebind(const std::vector<ActionBindings>& actions) override {
    auto wanted = portal_shortcuts(actions);
    if (wanted == shortcuts_) return;
    // One session of ours at a time: a portal may key its shortcuts by id across sessions.
    // A copy: closing the session releases what is held, which it looks up among these.
    auto before = shortcuts_;
    close_session();
    if (auto bound = bind(std::move(wanted)); !bound) {
      OVIST_LOG_WARN(kTarget, "the portal refused the new hotkeys; the earlier ones stay bound", {"err", bound.error()});
      if (auto again = bind(std::move(before)); !again)
        OVIST_LOG_WARN(kTarget, "the portal refused the earlier hotkeys too", {"err", again.error()});
    }
  }

  // Has to run before bind, so that a press right after the binding is heard. The matches name no
  // session and so last across rebinds; shortcut_of sorts out signals of other sessions.
  std::expected<void, std::string> subscribe() {
    for (const char* member : {"Activated", "Deactivated"}) {
      Slot slot;
      const int r = sd_bus_match_signal(bus_, &slot.s, portal_.c_str(), kPortalPath, kShortcuts, member,
                                        std::strcmp(member, "Activated") == 0 ? &on_activated : &on_deactivated, this);
      if (r < 0) return std::unexpected(fmt::format("listening for {}: {}", member, std::strerror(-r)));
      signal_slots_.push_back(std::move(slot));
    }
    return {};
  }

  // Binds the shortcuts in a new session; none to bind holds no session.
  std::expected<void, std::string> bind(std::vector<PortalShortcut> shortcuts) {
    if (shortcuts.empty()) {
      shortcuts_.clear();
      return {};
    }
    // Expects no open session, as session_ is overwritten here. Once it is set, a failure goes
    // through close_session, which asks the portal to drop the session and empties shortcuts_.
    auto session = create_session();
    if (!session) return std::unexpected("creating the session: " + session.error());
    session_ = *session;
    if (auto watched = watch_session(); !watched) {
      close_session();
      return std::unexpected(watched.error());
    }
    // Known before the answer: an Activated may come right behind it.
    shortcuts_ = std::move(shortcuts);
    if (auto bound = bind_shortcuts(shortcuts_); !bound) {
      close_session();
      return std::unexpected("binding the shortcuts: " + bound.error());
    }
    drain();
    return {};
  }

 private:
  Steady::time_point deadline() const { return Steady::now() + deadline_; }

  // The request path the portal will answer on for `token` (the caller's unique name without its
  // colon, dots as underscores), listened to before the call so no answer is missed.
  std::expected<std::string, std::string> request_path(const std::string& token) {
    // For the unique name :1.42 and a token t the path ends in /request/1_42/t. Should the portal
    // use another path, request learns it from the reply.
    const char* unique = nullptr;
    if (const int r = sd_bus_get_unique_name(bus_, &unique); r < 0 || !unique)
      return std::unexpected(std::string("no unique name on the bus"));
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
  }

  // Waits for `response` until `until`; the wait fails on a broken bus or the deadline.
  std::expected<void, std::string> await(const Response& response, Steady::time_point until) {
    // on_response sets `arrived` from inside sd_bus_process. A positive result means something was
    // handled, so the flag is looked at again at once; only an idle bus gets to the deadline test
    // and the sleep. An interrupted sleep goes round again with the remaining time worked out
    // anew.
    while (!response.arrived) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) return std::unexpected(std::string("the session bus went away: ") + std::strerror(-r));
      if (r > 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Steady::now());
      if (left.count() <= 0) return std::unexpected(std::string("no answer in time"));
      const int w = sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
      if (w < 0 && w != -EINTR) return std::unexpected(std::string("the session bus went away: ") + std::strerror(-w));
    }
    return {};
  }

  // Calls `method` (arguments appended by `fill`, the options' handle_token last) and waits for
  // its Response.
  template <class Fill>
  std::expected<Response, std::string> request(const char* method, Fill fill) {
    const std::string token = next_token();
    auto path = request_path(token);
    if (!path) return std::unexpected(path.error());
    // Declared before the slot, so the match is gone before the Response its callback writes to.
    Response response;
    Slot slot;
    if (const int r = sd_bus_match_signal(bus_, &slot.s, portal_.c_str(), path->c_str(), kRequest, "Response",
                                          &on_response, &response);
        r < 0)
      return std::unexpected(std::string("listening for the answer: ") + std::strerror(-r));
    // Fixed before the call, so that call and wait share one allowance: of 5000 ms, a call that
    // takes 2 s leaves 3 s for the Response.
    const auto until = deadline();
    Message call;
    if (const int r = sd_bus_message_new_method_call(bus_, &call.m, portal_.c_str(), kPortalPath, kShortcuts, method); r < 0)
      return std::unexpected(std::strerror(-r));
    if (const int r = fill(call.m, token); r < 0) return std::unexpected(std::strerror(-r));
    BusError error;
    Message reply;
    // The timeout is in microseconds, 5000000 for 5000 ms. Signals that arrive during the call are
    // queued, and the wait below dispatches them.
    const int r = sd_bus_call(bus_, call.m, static_cast<std::uint64_t>(deadline_.count()) * 1000, &error.e, &reply.m);
    if (r < 0) return std::unexpected(call_failure(r, error.e));
    const char* handle = nullptr;
    if (sd_bus_message_read(reply.m, "o", &handle) >= 0 && handle && *path != handle) {
      // A portal that names another request path: listen there as well.
      Slot other;
      if (sd_bus_match_signal(bus_, &other.s, portal_.c_str(), handle, kRequest, "Response", &on_response, &response) >= 0)
        slot = std::move(other);
    }
    if (auto waited = await(response, until); !waited) return std::unexpected(waited.error());
    return response;
  }

  // One token names the request path listened to, the other is offered for the session's path. The
  // handle in the answer is what counts: Closed is matched on it, signals are compared with it and
  // Close is sent to it.
  std::expected<std::string, std::string> create_session() {
    auto answer = request("CreateSession", [](sd_bus_message* m, const std::string& token) {
      const std::string session_token = next_token();
      return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(), "session_handle_token", "s",
                                   session_token.c_str());
    });
    if (!answer) return std::unexpected(answer.error());
    if (answer->code != 0) return std::unexpected(refusal(answer->code));
    if (!answer->session_handle || answer->session_handle->empty())
      return std::unexpected(std::string("the answer names no session"));
    return *answer->session_handle;
  }

  std::expected<void, std::string> bind_shortcuts(const std::vector<PortalShortcut>& shortcuts) {
    auto answer = request("BindShortcuts", [&](sd_bus_message* m, const std::string& token) {
      // After a failed append `r` stays negative, the remaining steps are skipped and request
      // returns the error without sending the call.
      int r = sd_bus_message_append(m, "o", session_.c_str());
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
      for (const auto& s : shortcuts) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
        // The trigger goes out as the id too; signals carry the id back, and shortcut_of looks it
        // up.
        if (r >= 0) r = sd_bus_message_append(m, "s", s.trigger.c_str());
        if (r >= 0)
          r = sd_bus_message_append(m, "a{sv}", 2, "description", "s", s.description.c_str(), "preferred_trigger", "s",
                                    s.trigger.c_str());
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_append(m, "s", "");
      if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "handle_token", "s", token.c_str());
      return r;
    });
    if (!answer) return std::unexpected(answer.error());
    if (answer->code != 0) return std::unexpected(refusal(answer->code));
    return {};
  }

  std::expected<void, std::string> watch_session() {
    Slot slot;
    const int r = sd_bus_match_signal(bus_, &slot.s, portal_.c_str(), session_.c_str(), kSession, "Closed", &on_closed, this);
    if (r < 0) return std::unexpected(std::string("listening for the session's end: ") + std::strerror(-r));
    session_slots_.push_back(std::move(slot));
    // The end of an earlier session must not end the source under the new one.
    closed_ = false;
    return {};
  }

  // The order matters: held keys are released while shortcuts_ still tells which they are, and the
  // Closed match goes before the Close call, so that closing on purpose can't set closed_. The
  // outcome of Close is ignored; the session is forgotten either way, and signals still queued for
  // it then fail in shortcut_of.
  void close_session() {
    if (session_.empty()) return;
    release_all(sink());
    session_slots_.clear();
    BusError error;
    Message call;
    if (sd_bus_message_new_method_call(bus_, &call.m, portal_.c_str(), session_.c_str(), kSession, "Close") >= 0)
      (void)sd_bus_call(bus_, call.m, static_cast<std::uint64_t>(deadline_.count()) * 1000, &error.e, nullptr);
    session_.clear();
    shortcuts_.clear();
    active_.clear();
    held_.clear();
  }

  // What the bus holds already, taken now: the raw-input thread's poll() won't wake for it.
  // Signals met outside read() wait in `parked_` for the next one.
  void drain() {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
  }

  // The portal's session and shortcut id of a signal from the portal, or none.
  const PortalShortcut* shortcut_of(sd_bus_message* m) {
    // The pointer returned leads into shortcuts_ and lasts until that changes, so the callbacks
    // use it at once.
    const char* session = nullptr;
    const char* id = nullptr;
    if (sd_bus_message_read(m, "os", &session, &id) < 0 || !session || !id) return nullptr;
    if (session_.empty() || session_ != session) return nullptr;
    const auto it = std::find_if(shortcuts_.begin(), shortcuts_.end(), [&](const PortalShortcut& s) { return s.trigger == id; });
    return it == shortcuts_.end() ? nullptr : &*it;
  }

  // Counts keys across shortcuts. With CTRL+ALT+F10 active, activating CTRL+F9 raises Control's
  // count to 2 and sends only F9 down. The events of one press carry the same time.
  void press(const PortalShortcut& s, std::vector<InputEvent>& out) {
    if (std::find(active_.begin(), active_.end(), s.trigger) != active_.end()) {
      // A second Activated without a Deactivated between them: the first press ended unseen.
      release(s, out);
    }
    active_.push_back(s.trigger);
    const Instant now = Clock::now();
    for (const auto& k : s.keys) {
      auto it = std::find_if(held_.begin(), held_.end(), [&](const auto& h) { return h.first == k; });
      if (it != held_.end()) {
        ++it->second;
        continue;
      }
      held_.emplace_back(k, 1);
      out.push_back(InputEvent{now, KeyEvent{k, true}});
    }
  }

  // Undoes press in reverse, the key before its modifiers. If CTRL+ALT+F10 ends while CTRL+F9 is
  // active, F10 and Alt go up and Control stays down with a count of 1. A shortcut that isn't
  // active is ignored, so a stray Deactivated can't lower the counts.
  void release(const PortalShortcut& s, std::vector<InputEvent>& out) {
    const auto at = std::find(active_.begin(), active_.end(), s.trigger);
    if (at == active_.end()) return;
    active_.erase(at);
    const Instant now = Clock::now();
    for (auto k = s.keys.rbegin(); k != s.keys.rend(); ++k) {
      auto it = std::find_if(held_.begin(), held_.end(), [&](const auto& h) { return h.first == *k; });
      if (it == held_.end()) continue;
      if (--it->second > 0) continue;
      held_.erase(it);
      out.push_back(InputEvent{now, KeyEvent{*k, false}});
    }
  }

  void release_all(std::vector<InputEvent>& out) {
    // A copy, since release erases from active_ during the loop.
    auto active = active_;
    for (const auto& trigger : active) {
      const auto it = std::find_if(shortcuts_.begin(), shortcuts_.end(), [&](const PortalShortcut& s) { return s.trigger == trigger; });
      if (it != shortcuts_.end()) release(*it, out);
    }
  }

  // out_ is set only while read runs; events met during a bind or a close are parked.
  std::vector<InputEvent>& sink() { return out_ ? *out_ : parked_; }
  static int on_activated(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<GlobalShortcuts*>(self);
    if (const auto* s = me->shortcut_of(m)) me->press(*s, me->sink());
    return 0;
  }
  static int on_deactivated(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<GlobalShortcuts*>(self);
    if (const auto* s = me->shortcut_of(m)) me->release(*s, me->sink());
    return 0;
  }
  // Just sets the flag; read ends the source once the bus is drained. The match is on the
  // session's own path, so no session check is needed.
  static int on_closed(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<GlobalShortcuts*>(self)->closed_ = true;
    return 0;
  }

  sd_bus* bus_;
  std::string portal_;  // the portal's unique name: signals from anyone else are ignored
  std::chrono::milliseconds deadline_;
  std::string session_;
  std::vector<PortalShortcut> shortcuts_;
  std::vector<std::string> active_;              // triggers between Activated and Deactivated
  std::vector<std::pair<KeyCode, int>> held_;    // keys down and how many active shortcuts hold each
  std::vector<Slot> signal_slots_;
  std::vector<Slot> session_slots_;
  std::vector<InputEvent>* out_ = nullptr;
  std::vector<InputEvent> parked_;
  bool closed_ = false;
};

// The caller owns the connection returned. With a given address the bus-client step has to be
// asked for: it makes sd-bus register with the bus and get the unique name that request_path
// needs.
std::expected<sd_bus*, std::string> connect(const PortalPlaces& places) {
  sd_bus* bus = nullptr;
  int r = 0;
  if (places.bus_address) {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, places.bus_address->c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  } else {
    r = sd_bus_open_user(&bus);
  }
  if (r < 0) {
    sd_bus_unref(bus);
    return std::unexpected(std::string("no session bus: ") + std::strerror(-r));
  }
  return bus;
}

}  // namespace

// Bits 0 to 3 of the mask are taken in table order: mask 3 with function key 10 gives
// CTRL+ALT+F10, mask 8 with the letter R gives LOGO+r.
std::string shortcut_trigger(std::uint8_t modifier_mask, const KeyToken& key) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (modifier_mask & (1u << i)) {
      out += kModifierWords[static_cast<std::size_t>(i)];
      out += '+';
    }
  }
  return out + keysym(key_of(key));
}

// Bindings with the same trigger merge into one shortcut, since the trigger is also the id. The
// first one sets the position and the keys; later ones add their action's label if it isn't there
// yet.
std::vector<PortalShortcut> portal_shortcuts(const std::vector<ActionBindings>& actions) {
  std::vector<PortalShortcut> out;
  for (const auto& a : actions) {
    for (const auto& b : a.bindings) {
      const auto* k = b.input.get<KeyboardInput>();
      if (!k) continue;
      auto token = parse_key_token(k->key);
      if (!token) continue;
      std::uint8_t mask = 0;
      for (auto m : k->modifiers) mask |= modifier_bit(m);
      const KeyCode key = key_of(*token);
      // A modifier bound as the key itself doesn't count as its own modifier: Control with Control
      // goes from mask 1 to 0 and gives Control_L alone, not CTRL+Control_L with the key listed
      // twice.
      if (auto own = key.as_modifier()) mask &= static_cast<std::uint8_t>(~modifier_bit(*own));
      const std::string trigger = shortcut_trigger(mask, *token);
      const std::string label = action_label(a.action);
      auto same = std::find_if(out.begin(), out.end(), [&](const PortalShortcut& s) { return s.trigger == trigger; });
      if (same != out.end()) {
        if (same->description.find(label) == std::string::npos) same->description += ", " + label;
        continue;
      }
      PortalShortcut s{trigger, label, {}};
      // Modifiers go in before the key, so that press sends the key with them already down.
      for (int i = 0; i < 4; ++i)
        if (mask & (1u << i)) s.keys.push_back(KeyCode::modifier(static_cast<KeyModifier>(i), Side::Left));
      s.keys.push_back(key);
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::expected<std::unique_ptr<EventSource>, std::string> open_global_shortcuts(const PortalPlaces& places,
                                                                               const std::vector<ActionBindings>& actions) {
  auto bus = connect(places);
  if (!bus) return std::unexpected(bus.error());
  const auto usec = static_cast<std::uint64_t>(places.deadline.count()) * 1000;
  (void)sd_bus_set_method_call_timeout(*bus, usec);
  // For failures before the source exists. Once it is made, its destructor closes the bus, and
  // closing it here as well would be once too often.
  auto fail = [&](std::string why) -> std::unexpected<std::string> {
    sd_bus_flush_close_unref(*bus);
    return std::unexpected(std::move(why));
  };

  // The interface's version property: the portal offers global shortcuts only where its backend
  // has them. Asking may start the portal.
  {
    BusError error;
    std::uint32_t version = 0;
    // Only whether the read succeeds matters; the number isn't used.
    const int r = sd_bus_get_property_trivial(*bus, kPortal, kPortalPath, kShortcuts, "version", &error.e, 'u', &version);
    if (r < 0) return fail("the portal offers no global shortcuts: " + call_failure(r, error.e));
  }
  std::string portal;
  {
    BusError error;
    Message reply;
    // Asked after the property read, which may have started the portal; before that the name might
    // have no owner.
    const int r = sd_bus_call_method(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetNameOwner", &error.e, &reply.m, "s", kPortal);
    if (r < 0) return fail("the portal has no owner on the bus: " + call_failure(r, error.e));
    const char* owner = nullptr;
    if (sd_bus_message_read(reply.m, "s", &owner) < 0 || !owner) return fail("the bus named no owner of the portal");
    portal = owner;
  }
  auto source = std::make_unique<GlobalShortcuts>(*bus, std::move(portal), places.deadline);
  if (auto subscribed = source->subscribe(); !subscribed) return std::unexpected(subscribed.error());
  if (auto bound = source->bind(portal_shortcuts(actions)); !bound)
    return std::unexpected("the portal refused the shortcuts: " + bound.error());
  return std::unique_ptr<EventSource>(std::move(source));
}

}  // namespace ovist_input::platform
