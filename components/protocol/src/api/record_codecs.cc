// The codecs of the API records, instantiated once for the whole program: their headers
// declare them `extern template`, so no other file compiles them again.
#include "protocol/api/api_error.h"
#include "protocol/api/corvane_integration.h"
#include "protocol/api/runtime_info.h"
#include "protocol/api/steam_sign_in.h"
#include "protocol/api/steam_ticket_reply.h"

namespace ovist_protocol::json {

template struct RecordCodec<api::ApiError>;
template struct RecordCodec<api::CorvaneClientConfig>;
template struct TaggedCodec<api::CorvaneIntegration>;
template struct RecordCodec<api::RuntimeInfo>;
template struct TaggedCodec<api::SteamTicketKind>;
template struct RecordCodec<api::SteamSignIn>;
template struct TaggedCodec<api::SteamTicketReply>;

}  // namespace ovist_protocol::json
