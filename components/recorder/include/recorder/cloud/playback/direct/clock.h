// The monotonic clock of direct playback's timers (STUN retransmissions, lookup limits): the
// cloud side's clock, which tasks read and sleep on, so tests put a clock of their own in its
// place. Any thread.
#pragma once

#include "recorder/cloud/clock.h"

namespace ovist_recorder::cloud::playback::direct {

using Clock = cloud::Clock;
using cloud::system_clock;

}  // namespace ovist_recorder::cloud::playback::direct
