// Hooks for an extension module. Nothing attaches one; the hooks answer accordingly.
#pragma once

#include "core/context.h"

struct PZPortSnapshot {
    u8 bytes[56];
};
static_assert(sizeof(PZPortSnapshot) == 56);

struct PZPortInputEvent {
    u32 code;
    u8 pressed;
};

int tevo_port_input(PZContext* ctx, const PZPortInputEvent* event);
PZPortSnapshot* tevo_port_snapshot(PZPortSnapshot* out, const PZContext* ctx);
void tevo_port_detach(PZContext* ctx);
