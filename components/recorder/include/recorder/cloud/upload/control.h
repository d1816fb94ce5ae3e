// What the upload worker shares with the rest of the recorder: its status, the one pacer and
// rate meter of the footage that leaves this PC, the wake-up and the connected notification, and
// the switches that steer it (the user's pause, a capture running, playbacks being served). The
// daemon makes one, held by the cloud handle; the orchestrator, the gateway, the playbacks and
// the upload tasks use it. Any thread: the switches are atomics, the notifications keep one
// permit each, the status has the worker as its one writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "protocol/status/upload_status.h"
#include "recorder/cloud/upload/pace/pacer.h"
#include "recorder/cloud/upload/rate_meter.h"
#include "recorder/cloud/upload_pause.h"
#include "recorder/cloud/upload_status.h"
#include "runtime/notify.h"
#include "runtime/watch.h"

namespace ovist_recorder::cloud::upload {

class UploadControl {
 public:
  UploadControl(std::shared_ptr<pace::Pacer> pacer, std::shared_ptr<RateMeter> meter);
  UploadControl(const UploadControl&) = delete;
  UploadControl& operator=(const UploadControl&) = delete;

  const std::shared_ptr<pace::Pacer>& pacer() const { return pacer_; }
  const std::shared_ptr<RateMeter>& meter() const { return meter_; }

  // The status slot: the worker stores, everyone else reads or follows.
  void store_status(ovist_protocol::status::UploadStatus status);
  ovist_protocol::status::UploadStatus status() const { return cell_->get(); }
  ovist_runtime::watch::Receiver<ovist_protocol::status::UploadStatus> watch_status() const;
  // The cell the orchestrator copies into the recorder status.
  const std::shared_ptr<UploadStatusCell>& status_cell() const { return cell_; }

  // New work is queued (a clip, a session, a sealed segment, settled derivatives).
  void wake() { pause_->wake.notify_one(); }
  ovist_runtime::sync::Notify& wake_notification() { return pause_->wake; }
  // The same notification as a handle of its own, for those who only wake.
  std::shared_ptr<ovist_runtime::sync::Notify> wake_handle() const;
  // A gateway session has opened: a network wait ends at once.
  void cloud_connected() { connected_.notify_one(); }
  ovist_runtime::sync::Notify& connected_notification() { return connected_; }

  // The upload cap in kbit/s, none for no cap. Sets the pacer and wakes the worker only when the
  // cap in effect changes (a cap of 0 is in effect as 1). Whether it changed.
  bool set_cap(std::optional<std::uint32_t> kbps);
  // Whether a capture (the replay buffer or a recording) runs; wakes the worker on a change.
  void set_capturing(bool on);
  bool capturing() const { return capturing_.load(); }
  // The user's pause, set by the orchestrator's pauseUploads and resumeUploads through the switch.
  bool paused() const { return pause_->paused.load(); }
  const std::shared_ptr<UploadPauseSwitch>& pause_switch() const { return pause_; }
  // A playback this PC serves starts (no wake) or ends (wakes the worker).
  void playback_started() { playbacks_.fetch_add(1); }
  void playback_ended();
  std::uint64_t playbacks() const { return playbacks_.load(); }

 private:
  std::shared_ptr<pace::Pacer> pacer_;
  std::shared_ptr<RateMeter> meter_;
  std::shared_ptr<UploadStatusCell> cell_ = std::make_shared<UploadStatusCell>();
  std::shared_ptr<UploadPauseSwitch> pause_ = std::make_shared<UploadPauseSwitch>();
  ovist_runtime::watch::Sender<ovist_protocol::status::UploadStatus> status_;
  ovist_runtime::sync::Notify connected_;
  std::atomic<std::uint64_t> playbacks_{0};
  std::atomic<bool> capturing_{false};
};

}  // namespace ovist_recorder::cloud::upload
