// The removals handed to the blocking pool that have not ended, as the transfer state keeps them:
// making room counts the bytes of those under way as room on their volume already, and deletes
// nothing more on a volume while one is under way there. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ovist_recorder::orchestrator::removals {

// The removals under way, each from the moment it was handed over until its job has ended
// (run or dropped by the pool).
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

}  // namespace ovist_recorder::orchestrator::removals
