// OAM corruption of the monochrome model.
#pragma once

#include "core/context.h"

bool tevo_ulm_accessed_oam_row(const PZContext* ctx, int* row);
void tevo_trigger_oam_bug_write(PZContext* ctx, u16 address);
void tevo_trigger_oam_bug_read(PZContext* ctx, u16 address);
