// Process-wide audio statistics: what the sound unit produced and what the host's
// output ring did with it, reported once a second and summarised for the overlay.
#pragma once

#include "core/context.h"

struct PZAudioStats {
    u32 generated;        // samples produced this period (sound unit)
    u32 queued;           // published to the ring this period (platform)
    u32 dropped;          // refused by a full ring this period (platform)
    u32 buffer_fill;      // ring fill in sample frames
    u32 buffer_capacity;  // ring capacity in sample frames
    u32 peak_fill;        // highest fill seen
    float buffer_ms;      // fill in milliseconds
    u32 device_rate;      // output device sample rate
    u64 last_report_ms;   // end of the last period
    float measured_rate;  // samples per second of the last period
    u32 last_generated;
    u32 last_queued;
    u32 last_dropped;
    u32 underruns;  // this period (platform)
    u64 total_generated;
    u64 total_queued;
    u64 total_dropped;
    u64 total_underruns;
    u8 enabled;         // every writer counts only while this is 1
    u8 log_to_console;  // print the report at every period end
};

extern PZAudioStats g_audio_stats;

void audio_stats_init();
void audio_stats_set_log_to_console(bool on);
// Once per presented frame with the current time; ends a period after 1,000 ms.
void audio_stats_tick(u64 now_ms);
void audio_stats_print();
void audio_stats_update_buffer(u32 fill, u32 capacity, u32 device_rate);
// Two-line summary for the overlay; valid until the next call.
const char* audio_stats_get_summary();
// One sample produced by the sound unit.
void audio_stats_count_sample();
