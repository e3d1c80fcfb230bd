// The game's own pieces of the program entry: default configuration, initialisation,
// the serial-output sink with its pass/fail watch, and the runs on the host platform.
#pragma once

#include "app/options.h"
#include "core/context.h"

const PZConfig* varnolt_default_config();
// Loads the ROM into the context and hard-resets it; false when the ROM copy could not be made.
bool varnolt_init(PZContext* ctx, const u8* rom, size_t size);
// Why an image is not a cartridge (shorter than the header, header checksum wrong), or null.
const char* varnolt_rom_header_problem(const u8* rom, size_t size);
void tevo_serial_stdout(PZContext* ctx, u8 byte);

extern u8 tevo_serial_verdict_window[6];
extern u8 tevo_serial_verdict_seen;
extern u8 tevo_visibility_estimator_enabled;

// Interpreter summary (printed once per arming).
extern PZContext* tevo_interpreter_summary_ctx;
extern u32 tevo_interpreter_summary_limit;
extern u8 tevo_interpreter_summary_enabled;
extern u8 tevo_interpreter_summary_atexit_registered;
void tevo_flush_interpreter_summary();
// Arms the summary for ctx: the instruction-limit callback, and once per process the
// process-exit registration (for the stops that end the process without the callback).
void varnolt_arm_interpreter_summary(PZContext* ctx, u32 hotspot_limit);

// The normal, headless and benchmark runs; they take ownership of ctx and return the exit status.
int varnolt_run_on_platform(PZContext* ctx, const u8* rom, size_t size, const VarnoltOptions& options);
// Destroys the context; false when its automatic battery or clock save failed (a line is printed).
bool varnolt_destroy_context(PZContext* ctx);

// Asks the desktop for a ROM file; false when none was chosen.
bool varnolt_choose_rom_file(char* out, size_t out_size);
