// Stand-in OAM corruption: none. Replaced by the CPU-helper work.
#include "core/oam_bug.h"

bool tevo_ulm_accessed_oam_row(const PZContext*, int*) { return false; }
void tevo_trigger_oam_bug_write(PZContext*, u16) {}
void tevo_trigger_oam_bug_read(PZContext*, u16) {}
