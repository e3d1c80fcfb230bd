// The JSON state dump: a small fixed-shape document of registers, counters, clock,
// high RAM, the two lower work-RAM banks and the start of cartridge RAM.
#pragma once

#include "core/context.h"

// False without a message for a null context, a null or empty path, a file that
// cannot be opened, or a failed write (the partial file is removed).
bool pz_context_write_state_json(const PZContext* ctx, const char* path);
