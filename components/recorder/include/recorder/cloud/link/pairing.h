// Pairing this PC with a Halvane Cloud account through a pairing code (`linkCloud`), and
// unlinking it (`unlinkCloud`). The two hold the cloud handle's link lock for their whole run,
// so two requests never pair twice. Any task.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/api/command.h"
#include "protocol/api/command_error.h"
#include "protocol/api/response_body.h"
#include "recorder/cloud/handle.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud {

using CommandResult = std::expected<ovist_protocol::api::ResponseBody, ovist_protocol::api::CommandError>;

// `url` without Unicode white space at its ends and without every trailing "/".
std::string normalise_url(std::string_view url);

// The refusal of a base URL, `given` as the command gave it, `normalised` as above: badRequest
// "{} is not an http(s) URL" unless it begins with "https://" or "http://"; badRequest "{} must
// use https; plain http is only for a loopback host" for http to any host but 127.0.0.1, ::1 and
// localhost.
std::optional<ovist_protocol::api::CommandError> check_url(std::string_view given, std::string_view normalised);

// Pairs with the cloud at the command's url and stores the link; answers `cloudLink` linked.
ovist_runtime::Task<CommandResult> link_cloud(std::shared_ptr<CloudHandle> cloud,
                                              ovist_protocol::api::commands::LinkCloud command);

// Removes the stored link and the catalog sync state, linked or not; answers `cloudLink`
// unlinked.
ovist_runtime::Task<CommandResult> unlink_cloud(std::shared_ptr<CloudHandle> cloud);

}  // namespace ovist_recorder::cloud
