// The capture slot helpers, under their older name.
#pragma once

#include "recorder/orchestrator/capture/slot.h"
