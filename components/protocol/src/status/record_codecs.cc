// The codecs of the status records, instantiated once for the whole program: their headers
// declare them `extern template`, so no other file compiles them again.
#include "protocol/status/audio_program.h"
#include "protocol/status/audio_test.h"
#include "protocol/status/capture_devices.h"
#include "protocol/status/capture_stats.h"
#include "protocol/status/cloud_link.h"
#include "protocol/status/corvane_link.h"
#include "protocol/status/diagnostics_report.h"
#include "protocol/status/disk_info.h"
#include "protocol/status/encoder_info.h"
#include "protocol/status/gpu_info.h"
#include "protocol/status/hotkeys_status.h"
#include "protocol/status/media_runtime.h"
#include "protocol/status/plan_limit.h"
#include "protocol/status/problem.h"
#include "protocol/status/recorder_state.h"
#include "protocol/status/recorder_status.h"
#include "protocol/status/track_level.h"
#include "protocol/status/upload_status.h"

namespace ovist_protocol::json {

// The order of these lines has no effect on the result, but each type may be listed once in the
// whole program. The codec of DaemonEvent is instantiated beside its other members in
// daemon_event.cc, so it must not be added here.
template struct RecordCodec<status::AudioProgram>;
template struct TaggedCodec<status::AudioTestTarget>;
// AudioTestState is in one state at a time, such as Recording with its start time or Ready with a
// duration, and so takes TaggedCodec. AudioTest, which carries that state next to its id, target
// and length, takes RecordCodec.
template struct TaggedCodec<status::AudioTestState>;
template struct RecordCodec<status::AudioTest>;
template struct RecordCodec<status::MonitorInfo>;
template struct RecordCodec<status::WindowInfo>;
template struct RecordCodec<status::AudioDeviceInfo>;
template struct RecordCodec<status::CaptureDevices>;
template struct RecordCodec<status::CaptureStats>;
template struct TaggedCodec<status::CloudLink>;
template struct TaggedCodec<status::CorvaneLink>;
template struct RecordCodec<status::SessionStats>;
template struct RecordCodec<status::DiagnosticsReport>;
template struct RecordCodec<status::DiskInfo>;
template struct RecordCodec<status::EncoderInfo>;
template struct RecordCodec<status::GpuDriver>;
template struct RecordCodec<status::GpuInfo>;
template struct RecordCodec<status::HotkeysStatus>;
template struct RecordCodec<status::MediaRuntime>;
template struct TaggedCodec<status::PlanLimit>;
// A Problem is built from one of its alternatives, as upload_backlog does with UploadBacklog, so
// its codec is the tagged one.
template struct TaggedCodec<status::Problem>;
template struct TaggedCodec<status::PauseReason>;
template struct TaggedCodec<status::RecorderState>;
template struct RecordCodec<status::RecorderStatus>;
template struct RecordCodec<status::TrackLevel>;
template struct TaggedCodec<status::UploadPause>;
template struct TaggedCodec<status::UploadState>;
// UploadStatus holds lists of SessionUpload and ClipUpload, yet its own line does not cover them:
// where a header declares an element's codec `extern template`, that codec needs a line of its
// own.
template struct RecordCodec<status::SessionUpload>;
template struct RecordCodec<status::ClipUpload>;
template struct RecordCodec<status::UploadStatus>;

}  // namespace ovist_protocol::json
