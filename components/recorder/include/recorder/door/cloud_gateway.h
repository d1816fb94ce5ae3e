// The cloud gateway's way through the door: every command the cloud sends goes to its answerer
// as the cloud's, so the audio-level subscriptions are refused and `uploadDiagnostics` is
// carried out before it is answered.
#pragma once

#include <memory>

#include "recorder/cloud/connector/command_door.h"
#include "recorder/door/door.h"

namespace ovist_recorder::door {

// Keeps `answerers` for as long as the gateway or an answer it awaits holds the door.
cloud::connector::CommandDoor cloud_gateway_door(std::shared_ptr<const Answerers> answerers);

}  // namespace ovist_recorder::door
