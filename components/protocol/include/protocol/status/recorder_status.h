// The recorder's status record: its state, devices, disk, capture statistics and problems.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/status/capture_stats.h"
#include "protocol/status/disk_info.h"
#include "protocol/status/encoder_info.h"
#include "protocol/status/gpu_info.h"
#include "protocol/status/hotkeys_status.h"
#include "protocol/status/media_runtime.h"
#include "protocol/status/problem.h"
#include "protocol/status/recorder_state.h"
#include "protocol/status/upload_status.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

struct RecorderStatus {
  RecorderState state;
  std::optional<EncoderInfo> encoder;
  DiskInfo disk;
  std::optional<CaptureStats> stats;
  std::vector<Problem> problems;
  std::optional<std::string> computer_name;
  std::optional<MediaRuntime> media;
  std::optional<EncoderInfo> cpu_encoder;
  std::vector<GpuInfo> gpus;
  // What the global hotkeys listen through; none with hotkeys off.
  std::optional<HotkeysStatus> hotkeys;

  static constexpr std::string_view kJsonName = "RecorderStatus";
  static constexpr auto fields() {
    using S = RecorderStatus;
    return json::fields(json::field("state", &S::state), json::field("encoder", &S::encoder),
                        json::field("disk", &S::disk), json::field("stats", &S::stats),
                        json::field("problems", &S::problems),
                        json::field("computerName", &S::computer_name).omit_if_none(),
                        json::field("media", &S::media).omit_if_none(),
                        json::field("cpuEncoder", &S::cpu_encoder).omit_if_none(),
                        json::field("gpus", &S::gpus).defaulted().omit_if_empty(),
                        json::field("hotkeys", &S::hotkeys).omit_if_none());
  }
  bool operator==(const RecorderStatus&) const = default;
};

// More segments than this waiting in the captured session's upload make its upload a backlog.
inline constexpr std::uint32_t kUploadBacklogSegments = 15;

// The `uploadBacklog` problem for the upload entry of the session being captured: when the
// entry is live and more than 15 of its segments are neither uploaded nor failed, with the
// bytes still to upload (never below 0).
std::optional<Problem> upload_backlog(const SessionUpload& upload);

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::RecorderStatus>;
}  // namespace ovist_protocol::json
