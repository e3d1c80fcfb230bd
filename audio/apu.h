// Sound unit: four channels, frame sequencer, register file and mixer.
#pragma once

#include "core/context.h"


PZAudioState* pz_audio_create();
void pz_audio_destroy(PZAudioState* apu);
void pz_audio_reset(PZAudioState* apu);
u8 pz_audio_read(PZContext* ctx, u16 address);
void pz_audio_write(PZContext* ctx, u16 address, u8 value);
u8 pz_audio_read_pcm12(const PZAudioState* apu);
u8 pz_audio_read_pcm34(const PZAudioState* apu);
void pz_audio_step_timed(PZContext* ctx, u16 div, u32 n, bool double_speed, u32 phase);
u32 pz_audio_cycles_until_sample(const PZContext* ctx);
void pz_audio_div_reset(PZAudioState* apu, u16 old_div, bool double_speed);
size_t pz_audio_state_size();
void audio_stats_init();
