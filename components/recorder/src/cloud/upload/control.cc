/*
 * Holds the state that steers running uploads: the shared pacer and meter, the published status,
 * and the capture and playback marks. Changes to the cap or the capture mark call wake() only when
 * the value really changes.
 */
#include "recorder/cloud/upload/control.h"

#include <algorithm>

namespace ovist_recorder::cloud::upload {

UploadControl::UploadControl(std::shared_ptr<pace::Pacer> pacer, std::shared_ptr<RateMeter> meter)
    : pacer_(std::move(pacer)),
      meter_(std::move(meter)),
      status_(ovist_runtime::watch::channel(ovist_protocol::status::UploadStatus{}).first) {}

void UploadControl::store_status(ovist_protocol::status::UploadStatus status) {
  cell_->set(status);
  status_.send(std::move(status));
}

ovist_runtime::watch::Receiver<ovist_protocol::status::UploadStatus> UploadControl::watch_status() const {
  return status_.subscribe();
}

std::shared_ptr<ovist_runtime::sync::Notify> UploadControl::wake_handle() const {
  // The handle points at the wake member but shares ownership of the whole pause_ object, so the
  // Notify stays valid for as long as a handle exists.
  return std::shared_ptr<ovist_runtime::sync::Notify>(pause_, &pause_->wake);
}

bool UploadControl::set_cap(std::optional<std::uint32_t> kbps) {
  std::optional<std::uint32_t> in_effect;
  // A cap of 0 becomes 1 kbps, and no value means no cap. Rounding before the comparison makes a
  // repeated 0 count as unchanged.
  if (kbps) in_effect = std::max<std::uint32_t>(*kbps, 1);
  if (pacer_->cap_kbps() == in_effect) return false;
  pacer_->set_cap(in_effect);
  wake();
  return true;
}

void UploadControl::set_capturing(bool on) {
  if (capturing_.exchange(on) != on) wake();
}

void UploadControl::playback_ended() {
  auto n = playbacks_.load();
  // The count never drops below zero, even with an end too many. A failed exchange reloads n, so
  // the check for zero is made again on the fresh value.
  while (n > 0 && !playbacks_.compare_exchange_weak(n, n - 1)) {
  }
  wake();
}

}  // namespace ovist_recorder::cloud::upload
