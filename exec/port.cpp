// Stand-in extension hooks. Replaced by the extension-hook work.
#include "exec/port.h"

int tevo_port_input(PZContext* ctx, const PZPortInputEvent*) { return (!ctx || !ctx->port) ? 6 : 1; }
PZPortSnapshot* tevo_port_snapshot(PZPortSnapshot* out, const PZContext*) {
    if (out) std::memset(out, 0, sizeof(*out));
    return out;
}
void tevo_port_detach(PZContext* ctx) {
    if (ctx) ctx->port = nullptr;
}
