#include "protocol/api/command.h"

namespace ovist_protocol::api {

json::Result<std::size_t> command_index(std::string_view tag) { return json::tag_table<Command>().match(tag); }

}  // namespace ovist_protocol::api

// This record's codec, instantiated here only.
namespace ovist_protocol::json {

template struct TaggedCodec<api::Command>;

}  // namespace ovist_protocol::json
