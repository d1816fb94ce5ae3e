// The local API's view of the audio desk, over the desk's own handle.
#pragma once

#include <memory>

#include "recorder/api/state.h"
#include "recorder/audio_desk/audio_desk.h"

namespace ovist_recorder::daemon {

std::shared_ptr<api::AudioDeskView> desk_view(audio_desk::AudioDesk desk);

}  // namespace ovist_recorder::daemon
