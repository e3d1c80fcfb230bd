// The host platform: window, renderer, menu, input, audio output and files.
#pragma once

#include "core/context.h"
