// The screen cast portal (xdg-desktop-portal's ScreenCast on the session bus): one session that
// shares a monitor as a PipeWire stream, for capture where there is no X display. Every portal
// call, and every answer that comes back as a Response signal, has a deadline. Used by the
// capture's source choice; the PipeWire remote it opens feeds pipewiresrc.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace ovist_capture::platform {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";

// Whether a screen cast portal that can share monitors answers on the session bus within
// `deadline`. False without a session bus.
bool screencast_portal_available(std::chrono::milliseconds deadline);

struct PortalOptions {
  bool show_cursor = true;
  // The grant an earlier Start returned: sent back so that the user is not asked again. Empty:
  // none. A portal that refuses it is asked again without it.
  std::string restore_token;
  // The window the portal's dialog belongs to, "x11:<XID in hex>" or "wayland:<handle>"; empty
  // when none is known.
  std::string parent_window;
  // Each of CreateSession and OpenPipeWireRemote, and the answer it waits for.
  std::chrono::milliseconds call_deadline{10000};
  // SelectSources and Start, and their answers: either may ask the user which monitor to share
  // (the wlroots portal runs its chooser in SelectSources, GNOME's and KDE's their dialog in Start).
  std::chrono::milliseconds ask_deadline{60000};
};

// The stream the portal shares.
struct PortalStream {
  std::uint32_t node_id = 0;
  std::int32_t width = 0;  // 0 when the portal gave no size
  std::int32_t height = 0;
};

// Why a screen cast could not be opened, and what became of the grant sent with it.
struct PortalOpenError {
  // For the user: "the screen cast portal refused Start".
  std::string text;
  // The grant to keep for the next cast, where this attempt changed it: the one a Start gave
  // before a later step failed, or empty where the grant sent was refused (it must not be sent
  // again). None: the grant sent still holds.
  std::optional<std::string> grant;
};

// An open screen cast session. Closing it (dropping the object) ends the stream. `closed` may
// be called from one thread at a time; the rest is fixed once opened.
class PortalScreenCast {
 public:
  // CreateSession, SelectSources for one monitor, Start and OpenPipeWireRemote. A portal that
  // refuses SelectSources or Start while given a restore token is asked once more in a new
  // session without it.
  static std::expected<PortalScreenCast, PortalOpenError> open(const PortalOptions& options);

  PortalScreenCast(PortalScreenCast&&) noexcept;
  PortalScreenCast& operator=(PortalScreenCast&&) noexcept;
  ~PortalScreenCast();

  const PortalStream& stream() const;
  // The grant Start returned for the next session (every SelectSources asks the portal to keep
  // its grant until it is revoked); empty when the portal gave none. A secret of the user's: it
  // is never logged.
  const std::string& restore_token() const;
  // The PipeWire remote, owned by the session (pipewiresrc takes its own copy).
  int pipewire_fd() const;
  // True once the portal closed the session or the bus went away; looks at what has arrived
  // without waiting.
  bool closed();

  struct State;

 private:
  explicit PortalScreenCast(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ovist_capture::platform
