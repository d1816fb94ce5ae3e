// Asking the cloud to copy or move a clip between two PCs of the account: the cloud runs the
// transfer and sends each PC its leg. Called by the cloud link's command handler, in the
// command's own task; any task.
#pragma once

#include <expected>
#include <memory>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/library/placement.h"
#include "protocol/library/transfer.h"
#include "recorder/cloud/handle.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud {

// Pushes the change log first, so that the cloud knows the clip and its copies, then POSTs
// "/clips/{clip}/transfers" with the request at user priority, once, and answers the transfer the
// cloud created. Writes nothing to the library itself. Unlinked: unavailable "moving clips
// between PCs needs Halvane Cloud" before anything is sent; a failed push is the answer and no
// request is sent; the cloud's refusals become conflict (409), notFound (404), badRequest (any
// other 4xx) or unavailable (everything else), with the cloud error's text.
ovist_runtime::Task<std::expected<ovist_protocol::library::Transfer, ovist_protocol::api::CommandError>>
request_cloud_transfer(std::shared_ptr<cloud::CloudHandle> cloud, ovist_protocol::ClipId clip,
                       ovist_protocol::library::TransferKind kind, ovist_protocol::library::PlacementLocation from,
                       ovist_protocol::library::PlacementLocation to);

}  // namespace ovist_recorder::cloud
