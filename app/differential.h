// The differential tester: the translated code and the interpreter in lockstep.
#pragma once

#include <cstdio>

#include "core/context.h"

struct PZDiffOptions {
    u64 max_steps;
    u64 max_frames;
    u64 progress_interval;
    u8 compare_memory;
    u8 log_fallbacks;
    u8 fail_on_fallback;
    u8 reserved[5];
    u64 inject_mismatch_step;
    const char* input_script;
};
static_assert(sizeof(PZDiffOptions) == 48);
static_assert(offsetof(PZDiffOptions, compare_memory) == 0x18);
static_assert(offsetof(PZDiffOptions, inject_mismatch_step) == 0x20);
static_assert(offsetof(PZDiffOptions, input_script) == 0x28);

struct PZDiffResult {
    u8 matched;
    u64 steps;
    u64 frames;
    u64 failing_step;
    u16 pc;
    u16 bank;
    char message[256];
};
static_assert(sizeof(PZDiffResult) == 296);
static_assert(offsetof(PZDiffResult, steps) == 0x08);
static_assert(offsetof(PZDiffResult, pc) == 0x20);
static_assert(offsetof(PZDiffResult, bank) == 0x22);
static_assert(offsetof(PZDiffResult, message) == 0x24);

struct PZDiffInputEntry {
    u32 kind;  // 1 = cycle entry, otherwise frame entry
    u64 start;
    u64 duration;
    u8 dpad_mask;
    u8 button_mask;
};
static_assert(sizeof(PZDiffInputEntry) == 32);
static_assert(offsetof(PZDiffInputEntry, start) == 0x08);
static_assert(offsetof(PZDiffInputEntry, dpad_mask) == 0x18);

constexpr u32 PZ_DIFF_MAX_INPUT_ENTRIES = 2048;

struct PZDiffScript {
    PZDiffInputEntry entries[PZ_DIFF_MAX_INPUT_ENTRIES];
    u64 count;
    u64 frame;
};

bool pz_run_differential(PZContext* generated_ctx, PZContext* interpreted_ctx, const PZDiffOptions* options,
                         PZDiffResult* result);
// Parses the loose script syntax into *script; on failure writes the message and returns false.
bool pz_diff_parse_script(const char* text, PZDiffScript* script, char message[256]);
void pz_diff_apply_input_state(PZDiffScript* script, PZContext* ctx, u8 state[2]);
void pz_diff_print_state(FILE* stream, const char* label, PZContext* ctx);
void pz_diff_print_code_bytes(FILE* stream, const char* label, PZContext* ctx, u16 address);
char* pz_diff_trim_ascii(char* text);
bool pz_diff_compare_ppu(PZContext* generated_ctx, PZContext* interpreted_ctx, bool compare_memory, char message[256]);
bool pz_diff_compare_region(const char* name, const u8* a, const u8* b, size_t size, char message[256]);
// Reads guest memory without any side effect (no catch-up, no OAM corruption, no register reads).
u8 pz_diff_peek8(const PZContext* ctx, u16 addr);
