// The capture event handling, under its older name.
#pragma once

#include "recorder/orchestrator/capture/events.h"
