// The file and folder removals the orchestrator hands to the blocking pool: the owner task never
// waits on a disk for them (one that stalls or hangs would hold every command). The drives do not
// show the room a removal frees before it has ended: making room counts the bytes of those under
// way as room on their volume already, and deletes nothing more on a volume while one is under
// way there, however long it takes. Used by retention, the purge, making room, the transfer
// outcomes, the session moves and the derivative removal.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct TransferState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::volume_upkeep {

// The removals under way, each from the moment it was handed over until its job has ended
// (run or dropped by the pool). Any thread.
class RemovalsUnderWay {
 public:
  using Clock = std::chrono::steady_clock;

  // Holds one removal's place until destroyed.
  class Ticket {
   public:
    Ticket(std::shared_ptr<RemovalsUnderWay> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    Ticket(Ticket&& o) noexcept : owner_(std::move(o.owner_)), id_(o.id_) {}
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

   private:
    std::shared_ptr<RemovalsUnderWay> owner_;
    std::uint64_t id_;
  };

  struct Overdue {
    std::filesystem::path path;
    std::chrono::milliseconds waited{0};
  };
  struct UnderWay {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
  };

  // The removal of `path`, under way from now, which frees `bytes` when known (else 0).
  static Ticket enter(const std::shared_ptr<RemovalsUnderWay>& self, std::filesystem::path path, std::uint64_t bytes = 0);

  std::size_t count() const;
  // Every removal under way.
  std::vector<UnderWay> under_way() const;
  // Those under way for `deadline` or longer that no earlier call returned.
  std::vector<Overdue> newly_overdue(Clock::time_point now, Clock::duration deadline);

 private:
  struct Entry {
    std::filesystem::path path;
    Clock::time_point since;
    std::uint64_t bytes = 0;
    bool reported = false;
  };
  mutable std::mutex m_;
  std::uint64_t next_ = 0;                  // m_
  std::map<std::uint64_t, Entry> entries_;  // m_
};

// Hands the removal of the folder at `path` (with everything in it; a missing one is no error)
// to the blocking pool through the state's file seam, counted under way until it has ended, and
// returns at once. A failure reaches `on_failure` with its text ("cannot remove {path}: {error}"),
// on the pool's thread. Without a pool the removal runs in place. `first`, a file in the folder,
// goes before the rest, its removal synced to the disk: a cut in between leaves no `first`.
void remove_folder_later(OrchestratorServices& services, TransferState& transfer_state, std::filesystem::path path,
                         std::function<void(const std::string&)> on_failure,
                         std::optional<std::filesystem::path> first = std::nullopt);

}  // namespace ovist_recorder::orchestrator::volume_upkeep
