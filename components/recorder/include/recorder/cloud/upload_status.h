// The upload worker's latest status, kept for the recorder status and the diagnostics report:
// the worker replaces it, the orchestrator copies it. Any thread; the lock is held only while the
// status is copied.
#pragma once

#include <mutex>

#include "protocol/status/upload_status.h"

namespace ovist_recorder::cloud {

class UploadStatusCell {
 public:
  void set(ovist_protocol::status::UploadStatus status) {
    std::lock_guard lk(m_);
    status_ = std::move(status);
  }
  ovist_protocol::status::UploadStatus get() const {
    std::lock_guard lk(m_);
    return status_;
  }

 private:
  mutable std::mutex m_;
  ovist_protocol::status::UploadStatus status_;
};

}  // namespace ovist_recorder::cloud
