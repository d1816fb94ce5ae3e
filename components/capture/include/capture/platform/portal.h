// The screen cast portal (xdg-desktop-portal's ScreenCast on the session bus): one session that
// shares a monitor as a PipeWire stream, for capture where there is no X display. Every portal
// call, and every answer that comes back as a Response signal, has a deadline. Used by the
// capture's source choice; the PipeWire remote it opens feeds pipewiresrc.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace ovist_capture::platform {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";

// Whether a screen cast portal that can share monitors answers on the session bus within
// `deadline`. False without a session bus.
bool screencast_portal_available(std::chrono::milliseconds deadline);

struct PortalOptions {
  bool show_cursor = true;
  // Each of CreateSession, SelectSources and OpenPipeWireRemote, and the answer it waits for.
  std::chrono::milliseconds call_deadline{10000};
  // Start, where the user may be asked which monitor to share.
  std::chrono::milliseconds start_deadline{60000};
};

// The stream the portal shares.
struct PortalStream {
  std::uint32_t node_id = 0;
  std::int32_t width = 0;  // 0 when the portal gave no size
  std::int32_t height = 0;
};

// An open screen cast session. Closing it (dropping the object) ends the stream. `closed` may
// be called from one thread at a time; the rest is fixed once opened.
class PortalScreenCast {
 public:
  // CreateSession, SelectSources for one monitor, Start and OpenPipeWireRemote. The error is a
  // text for the user ("the screen cast portal refused Start").
  static std::expected<PortalScreenCast, std::string> open(const PortalOptions& options);

  PortalScreenCast(PortalScreenCast&&) noexcept;
  PortalScreenCast& operator=(PortalScreenCast&&) noexcept;
  ~PortalScreenCast();

  const PortalStream& stream() const;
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
