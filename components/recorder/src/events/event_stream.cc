#include "recorder/events/event_stream.h"

#include <utility>

namespace ovist_recorder::events {

namespace broadcast = ovist_runtime::broadcast;

namespace {

broadcast::Sender<DaemonEvent> make_bus(std::size_t capacity) {
  // The channel starts with one receiver; dropping it leaves a bus without subscribers.
  auto [tx, rx] = broadcast::channel<DaemonEvent>(capacity);
  return std::move(tx);
}

}  // namespace

EventStream::EventStream(std::size_t capacity) : tx_(make_bus(capacity)) {}

std::size_t EventStream::publish(DaemonEvent event) {
  auto sent = tx_.send(std::move(event));
  return sent ? *sent : 0;
}

EventSubscription EventStream::subscribe() const { return EventSubscription(tx_.subscribe()); }

std::size_t EventStream::subscriber_count() const { return tx_.receiver_count(); }

}  // namespace ovist_recorder::events
