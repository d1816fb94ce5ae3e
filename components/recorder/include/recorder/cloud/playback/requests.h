// The playback's own reports to the cloud API whose answer is only a status: a piece's
// completion, the direct playback's byte count, the failure. Any task.
#pragma once

#include <string>

#include "recorder/cloud/client/cloud_client.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback {

// `method` of the JSON `body` to "{base}/v1{path}" with the bearer token and the API time limit;
// a 2xx answer is success (its body unread), any other the cloud's refusal.
ovist_runtime::Task<client::CloudResult<void>> send_report(const client::CloudClient& client, std::string method,
                                                           std::string path, std::string body);

}  // namespace ovist_recorder::cloud::playback
