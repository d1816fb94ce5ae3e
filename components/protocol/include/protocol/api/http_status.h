// The standard reason phrases of HTTP status codes, for the texts of errors that name a status
// ("token endpoint answered 500 Internal Server Error"). One table for every client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovist_protocol::api {

// "Not Found" for 404; none for a code without a standard phrase.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

// "404 Not Found"; a code without a standard phrase reads "599 <unknown status code>".
std::string status_text(std::uint16_t status);

}  // namespace ovist_protocol::api
