// The command's readers, instantiated once for the whole program (its header declares the codec
// `extern template`); its writers are in command_write.cc, so that neither file grows too big.
#include "protocol/api/command.h"

namespace ovist_protocol::json {

template Result<api::Command> TaggedCodec<api::Command>::read(TextSource&);
template Result<api::Command> TaggedCodec<api::Command>::read(ValueSource&);

}  // namespace ovist_protocol::json
