// The daemon event bus: every subscriber gets its own copy of each event published after it
// subscribed. Publishing never waits, and with nobody listening the event is dropped.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <utility>

#include "protocol/status/daemon_event.h"
#include "runtime/broadcast.h"
#include "runtime/task.h"

namespace ovist_recorder::events {

using ovist_protocol::status::DaemonEvent;

// Events the bus retains for a slow subscriber; one further behind has lagged.
inline constexpr std::size_t kEventCapacity = 1024;

// The close text for a WebSocket client that fell behind the stream.
inline constexpr std::string_view kFellBehindText = "client fell behind the event stream; reconnect";

// Why a subscription gave no event: Lagged{n} after falling more than the capacity behind (it
// continues from the oldest event retained), Closed once every publisher is gone, Empty when
// nothing is waiting (try_next only).
using ovist_runtime::broadcast::Closed;
using ovist_runtime::broadcast::Empty;
using ovist_runtime::broadcast::Lagged;
using NextError = ovist_runtime::broadcast::RecvError;
using TryNextError = ovist_runtime::broadcast::TryRecvError;

class EventSubscription {
 public:
  // The next event, waiting for one.
  ovist_runtime::Task<std::expected<DaemonEvent, NextError>> next() { return rx_.recv(); }
  // The next event if one is waiting.
  std::expected<DaemonEvent, TryNextError> try_next() { return rx_.try_recv(); }

 private:
  friend class EventStream;
  explicit EventSubscription(ovist_runtime::broadcast::Receiver<DaemonEvent> rx) : rx_(std::move(rx)) {}
  ovist_runtime::broadcast::Receiver<DaemonEvent> rx_;
};

// Copyable: each copy publishes on the same bus, from any thread.
class EventStream {
 public:
  explicit EventStream(std::size_t capacity = kEventCapacity);

  // Hands `event` to every subscriber; returns how many there were (0: dropped).
  std::size_t publish(DaemonEvent event);
  EventSubscription subscribe() const;
  std::size_t subscriber_count() const;
  // The bus's own sender, for parts that take a broadcast sender.
  ovist_runtime::broadcast::Sender<DaemonEvent> sender() const { return tx_; }

 private:
  ovist_runtime::broadcast::Sender<DaemonEvent> tx_;
};

}  // namespace ovist_recorder::events
