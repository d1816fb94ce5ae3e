// The removals under way, kept in a map under one lock.
#include "orchestrator/removals/removals_under_way.h"

namespace ovist_recorder::orchestrator::removals {

RemovalsUnderWay::Ticket::~Ticket() {
  // A moved-from ticket has a null `owner_`, so of a chain of moves only the last holder erases
  // the entry.
  if (!owner_) return;
  std::lock_guard lk(owner_->m_);
  owner_->entries_.erase(id_);
}

RemovalsUnderWay::Ticket RemovalsUnderWay::enter(const std::shared_ptr<RemovalsUnderWay>& self, std::filesystem::path path,
                                                 std::uint64_t bytes) {
  std::lock_guard lk(self->m_);
  // Ids count up and are not reused, so two removals of the same path keep separate entries and
  // each ticket erases its own.
  const auto id = self->next_++;
  self->entries_.emplace(id, Entry{std::move(path), Clock::now(), bytes});
  return Ticket(self, id);
}

std::size_t RemovalsUnderWay::count() const {
  std::lock_guard lk(m_);
  return entries_.size();
}

std::vector<RemovalsUnderWay::UnderWay> RemovalsUnderWay::under_way() const {
  std::lock_guard lk(m_);
  std::vector<UnderWay> out;
  for (const auto& [id, e] : entries_) out.push_back(UnderWay{e.path, e.bytes});
  return out;
}

std::vector<RemovalsUnderWay::Overdue> RemovalsUnderWay::newly_overdue(Clock::time_point now, Clock::duration deadline) {
  std::lock_guard lk(m_);
  std::vector<Overdue> out;
  for (auto& [id, e] : entries_) {
    // With a deadline of 30 s, an entry made at 10 s is skipped at 39 s and returned at 40 s with
    // 30000 ms waited; `reported` then keeps it out of later calls.
    if (e.reported || now - e.since < deadline) continue;
    e.reported = true;
    out.push_back(Overdue{e.path, std::chrono::duration_cast<std::chrono::milliseconds>(now - e.since)});
  }
  return out;
}

}  // namespace ovist_recorder::orchestrator::removals
