// Text forms of the runtime record.
#include "protocol/api/runtime_info.h"

namespace ovist_protocol::api {

std::string RuntimeInfo::serialize() const { return json::to_json_pretty(*this); }

json::Result<RuntimeInfo> RuntimeInfo::parse(std::string_view text) {
  return json::from_json<RuntimeInfo>(text);
}

}  // namespace ovist_protocol::api
