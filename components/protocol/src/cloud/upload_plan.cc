/*
 * Counts upload parts, rounding up; size zero still takes one part.
 */
#include "protocol/cloud/upload_plan.h"

namespace ovist_protocol::cloud {

std::uint64_t parts_for(std::uint64_t size) { return size == 0 ? 1 : (size + kPartSize - 1) / kPartSize; }

}  // namespace ovist_protocol::cloud
