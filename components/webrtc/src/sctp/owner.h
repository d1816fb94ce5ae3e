// usrsctp's process-wide state, started once with usrsctp_init_nothreads (no threads of its own):
// one lock around every call into it, its timers advanced by the real time elapsed between the
// instants any connection reports, and each association's outgoing packets kept in that
// association's outbox until its connection takes them. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace ovist_webrtc::sctp {

using Instant = std::chrono::steady_clock::time_point;

class Owner {
 public:
  // Starts usrsctp on first use.
  static Owner& get();

  // Every call into usrsctp holds this.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(m_); }

  // Under lock(): an outbox for a new association, known to usrsctp by the returned id.
  std::uintptr_t open_outbox();
  void close_outbox(std::uintptr_t id);
  // Under lock(): the association's packets, in order, into `into` (emptied first; the two
  // swap their storage, so neither allocates once both have grown).
  void take_packets(std::uintptr_t id, std::vector<std::vector<std::uint8_t>>& into);
  // Under lock(): runs the timers that fell due since the latest instant any caller reported.
  void advance(Instant now);

 private:
  Owner();
  static int conn_output(void* address, void* buffer, std::size_t length, std::uint8_t tos, std::uint8_t set_df);

  std::mutex m_;
  std::uintptr_t next_id_ = 1;
  std::map<std::uintptr_t, std::vector<std::vector<std::uint8_t>>> outboxes_;
  std::optional<Instant> last_;
  std::chrono::steady_clock::duration carried_{};
};

}  // namespace ovist_webrtc::sctp
