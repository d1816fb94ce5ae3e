// The JSON replies of the plain HTTP routes: status, content type and a compact body. The API
// server turns one into its response type.
#pragma once

#include <string>

#include "protocol/json.h"

namespace ovist_protocol::json {

struct HttpReply {
  unsigned status = 200;
  std::string content_type;
  std::string body;
};

// A body written by the writing rules, as "application/json" with the route's status.
template <class T>
HttpReply json_reply(const T& body, unsigned status = 200) {
  return HttpReply{status, "application/json", to_json(body)};
}

}  // namespace ovist_protocol::json
