// The League live client's poll: one request for the whole game state, and the task that polls
// it at the source's period and reports each new event once.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/url/url.hpp>

#include "events/net/http_client.h"
#include "events/sources/event_source.h"
#include "events/sources/lol/live_client_data.h"

namespace ovist_events::sources::lol {

inline constexpr std::string_view kLogTarget = "ovist_events::sources::lol";

// `liveclientdata/allgamedata` resolved against the base URL.
std::string all_game_data_url(const boost::urls::url& base);

// What one reply gives: the game state, nothing for a status outside 200..=299, or the error of
// a request or a reply that does not read.
using PollResult = std::expected<std::optional<AllGameData>, net::HttpError>;
PollResult read_reply(std::expected<net::HttpResponse, net::HttpError> reply);

// Polls until `cancel` (success) or until the engine stops taking observations.
ovist_runtime::Task<SourceResult> poll_live_client(const LolLiveClientSource& source, engine::ObservationSender out,
                                                   ovist_runtime::CancellationToken cancel);

}  // namespace ovist_events::sources::lol
