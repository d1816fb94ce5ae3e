// The playbacks this PC is sending, by id: each has a stop token and a control channel for the
// commands that reach it later. The playback holds a clone of the token and the channel's
// receiving end; the table keeps the rest. Any thread; one short lock.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "runtime/cancellation.h"
#include "runtime/mpsc.h"

namespace ovist_recorder::cloud::playback {

// What a running playback is told: one ICE candidate line of the viewer, or to go on through the
// cloud relay from piece `from` on.
struct Candidate {
  std::string line;
  bool operator==(const Candidate&) const = default;
};
struct Relay {
  std::uint32_t from = 0;
  bool operator==(const Relay&) const = default;
};
using PlaybackControl = std::variant<Candidate, Relay>;

class Registry {
 public:
  struct Entry {
    ovist_runtime::CancellationToken stop;
    ovist_runtime::mpsc::Receiver<PlaybackControl> control;
    // Names this entry among the entries one id has over time.
    std::uint64_t ticket = 0;
  };

  // A new entry for `id`, or none when the id is sending already (that entry stays as it is).
  std::optional<Entry> insert(const ovist_protocol::PlaybackId& id);
  // Passes the message on; one whose playback no longer listens is dropped. notFound "playback
  // {} is not sending" for an id not in the table.
  std::expected<void, ovist_protocol::api::CommandError> send(const ovist_protocol::PlaybackId& id,
                                                              PlaybackControl message);
  // Forgets the entry of `id` if it is the one `ticket` names, its token left uncancelled: the
  // playback's own end, which must not take a later serve's entry of the same id.
  void remove(const ovist_protocol::PlaybackId& id, std::uint64_t ticket);
  // Forgets the entry and cancels its token; an id not in the table is no fault.
  void stop(const ovist_protocol::PlaybackId& id);

 private:
  struct Held {
    ovist_runtime::CancellationSource stop;
    ovist_runtime::mpsc::UnboundedSender<PlaybackControl> control;
    std::uint64_t ticket = 0;
  };
  std::mutex m_;
  std::map<ovist_protocol::PlaybackId, Held> entries_;  // m_
  std::uint64_t next_ticket_ = 1;                        // m_
};

}  // namespace ovist_recorder::cloud::playback
