// Diagnostic forms of status records.
#include <gtest/gtest.h>

#include "protocol/json.h"
#include "protocol/status/cloud_link.h"
#include "protocol/status/disk_info.h"
#include "protocol/status/recorder_status.h"
#include "protocol/status/upload_status.h"

namespace ovist_protocol::status {
namespace {

TEST(DiagnosticForms, StatusRecords) {
  const DiskInfo disk{"/srv/clips", 1, 2, 3};
  // The debug form keeps the C++ member names and shows the Bytes wrapper, where the JSON form has
  // camel case names and bare numbers.
  EXPECT_EQ(json::debug_form(disk),
            "DiskInfo { path: \"/srv/clips\", free: Bytes(1), total: Bytes(2), used_by_ovist: Bytes(3) }");
  UploadStatus uploads;
  uploads.bytes_per_second = 10;
  // Empty optionals print as `None` and empty lists as `[]`; nothing is left out.
  EXPECT_EQ(json::debug_form(uploads), "UploadStatus { state: Idle, queued_bytes: Bytes(0), bytes_per_second: Bytes(10), "
                                       "cap_kbps: None, sessions: [], clips: [] }");
  EXPECT_EQ(json::debug_form(CloudLink{}), "Unlinked");
  // Only the beginning is compared, so members after `encoder` can change without touching this
  // test.
  EXPECT_TRUE(json::debug_form(RecorderStatus{}).starts_with("RecorderStatus { state: WaitingForGame, encoder: None, "));
  // The JSON forms keep the shared rules.
  EXPECT_EQ(json::to_json(disk), R"({"path":"/srv/clips","free":1,"total":2,"usedByOvist":3})");
  // Compares the records themselves, so equality of UploadStatus is relied on as well as both JSON
  // directions.
  EXPECT_EQ(json::from_json<UploadStatus>(json::to_json(uploads)), uploads);
}

}  // namespace
}  // namespace ovist_protocol::status
