/*
 * Checks how device lists, monitors, GPUs, encoders, media runtime details and capture statistics
 * are read from JSON and written back. round_trip parses a text into a generic value, reads the
 * record from that value and writes it compactly, so one comparison covers both directions, the
 * member order and which members are left out. value_fault_of takes the same path but gives only
 * the message of the fault. Messages are compared as whole strings, so rewording one, or
 * reordering the variants it lists, breaks these tests.
 */
#include "protocol/status/capture_devices.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/status/capture_stats.h"
#include "protocol/status/gpu_info.h"
#include "protocol/status/media_runtime.h"
#include "read_helpers.h"

namespace ovist_protocol::status {
namespace {

using testing::value_fault_of;
using testing::round_trip;

TEST(CaptureDevices, ListsRoundTripAndEveryMemberIsRequired) {
  // The input order is the reverse of the written order: members are accepted in any order but
  // come out in one fixed order.
  EXPECT_EQ(round_trip<CaptureDevices>(R"({"audioDevices":[],"windows":[],"monitors":[],"encoders":[]})"),
            R"({"encoders":[],"monitors":[],"windows":[],"audioDevices":[]})");
  // An empty list has to be sent as `[]`; leaving the member out is a fault, not a short way to
  // say empty.
  EXPECT_EQ(value_fault_of<CaptureDevices>(R"({"encoders":[],"monitors":[],"windows":[]})"), "missing field `audioDevices`");

  // This text already has the written order and spacing, so it must come back unchanged. It holds
  // values at the edges: negative coordinates for a monitor left of and above the origin,
  // 4294967295 as the largest u32, empty strings, and an id whose backslashes must be escaped
  // again on writing.
  std::string full =
      R"({"encoders":[{"vendor":"amd","name":"Radeon RX · AMF","codecs":["av1"],"element":"amfh265enc"}],)"
      R"("monitors":[{"id":"\\\\?\\DISPLAY#1","name":"Left","width":1920,"height":1080,"x":-1920,"y":-200,"primary":false,"adapter":""}],)"
      R"("windows":[{"id":"98765432101","title":"Game","processId":4294967295,"processName":""}],)"
      R"("audioDevices":[{"id":"{0.0.1}","name":"Mic","kind":"input","isDefault":true},{"id":"o","name":"Out","kind":"output","isDefault":false}]})";
  EXPECT_EQ(round_trip<CaptureDevices>(full), full);

  // How the screen is captured, written only when the recorder knows it.
  for (std::string screen : {"x11", "screenCastPortal"}) {
    // The optional member comes last, after the required lists; placed elsewhere in this text, it
    // would no longer match the written form.
    const std::string text = R"({"encoders":[],"monitors":[],"windows":[],"audioDevices":[],"screenCapture":")" + screen + R"("})";
    EXPECT_EQ(round_trip<CaptureDevices>(text), text);
  }
  // With two variants the message joins them with "or"; enumerations of three or more use
  // "expected one of" instead.
  EXPECT_EQ(value_fault_of<CaptureDevices>(R"({"encoders":[],"monitors":[],"windows":[],"audioDevices":[],"screenCapture":"wgc"})"),
            "unknown variant `wgc`, expected `x11` or `screenCastPortal`");
}

TEST(CaptureDevices, RecordFaults) {
  // Has no braces and no `width`, so each case can add its own width, a bad one or two of them,
  // without touching the other members.
  const std::string monitor = R"("id":"m","name":"n","height":1,"x":0,"y":0,"primary":true,"adapter":"a")";
  struct Case {
    std::string text;
    std::string fault;
  };
  // Numbers are not converted to fit: 1920.0 is refused for an integer member although it has no
  // fraction, -1 is refused for an unsigned one, and 2147483648 is one past the largest i32. An
  // empty `adapter` is a value, while a missing one is a fault.
  const Case cases[] = {
      {"{" + monitor + R"(,"width":1920.0})", "invalid type: floating point `1920.0`, expected u32"},
      {"{" + monitor + R"(,"width":-1})", "invalid value: integer `-1`, expected u32"},
      {"{" + monitor + R"(,"width":1,"width":1})", "duplicate field `width`"},
      {R"({"id":"m","name":"n","width":1,"height":1,"x":0,"y":0,"primary":true})", "missing field `adapter`"},
      {R"({"id":"m","name":"n","width":1,"height":1,"x":2147483648,"y":0,"primary":true,"adapter":""})",
       "invalid value: integer `2147483648`, expected i32"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_fault_of<MonitorInfo>(c.text), c.fault) << c.text;
  // The unknown `refreshHz` is skipped and does not come back, and `width` moves from the end to
  // its place after `name`.
  EXPECT_EQ(round_trip<MonitorInfo>("{" + monitor + R"(,"width":1,"refreshHz":144})"),
            R"({"id":"m","name":"n","width":1,"height":1,"x":0,"y":0,"primary":true,"adapter":"a"})");
  // Variant names are matched with their case, so `Output` is not `output`.
  EXPECT_EQ(value_fault_of<AudioDeviceInfo>(R"({"id":"a","name":"b","kind":"Output","isDefault":false})"),
            "unknown variant `Output`, expected `input` or `output`");
  // The second window lacks three members and the message names the first of them, `title`,
  // without saying which list element failed.
  EXPECT_EQ(value_fault_of<CaptureDevices>(
                R"({"encoders":[],"monitors":[],"windows":[{"id":"1","title":"t","processId":1,"processName":"p"},{"id":"2"}],"audioDevices":[]})"),
            "missing field `title`");
}

TEST(MediaRecords, AbsentMembersAndEnumerationNames) {
  // A null `driver` reads as absent, and absent members of this record are omitted on writing
  // instead of being written as null. The same holds one level down for the driver's `date`.
  EXPECT_EQ(round_trip<GpuInfo>(R"({"name":"A","vendor":"other","driver":null})"), R"({"name":"A","vendor":"other"})");
  EXPECT_EQ(round_trip<GpuInfo>(R"({"name":"A","vendor":"intel","driver":{"version":"1","date":null}})"),
            R"({"name":"A","vendor":"intel","driver":{"version":"1"}})");
  EXPECT_EQ(round_trip<GpuInfo>(R"({"name":"A","vendor":"amd","driver":{"version":"1","date":"6-1-2024"}})"),
            R"({"name":"A","vendor":"amd","driver":{"version":"1","date":"6-1-2024"}})");
  // GPUs and encoders accept different vendors: `other` is valid only for a GPU, `software` only
  // for an encoder. Sharing one enumeration between the two would break this check or the next.
  EXPECT_EQ(value_fault_of<GpuInfo>(R"({"name":"A","vendor":"software"})"),
            "unknown variant `software`, expected one of `nvidia`, `amd`, `intel`, `other`");
  EXPECT_EQ(value_fault_of<EncoderInfo>(R"({"vendor":"other","name":"x","codecs":[],"element":"e"})"),
            "unknown variant `other`, expected one of `nvidia`, `amd`, `intel`, `software`");
  EXPECT_EQ(value_fault_of<EncoderInfo>(R"({"vendor":"NVIDIA","name":"x","codecs":[],"element":"e"})"),
            "unknown variant `NVIDIA`, expected one of `nvidia`, `amd`, `intel`, `software`");
  EXPECT_EQ(value_fault_of<EncoderInfo>(R"({"vendor":"nvidia","name":"x","codecs":["H264"],"element":"e"})"),
            "unknown variant `H264`, expected one of `h264`, `hevc`, `av1`");
  EXPECT_EQ(value_fault_of<MediaRuntime>(R"({"source":"bundled","version":"1.2.3"})"), "missing field `missingPlugins`");

  // Whole numbers are accepted for float members and written with a fraction, so 60 becomes 60.0,
  // while the integer members keep their plain form.
  EXPECT_EQ(round_trip<CaptureStats>(R"({"fps":60,"droppedFrames":0,"encodeMsPerFrame":0,"bitrateKbps":1})"),
            R"({"fps":60.0,"droppedFrames":0,"encodeMsPerFrame":0.0,"bitrateKbps":1})");
  // JSON has no infinity, so the writer puts null in its place. That null does not read back as a
  // float, which means a record with such a number can be written but not read again.
  CaptureStats broken{std::numeric_limits<float>::infinity(), 0, 0, 0};
  std::string written = json::to_json(broken);
  EXPECT_EQ(written, R"({"fps":null,"droppedFrames":0,"encodeMsPerFrame":0.0,"bitrateKbps":0})");
  EXPECT_EQ(value_fault_of<CaptureStats>(written), "invalid type: null, expected f32");
  // A count must be an integer; 2.5 is refused, not rounded.
  EXPECT_EQ(value_fault_of<CaptureStats>(R"({"fps":1,"droppedFrames":2.5,"encodeMsPerFrame":0,"bitrateKbps":1})"),
            "invalid type: floating point `2.5`, expected u64");
  // 4294967296 is one past the largest u32, and it is refused instead of wrapping to 0.
  EXPECT_EQ(value_fault_of<CaptureStats>(R"({"fps":1,"droppedFrames":0,"encodeMsPerFrame":0,"bitrateKbps":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
}

}  // namespace
}  // namespace ovist_protocol::status
