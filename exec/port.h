// Hooks for an extension module (a port) with up to 16 extensions of its own. Nothing
// in this system attaches one, so a context's `port` stays null; the hooks still answer
// as they must without a port (the context detaches at destruction, the platform
// forwards input and reads the statistics).
#pragma once

#include "core/context.h"

// Input event forwarded to the port: code 0-10 and a pressed flag.
struct PZPortInputEvent {
    u32 code;
    u8 pressed;
};

constexpr u32 PZ_PORT_MAX_INPUT_CODE = 10;
constexpr u32 PZ_PORT_MAX_EXTENSIONS = 16;

// Results of tevo_port_input.
enum PZPortInputResult : int {
    PZ_PORT_INPUT_DELIVERED = 0,
    PZ_PORT_INPUT_INVALID = 1,
    PZ_PORT_INPUT_NO_PORT = 6,
};

// Statistics block of a port: input events at byte 8, the input-capture byte at 48.
struct PZPortSnapshot {
    u64 reserved_0;
    u64 input_events;
    u64 reserved_16[4];
    u8 capturing_input;
    u8 pad_49[7];
};
static_assert(sizeof(PZPortSnapshot) == 56);
static_assert(offsetof(PZPortSnapshot, input_events) == 8);
static_assert(offsetof(PZPortSnapshot, capturing_input) == 48);

// Descriptor of the module or of one extension.
struct PZPortModule {
    const char* name;
    void* user_data;
    void (*deactivate)(void* user_data, void* host_table);
    void (*input)(void* user_data, void* host_table, const PZPortInputEvent* event);
};

struct PZPort {
    PZPortModule module;
    void* log_context;
    void (*log)(void* log_context, int level, const char* name, const char* message);
    void* module_host_table;
    void* extension_host_table;
    PZPortSnapshot stats;
    PZPortModule extensions[PZ_PORT_MAX_EXTENSIONS];
    u32 extension_count;
};

// 6 without a context or port; 1 for a null event or a code above 10; 0 when delivered.
int tevo_port_input(PZContext* ctx, const PZPortInputEvent* event);
// Copies the port's statistics into out, or zeros without a context or port. Returns out.
PZPortSnapshot* tevo_port_snapshot(PZPortSnapshot* out, const PZContext* ctx);
// Deactivates the extensions (last first) and the module, frees the port (allocated
// with calloc) and clears `port`. Nothing without a context or port.
void tevo_port_detach(PZContext* ctx);
