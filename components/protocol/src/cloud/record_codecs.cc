// The codecs of the cloud records, instantiated once for the whole program: their headers
// declare them `extern template`, so no other file compiles them again.
#include "protocol/cloud/derivative_upload.h"
#include "protocol/cloud/device.h"
#include "protocol/cloud/ingest.h"
#include "protocol/cloud/upload_plan.h"

namespace ovist_protocol::json {

// An explicit instantiation compiles all members of a codec here, so the record and the types it
// holds must be complete, which is why the full headers are included. A record whose header says
// `extern template` but which has no line here fails at link time.
template struct RecordCodec<cloud::SignedHeader>;
template struct RecordCodec<cloud::PresignedRequest>;
// The template named here must be the one the header declares: a RecordCodec line would leave the
// TaggedCodec without a definition.
template struct TaggedCodec<cloud::UploadPlan>;
template struct RecordCodec<cloud::UploadDigest>;
template struct RecordCodec<cloud::MultipartDone>;
template struct RecordCodec<cloud::UploadDone>;
template struct RecordCodec<cloud::Device>;
template struct RecordCodec<cloud::PairedDevice>;
template struct RecordCodec<cloud::DeviceUpdate>;
template struct RecordCodec<cloud::IngestSessionStart>;
template struct RecordCodec<cloud::IngestSessionEnd>;
template struct RecordCodec<cloud::IngestSegment>;
template struct RecordCodec<cloud::IngestSegmentUpload>;
template struct RecordCodec<cloud::IngestAck>;
template struct RecordCodec<cloud::IngestSessionStatus>;
// Tagged, unlike the records around it that refer to uploads of files.
template struct TaggedCodec<cloud::DerivativeTarget>;
template struct RecordCodec<cloud::DerivativeFileDigest>;
template struct RecordCodec<cloud::DerivativeUploadRequest>;
template struct RecordCodec<cloud::DerivativeFileDone>;
template struct RecordCodec<cloud::DerivativeUploadCompletion>;
template struct RecordCodec<cloud::DerivativeFilePlan>;
template struct RecordCodec<cloud::DerivativeUploadPlan>;

}  // namespace ovist_protocol::json
