// Stand-in sound unit: silent, every register 0xFF. Replaced by the sound-unit work.
#include "audio/apu.h"

#include <cstdlib>

struct PZAudioState {
    u8 bytes[192];
};

PZAudioState* pz_audio_create() { return static_cast<PZAudioState*>(std::calloc(1, sizeof(PZAudioState))); }
void pz_audio_destroy(PZAudioState* apu) { std::free(apu); }
void pz_audio_reset(PZAudioState*) {}
u8 pz_audio_read(PZContext*, u16) { return 0xFF; }
void pz_audio_write(PZContext*, u16, u8) {}
u8 pz_audio_read_pcm12(const PZAudioState*) { return 0; }
u8 pz_audio_read_pcm34(const PZAudioState*) { return 0; }
void pz_audio_step_timed(PZContext*, u16, u32, bool, u32) {}
u32 pz_audio_cycles_until_sample(const PZContext*) { return 0xFFFFFFFFu; }
void pz_audio_div_reset(PZAudioState*, u16, bool) {}
size_t pz_audio_state_size() { return 192; }
void audio_stats_init() {}
