// The command's written and diagnostic forms, instantiated once for the whole program; its
// readers are in command_read.cc.
#include "protocol/api/command.h"

namespace ovist_protocol::json {

template void TaggedCodec<api::Command>::write(Writer&, const api::Command&);
template void TaggedCodec<api::Command>::debug(std::string&, const api::Command&);

}  // namespace ovist_protocol::json
