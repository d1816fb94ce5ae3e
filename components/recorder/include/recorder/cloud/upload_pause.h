// The user's pause of cloud uploads: a switch the orchestrator sets (pauseUploads, resumeUploads)
// and the upload worker reads, with the wake-up that tells the worker to look again. It lasts
// until the recorder stops. Any thread.
#pragma once

#include <atomic>

#include "runtime/notify.h"

namespace ovist_recorder::cloud {

struct UploadPauseSwitch {
  std::atomic<bool> paused{false};
  ovist_runtime::sync::Notify wake;
};

}  // namespace ovist_recorder::cloud
