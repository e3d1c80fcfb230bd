// The page dispatchers of pages 00-7F and FF, supplied by the linked dispatch set
// (the fallback-only set, or the set generated from the player's cartridge).
#pragma once

#include "exec/dispatch.h"

// Index = page (high byte of the address); null for pages 80-FE.
extern const PZPageDispatcher varnolt_page_dispatchers[256];
