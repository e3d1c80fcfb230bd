// The built-in interpreter: runs guest code from pc until a taken control transfer,
// HALT, a yield or a single step.
#pragma once

#include "core/context.h"

void pz_interpret(PZContext* ctx);
