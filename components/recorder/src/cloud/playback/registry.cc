/*
 * Tracks running playbacks by id under one mutex, so that others can message or stop them. insert
 * keeps the sending ends and returns the receiving ends with a ticket, which the playback hands
 * back to remove.
 */
#include "recorder/cloud/playback/registry.h"

#include <fmt/format.h>

namespace ovist_recorder::cloud::playback {

std::optional<Registry::Entry> Registry::insert(const ovist_protocol::PlaybackId& id) {
  std::lock_guard lock(m_);
  // An id already in use is refused and its running playback is left undisturbed.
  if (entries_.contains(id)) return std::nullopt;
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<PlaybackControl>();
  ovist_runtime::CancellationSource stop;
  const std::uint64_t ticket = next_ticket_++;
  Entry entry{stop.token(), std::move(rx), ticket};
  entries_.emplace(id, Held{std::move(stop), std::move(tx), ticket});
  return entry;
}

std::expected<void, ovist_protocol::api::CommandError> Registry::send(const ovist_protocol::PlaybackId& id,
                                                                      PlaybackControl message) {
  std::lock_guard lock(m_);
  const auto it = entries_.find(id);
  if (it == entries_.end())
    return std::unexpected(
        ovist_protocol::api::CommandError::not_found(fmt::format("playback {} is not sending", id.to_string())));
  (void)it->second.control.send(std::move(message));
  return {};
}

void Registry::remove(const ovist_protocol::PlaybackId& id, std::uint64_t ticket) {
  std::lock_guard lock(m_);
  const auto it = entries_.find(id);
  // The ticket guards a reused id: if ticket 7 was stopped and the id inserted again as 8, a late
  // remove with 7 leaves the new entry alone.
  if (it == entries_.end() || it->second.ticket != ticket) return;
  entries_.erase(it);
}

void Registry::stop(const ovist_protocol::PlaybackId& id) {
  std::optional<Held> held;
  {
    std::lock_guard lock(m_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    held = std::move(it->second);
    entries_.erase(it);
  }
  // Cancelled after unlocking, so whatever the cancellation wakes can call the registry without
  // deadlock.
  held->stop.cancel();
}

}  // namespace ovist_recorder::cloud::playback
