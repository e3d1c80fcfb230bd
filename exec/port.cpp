// Extension hooks. Nothing in this system attaches a port; with one attached they
// forward input, copy its statistics and deactivate it.
#include "exec/port.h"

#include <cstdlib>
#include <cstring>

namespace {
void log_port(PZPort* port, const char* name, const char* message) {
    if (port->log) port->log(port->log_context, 0, name, message);
}
}  // namespace

int tevo_port_input(PZContext* ctx, const PZPortInputEvent* event) {
    if (!ctx || !ctx->port) return PZ_PORT_INPUT_NO_PORT;
    if (!event || event->code > PZ_PORT_MAX_INPUT_CODE) return PZ_PORT_INPUT_INVALID;
    PZPort* port = ctx->port;
    port->stats.input_events += 1;
    if (port->module.input) port->module.input(port->module.user_data, port->module_host_table, event);
    // The count is read again after each callback: an extension may remove others.
    for (u32 i = 0; i < port->extension_count && i < PZ_PORT_MAX_EXTENSIONS; ++i) {
        const PZPortModule& ext = port->extensions[i];
        if (ext.input) ext.input(ext.user_data, port->extension_host_table, event);
    }
    return PZ_PORT_INPUT_DELIVERED;
}

PZPortSnapshot* tevo_port_snapshot(PZPortSnapshot* out, const PZContext* ctx) {
    if (!out) return out;
    if (!ctx || !ctx->port) {
        std::memset(out, 0, sizeof(*out));
    } else {
        std::memcpy(out, &ctx->port->stats, sizeof(*out));
    }
    return out;
}

void tevo_port_detach(PZContext* ctx) {
    if (!ctx || !ctx->port) return;
    PZPort* port = ctx->port;
    // Each pass removes the last extension before calling out, and a callback that adds
    // extensions back cannot keep the loop going: at most one pass per table slot.
    if (port->extension_count > PZ_PORT_MAX_EXTENSIONS) port->extension_count = PZ_PORT_MAX_EXTENSIONS;
    for (u32 pass = 0; pass < PZ_PORT_MAX_EXTENSIONS && port->extension_count > 0; ++pass) {
        port->extension_count -= 1;
        const PZPortModule ext = port->extensions[port->extension_count];
        if (ext.deactivate) ext.deactivate(ext.user_data, port->extension_host_table);
        log_port(port, ext.name, "extension deactivated");
        if (port->extension_count > PZ_PORT_MAX_EXTENSIONS) port->extension_count = PZ_PORT_MAX_EXTENSIONS;
    }
    port->extension_count = 0;
    if (port->module.deactivate) port->module.deactivate(port->module.user_data, port->module_host_table);
    log_port(port, port->module.name, "module deactivated");
    ctx->port = nullptr;
    std::free(port);
}
