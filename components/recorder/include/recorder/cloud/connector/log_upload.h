// The diagnostic log upload: the logs collected and redacted (the device token among the
// secrets), announced to the device's log object, sent to storage through the plan the cloud
// gives, and reported complete. Throttled uploads skip a text already sent and anything within
// 30 minutes of the last upload. Any task; the collection runs on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "protocol/api/command_error.h"
#include "recorder/cloud/handle.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::connector {

inline constexpr std::uint64_t kLogBudget = 1'048'576;
inline constexpr auto kLogThrottle = std::chrono::seconds(1800);
// How long the shutdown waits for its last upload.
inline constexpr auto kLastLogUploadLimit = std::chrono::seconds(3);

// SipHash-1-3 with zero keys over the text followed by one 0xFF byte; compared within this
// process only.
std::uint64_t log_hash(std::string_view text);

// Nothing also when there was nothing to send (no logs, or throttled). unavailable "this PC is
// not linked" before any file is read; unavailable with the cloud's error text; internal when
// the collection task failed, and internal "cannot redact the logs; nothing sent" (also logged,
// with the rule) when the logs cannot be cleaned.
ovist_runtime::Task<std::expected<void, ovist_protocol::api::CommandError>> upload_logs(
    std::shared_ptr<CloudHandle> cloud, bool throttle);

}  // namespace ovist_recorder::cloud::connector
