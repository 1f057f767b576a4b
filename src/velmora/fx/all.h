#pragma once
// Every effect the engine can create.

#include "velmora/fx/fader.h"
#include "velmora/fx/fx.h"
