// Starting usrsctp: no threads, no UDP encapsulation, data-channel settings (no ECN, ASCONF or
// AUTH; SACKs after at most 20 ms). Checksums are ours: every packet travels inside an
// authenticated DTLS record, so usrsctp checks none that arrive (as browsers' stacks do), and the
// ones that leave get theirs with the processor's crc32 instruction in place of usrsctp's table.
#include "sctp/owner.h"

#include "sctp/checksum.h"

#include <usrsctp.h>

namespace ovist_webrtc::sctp {

Owner& Owner::get() {
  static Owner owner;
  return owner;
}

Owner::Owner() {
  usrsctp_init_nothreads(0, &Owner::conn_output, nullptr);
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  usrsctp_sysctl_set_sctp_asconf_enable(0);
  usrsctp_sysctl_set_sctp_auth_enable(0);
  usrsctp_sysctl_set_sctp_no_csum_on_loopback(0);
  usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
  usrsctp_enable_crc32c_offload();
}

// Called by usrsctp inside a call made under the lock.
int Owner::conn_output(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) {
  Owner& o = get();
  const auto it = o.outboxes_.find(reinterpret_cast<std::uintptr_t>(address));
  if (it == o.outboxes_.end()) return 0;  // the association's connection has gone
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  seal(it->second.emplace_back(bytes, bytes + length));
  return 0;
}

std::uintptr_t Owner::open_outbox() {
  const std::uintptr_t id = next_id_++;
  outboxes_[id];
  usrsctp_register_address(reinterpret_cast<void*>(id));
  return id;
}

void Owner::close_outbox(std::uintptr_t id) {
  usrsctp_deregister_address(reinterpret_cast<void*>(id));
  outboxes_.erase(id);
}

void Owner::take_packets(std::uintptr_t id, std::vector<std::vector<std::uint8_t>>& into) {
  into.clear();
  if (const auto it = outboxes_.find(id); it != outboxes_.end()) into.swap(it->second);
}

void Owner::advance(Instant now) {
  if (!last_) {
    last_ = now;
    return;
  }
  if (now <= *last_) return;
  carried_ += now - *last_;
  last_ = now;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(carried_);
  if (ms.count() <= 0) return;
  carried_ -= ms;
  // A jump of more than a minute (instants from another clock) counts as one minute.
  usrsctp_handle_timers(static_cast<std::uint32_t>(std::min<long long>(ms.count(), 60000)));
}

}  // namespace ovist_webrtc::sctp
