// The Corvane id of the linked account, shared between the link side that sets it and the
// engine start that reads it once per start. Any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace ovist_recorder::orchestrator::events {

class CorvaneLinkCell {
 public:
  std::optional<std::string> linked_id() const {
    std::lock_guard lk(m_);
    return id_;
  }
  void set(std::optional<std::string> id) {
    std::lock_guard lk(m_);
    id_ = std::move(id);
  }

 private:
  mutable std::mutex m_;
  std::optional<std::string> id_;  // m_
};

}  // namespace ovist_recorder::orchestrator::events
