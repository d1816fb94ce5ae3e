// The codecs of the cloud records, instantiated once for the whole program: their headers
// declare them `extern template`, so no other file compiles them again.
#include "protocol/cloud/device.h"
#include "protocol/cloud/upload_plan.h"

namespace ovist_protocol::json {

template struct RecordCodec<cloud::SignedHeader>;
template struct RecordCodec<cloud::PresignedRequest>;
template struct TaggedCodec<cloud::UploadPlan>;
template struct RecordCodec<cloud::UploadDigest>;
template struct RecordCodec<cloud::MultipartDone>;
template struct RecordCodec<cloud::UploadDone>;
template struct RecordCodec<cloud::Device>;
template struct RecordCodec<cloud::PairedDevice>;
template struct RecordCodec<cloud::DeviceUpdate>;

}  // namespace ovist_protocol::json
