// Sending the change log to the cloud: page by page, oldest first, each page's acknowledged rows
// removed. One push at a time (the handle's push lock). Any task.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "protocol/api/command_error.h"
#include "recorder/cloud/handle.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud {

// Changes sent in one request.
inline constexpr std::uint32_t kPushPage = 500;

// POST "/sync/changes" with each page until the log is empty or a page was not full, then sets the
// last sync time. Unlinked: nothing. A row that cannot be read is skipped with a warning and goes
// with its page's trim. A full page whose acknowledgement removes nothing ends the push, so an
// acknowledgement that makes no progress never loops. unavailable with the cloud's error text;
// internal for the library's.
ovist_runtime::Task<std::expected<void, ovist_protocol::api::CommandError>> push_changes(
    std::shared_ptr<CloudHandle> cloud);

}  // namespace ovist_recorder::cloud
