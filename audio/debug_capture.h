// Debug capture of the sound unit: raw samples to "debug_audio.raw" and a text trace of
// register writes, channel state and per-second activity to "debug_audio_trace.log".
// Process-wide, main thread only.
#pragma once

#include "core/context.h"

struct PZAudioState;

constexpr int PZ_DEBUG_AUDIO_BUFFER_FRAMES = 2048;

extern u8 g_audio_debug_enabled;
extern u8 g_audio_debug_trace_enabled;
extern i32 g_debug_capture_limit_samples;
extern FILE* g_debug_audio_file;
extern i16 g_debug_audio_buffer[PZ_DEBUG_AUDIO_BUFFER_FRAMES][2];
extern i32 g_debug_audio_buffer_count;
extern i32 g_debug_sample_count;
extern FILE* g_debug_audio_trace_file;
extern u64 g_debug_trace_total_samples;
extern u32 g_debug_trace_window_samples;
extern u32 g_debug_trace_window_nonzero;
extern u32 g_debug_trace_window_channel_nonzero[4];
extern i32 g_debug_trace_window_peak;
extern u8 g_debug_trace_first_nonzero_logged;

void pz_audio_set_debug(bool on);
void pz_audio_set_debug_trace(bool on);
void pz_audio_set_debug_capture_seconds(u32 seconds);

// Flush and close the capture, clear every counter, close the trace file.
void audio_debug_capture_reset();
void audio_debug_capture_flush();
// One trace line while the trace switch is on; the file opens on first use.
void audio_debug_trace_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The "[STATE] " line; cycle 0 without a context, "-" without a reason.
void audio_debug_dump_state(const PZContext* ctx, const PZAudioState* apu, const char* reason);
// The per-sample trace statistics and raw capture: hp_* are the unclamped high-pass
// outputs, left/right the clamped sample, channels the four outputs before routing.
void audio_debug_on_sample(const PZContext* ctx, const PZAudioState* apu, i32 hp_left, i32 hp_right, i16 left,
                           i16 right, const int channels[4]);
