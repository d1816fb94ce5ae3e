// The playbacks this PC is sending, by id: each has a stop token and a channel of the viewer's
// signals. The playback holds a clone of the token and the channel's receiving end; the table
// keeps the rest. Any thread; one short lock.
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

// What a viewer tells a running playback: one ICE candidate line, or to switch to the cloud
// relay from piece `from` on.
struct Candidate {
  std::string line;
  bool operator==(const Candidate&) const = default;
};
struct Relay {
  std::uint32_t from = 0;
  bool operator==(const Relay&) const = default;
};
using PlaybackSignal = std::variant<Candidate, Relay>;

class Registry {
 public:
  struct Entry {
    ovist_runtime::CancellationToken stop;
    ovist_runtime::mpsc::Receiver<PlaybackSignal> signals;
  };

  // A new entry for `id`, or none when the id is sending already (that entry stays as it is).
  std::optional<Entry> insert(const ovist_protocol::PlaybackId& id);
  // Passes the signal on; one whose playback no longer listens is dropped. notFound "playback
  // {} is not sending" for an id not in the table.
  std::expected<void, ovist_protocol::api::CommandError> signal(const ovist_protocol::PlaybackId& id,
                                                                PlaybackSignal signal);
  // Forgets the entry, closing its signals; its token stays uncancelled. The playback's own end.
  void remove(const ovist_protocol::PlaybackId& id);
  // Forgets the entry and cancels its token; an id not in the table is no fault.
  void stop(const ovist_protocol::PlaybackId& id);

 private:
  struct Held {
    ovist_runtime::CancellationSource stop;
    ovist_runtime::mpsc::UnboundedSender<PlaybackSignal> signals;
  };
  std::mutex m_;
  std::map<ovist_protocol::PlaybackId, Held> entries_;  // m_
};

}  // namespace ovist_recorder::cloud::playback
