// One text frame of a /v1/ws client: the command envelope and every command's record, read by
// the protocol's JSON reader. A command that reads is written back, and what the writer makes
// must read again to an equal command; a reply made for a refused frame must write and read.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "protocol/api/frame.h"

namespace papi = ovist_protocol::api;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto outcome = papi::read_text_frame(text);
  if (const auto* message = std::get_if<papi::ClientMessage>(&outcome)) {
    const auto again = papi::ClientMessage::deserialize(message->serialize());
    if (!again || !(*again == *message)) std::abort();
  } else if (const auto* reply = std::get_if<papi::ServerMessage>(&outcome)) {
    if (!papi::ServerMessage::deserialize(reply->serialize())) std::abort();
  }
  return 0;
}
