// The daemon event's codec, instantiated once for the whole program: its header declares it
// `extern template`, so no other file compiles it again.
#include "protocol/status/daemon_event.h"

namespace ovist_protocol::json {

template struct TaggedCodec<status::DaemonEvent>;

}  // namespace ovist_protocol::json
