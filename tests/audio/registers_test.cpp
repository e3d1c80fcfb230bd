// Register file: reset values, read masks, power switching, triggers, wave RAM, PCM.
#include "apu_fixture.h"

using apu_test::Unit;

// The fresh record from pz_audio_create is exactly 192 bytes. Every byte is zero except the
// four-byte reserved_a4 word, which is checked on its own below.
TEST(AudioRegisters, CreateGivesZeroRecordWithReservedWord) {
    PZAudioState* apu = pz_audio_create();
    ASSERT_NE(apu, nullptr);
    EXPECT_EQ(pz_audio_state_size(), 192u);
    std::vector<u8> bytes = apu_test::bytes_of(apu);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Bytes 0xA4 to 0xA7 hold reserved_a4, so the zero check skips them.
        if (i >= 0xA4 && i < 0xA8) continue;
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(apu->reserved_a4, 95u);
    pz_audio_destroy(apu);
}

TEST(AudioRegisters, ReadsAfterResetAndAfterWritingZero) {
    struct Row {
        u16 address;
        u8 after_reset;
        u8 after_zero;  // read after writing 0x00 (no trigger)
    };
    // The two columns differ only where a register has bits that read back. NR11 keeps its duty
    // bits, so 0xBF becomes 0x3F once they are zero. NR12, NR50 and NR51 read back in full, so
    // they show 0x00. Bits that read as 1 stay 0xFF or masked after any write.
    const Row rows[] = {
        {0xFF10, 0x80, 0x80}, {0xFF11, 0xBF, 0x3F}, {0xFF12, 0xF3, 0x00}, {0xFF13, 0xFF, 0xFF},
        {0xFF14, 0xBF, 0xBF}, {0xFF15, 0xFF, 0xFF}, {0xFF16, 0x3F, 0x3F}, {0xFF17, 0x00, 0x00},
        {0xFF18, 0xFF, 0xFF}, {0xFF19, 0xBF, 0xBF}, {0xFF1A, 0x7F, 0x7F}, {0xFF1B, 0xFF, 0xFF},
        {0xFF1C, 0x9F, 0x9F}, {0xFF1D, 0xFF, 0xFF}, {0xFF1E, 0xBF, 0xBF}, {0xFF1F, 0xFF, 0xFF},
        {0xFF20, 0xFF, 0xFF}, {0xFF21, 0x00, 0x00}, {0xFF22, 0x00, 0x00}, {0xFF23, 0xBF, 0xBF},
        {0xFF24, 0x77, 0x00}, {0xFF25, 0xF3, 0x00},
    };
    Unit u;
    // No channel is enabled although the stored byte is 0xF1.
    EXPECT_EQ(u.read(0xFF26), 0xF0);
    EXPECT_EQ(u.apu()->nr52, 0xF1);
    // The sequencer rests at step 7 so that the first divider edge moves it to (7 + 1) & 7 = 0.
    // Step 0 is a length-clocking step.
    EXPECT_EQ(u.apu()->frame_sequencer_step, 7u);
    // 0xFF27 to 0xFF2F lie inside the sound range but hold nothing. Like 0xFF0F and 0xFF40 just
    // outside it, they read as 0xFF.
    for (u16 a = 0xFF27; a <= 0xFF2F; ++a) EXPECT_EQ(u.read(a), 0xFF) << std::hex << a;
    EXPECT_EQ(u.read(0xFF0F), 0xFF);
    EXPECT_EQ(u.read(0xFF40), 0xFF);
    for (const Row& r : rows) EXPECT_EQ(u.read(r.address), r.after_reset) << std::hex << r.address;
    // Writing 0x00 never sets bit 7 of NR14/NR24/NR34/NR44, so no channel is triggered while the
    // table is cleared.
    for (const Row& r : rows) u.write(r.address, 0x00);
    for (const Row& r : rows) EXPECT_EQ(u.read(r.address), r.after_zero) << std::hex << r.address;
}

TEST(AudioRegisters, PowerOffClearsStateAndIgnoresWritesUntilPowerOn) {
    Unit u;
    apu_test::start_all_channels(u);
    u.step(5000);
    ASSERT_EQ(u.read(0xFF26) & 0x0F, 0x0F);
    PZAudioState* s = u.apu();
    s->hp_in_left = 1234;  // the filter state survives a power switch

    u.write(0xFF26, 0x00);
    std::vector<u8> bytes = apu_test::bytes_of(s);
    // The clear covers bytes 0 to 0x95 only. That is why the high-pass field set above lies
    // outside it and keeps its value.
    for (size_t i = 0; i < 0x96; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(s->nr52, 0x01);  // bits 0-3 as stored, power bit clear
    // 0x70 is the three unused bits 4 to 6, which read as 1, with the power bit and all four
    // channel flags clear.
    EXPECT_EQ(u.read(0xFF26), 0x70);
    EXPECT_EQ(s->frame_sequencer_step, 7u);
    EXPECT_EQ(s->sample_accumulator, 0u);
    EXPECT_EQ(s->hp_in_left, 1234);

    // Every register write while powered off is dropped, so the record stays zero and NR50 still
    // reads 0.
    for (u16 a = 0xFF10; a <= 0xFF25; ++a) u.write(a, 0xFF);
    bytes = apu_test::bytes_of(s);
    for (size_t i = 0; i < 0x96; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(u.read(0xFF24), 0x00);
    // Wave RAM stays writable.
    u.write(0xFF3A, 0x5C);
    // Channel 3 is off after power-down, which is what lets the wave RAM write land.
    EXPECT_EQ(u.read(0xFF3A), 0x5C);

    // Switching power back on resets the sequencer to step 7 again, and registers accept writes
    // from then on.
    u.write(0xFF26, 0x80);
    EXPECT_EQ(u.read(0xFF26), 0xF0);
    EXPECT_EQ(s->frame_sequencer_step, 7u);
    u.write(0xFF24, 0x35);
    EXPECT_EQ(u.read(0xFF24), 0x35);
}

TEST(AudioRegisters, MissingUnitReadsOpenBusAndIgnoresEverything) {
    // With audio disabled the context has no sound unit. Every call below must then act as a no-op
    // or return a neutral value.
    Unit u(false);
    ASSERT_EQ(u.apu(), nullptr);
    EXPECT_EQ(u.read(0xFF26), 0xFF);
    EXPECT_EQ(u.read(0xFF30), 0xFF);
    u.write(0xFF26, 0x80);
    u.step(100000);
    EXPECT_TRUE(u.samples().empty());
    // All bits set stands for "no sample pending", so a scheduler never waits on a missing unit.
    EXPECT_EQ(pz_audio_cycles_until_sample(u.ctx), 0xFFFFFFFFu);
    EXPECT_EQ(pz_audio_read_pcm12(nullptr), 0);
    EXPECT_EQ(pz_audio_read_pcm34(nullptr), 0);
    i16 l = 7, r = 7;
    // With a null unit, both outputs are still set to 0 instead of being left at 7.
    pz_audio_get_samples(nullptr, &l, &r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    pz_audio_get_samples(nullptr, nullptr, nullptr);
    pz_audio_div_reset(nullptr, 0xFFFF, false);
    pz_audio_reset(nullptr);
    pz_audio_destroy(nullptr);
}

// A channel's DAC is off when its NRx2 has no bit above bit 2 (value at most 7), or for channel 3
// when NR30 bit 7 is clear. Turning it off clears that channel's NR52 status bit at once, lowest
// bit first.
TEST(AudioRegisters, NrX2AtOrBelowSevenStopsTheChannel) {
    Unit u;
    apu_test::start_all_channels(u);
    ASSERT_EQ(u.read(0xFF26) & 0x0F, 0x0F);
    u.write(0xFF12, 0x07);
    EXPECT_EQ(u.read(0xFF26) & 0x0F, 0x0E);
    u.write(0xFF17, 0x00);
    EXPECT_EQ(u.read(0xFF26) & 0x0F, 0x0C);
    u.write(0xFF1A, 0x7F);
    EXPECT_EQ(u.read(0xFF26) & 0x0F, 0x08);
    u.write(0xFF21, 0x05);
    EXPECT_EQ(u.read(0xFF26) & 0x0F, 0x00);
}

TEST(AudioTriggers, EnableLengthEnvelopeAndSweepSetup) {
    Unit u;
    PZAudioState* s = u.apu();

    // DAC off (NRx2 < 8): the trigger leaves the channel disabled.
    u.write(0xFF12, 0x07);
    // This NR14 write has bit 7 set, which triggers channel 1.
    u.write(0xFF14, 0x80);
    EXPECT_EQ(s->ch1_enabled, 0);
    // NRx2 0x08: enabled, volume 0, envelope period 0 counts as 8.
    u.write(0xFF12, 0x08);
    u.write(0xFF14, 0x80);
    // 0x08 has only the envelope-direction bit set. That is enough to power the DAC, even though
    // the starting volume is 0.
    EXPECT_EQ(s->ch1_enabled, 1);
    EXPECT_EQ(s->ch1_volume, 0);
    EXPECT_EQ(s->ch1_envelope_timer, 8);

    // Length: reloaded with the maximum only when it ran out.
    u.write(0xFF11, 0x3F);  // length 1
    EXPECT_EQ(s->ch1_length, 1);
    u.write(0xFF12, 0xA5);
    // NR12 0xA5 gives starting volume 0xA = 10 and envelope period 5. NR14 0xC0 triggers with
    // length enabled, and the nonzero length of 1 is kept.
    u.write(0xFF14, 0xC0);
    EXPECT_EQ(s->ch1_length, 1);
    EXPECT_EQ(s->ch1_length_enabled, 1);
    EXPECT_EQ(s->ch1_volume, 10);
    EXPECT_EQ(s->ch1_envelope_timer, 5);
    // The counter is forced to zero by hand so that the next trigger has to reload the full 64.
    s->ch1_length = 0;
    u.write(0xFF14, 0x80);
    EXPECT_EQ(s->ch1_length, 64);
    EXPECT_EQ(s->ch1_length_enabled, 0);

    u.write(0xFF1A, 0x80);
    u.write(0xFF1B, 0x00);  // 256 - 0
    EXPECT_EQ(s->ch3_length, 256);
    // Channel 3 reloads to 256, its own maximum, instead of 64.
    s->ch3_length = 0;
    u.write(0xFF1E, 0x80);
    EXPECT_EQ(s->ch3_length, 256);
    EXPECT_EQ(s->ch3_enabled, 1);
    // With the channel 3 DAC off through NR30 bit 7, a trigger leaves the channel disabled.
    u.write(0xFF1A, 0x00);
    u.write(0xFF1E, 0x80);
    EXPECT_EQ(s->ch3_enabled, 0);

    u.write(0xFF21, 0xF0);
    // A trigger refills the noise register to 0x7FFF (15 bits set), whatever it held before.
    s->ch4_lfsr = 0x1234;
    u.write(0xFF23, 0x80);
    EXPECT_EQ(s->ch4_enabled, 1);
    EXPECT_EQ(s->ch4_lfsr, 0x7FFF);
    EXPECT_EQ(s->ch4_length, 64);
}

// At trigger the shadow frequency f is tested once as f ± (f >> shift). The channel is disabled if
// an addition reaches 2048 or more, but only when the shift is nonzero.
TEST(AudioTriggers, SweepOverflowAtTriggerDisablesChannelOne) {
    struct Case {
        u8 nr10;
        u16 f;
        bool enabled;
        u8 sweep_enabled;
    };
    const Case cases[] = {
        {0x11, 0x7FF, false, 1},  // 2047 + 1023 > 2047
        {0x19, 0x7FF, true, 1},   // subtracting never overflows
        {0x11, 0x555, true, 1},   // 1365 + 682 = 2047
        {0x11, 0x556, false, 1},  // 1366 + 683 = 2049
        {0x70, 0x7FF, true, 1},   // shift 0: no calculation
        {0x00, 0x7FF, true, 0},
    };
    for (const Case& c : cases) {
        Unit u;
        u.write(0xFF10, c.nr10);
        u.write(0xFF12, 0xF0);
        u.write(0xFF13, static_cast<u8>(c.f & 0xFF));
        u.write(0xFF14, static_cast<u8>(0x80 | (c.f >> 8)));
        EXPECT_EQ(u.apu()->ch1_enabled, c.enabled ? 1 : 0) << std::hex << int(c.nr10) << " " << c.f;
        EXPECT_EQ(u.apu()->ch1_sweep_enabled, c.sweep_enabled) << std::hex << int(c.nr10);
        // The shadow frequency is copied from NR13/NR14 even when the trigger disables the
        // channel.
        EXPECT_EQ(u.apu()->ch1_sweep_frequency, c.f);
    }
}

TEST(AudioRegisters, WaveRamIsLockedWhileChannelThreePlays) {
    Unit u;
    // Byte i holds 0x11 * i, so 0xFF35 holds 0x55 and 0xFF3F holds 0xFF.
    for (int i = 0; i < 16; ++i) u.write(static_cast<u16>(0xFF30 + i), static_cast<u8>(0x10 * i + i));
    EXPECT_EQ(u.read(0xFF35), 0x55);
    u.write(0xFF1A, 0x80);
    u.write(0xFF1D, 0xFF);
    u.write(0xFF1E, 0x87);  // frequency 2047: one wave step every 2 cycles
    // The period is (2048 - 2047) * 2 = 2 cycles, so 10 cycles advance 5 steps. Position 5 sits in
    // byte 5 / 2 = 2, which holds 0x22.
    u.step(10);             // position 5 -> byte 2
    EXPECT_EQ(u.apu()->ch3_position, 5u);
    u.write(0xFF30, 0xEE);
    // While the channel plays, the write is dropped.
    EXPECT_EQ(u.apu()->ch3_wave_ram[0], 0x00);
    // Every wave address reads the byte under the current position, not its own byte.
    for (u16 a = 0xFF30; a <= 0xFF3F; ++a) EXPECT_EQ(u.read(a), 0x22) << std::hex << a;
    u.write(0xFF1A, 0x00);
    u.write(0xFF30, 0xEE);
    EXPECT_EQ(u.read(0xFF30), 0xEE);
    // Stopping the channel restores normal access. 0xFF3F still holds the 0xFF written at the
    // start.
    EXPECT_EQ(u.read(0xFF3F), 0xFF);
}

TEST(AudioRegisters, PcmReadBackIgnoresRoutingAndDacThreshold) {
    Unit u;
    PZAudioState* s = u.apu();
    u.write(0xFF25, 0x00);  // routed nowhere: PCM still shows the channels
    u.write(0xFF11, 0xC0);  // duty 3: step 0 low, step 1 high
    u.write(0xFF12, 0xC0);
    u.write(0xFF14, 0x80);
    u.write(0xFF16, 0x80);  // duty 2: step 0 high
    u.write(0xFF17, 0x90);
    u.write(0xFF19, 0x80);
    // The low nibble is channel 1 and the high nibble is channel 2. Channel 2 is at volume 9 on a
    // high step, and channel 1 is at volume 12 on a low step, so the result is 0x90.
    EXPECT_EQ(pz_audio_read_pcm12(s), 0x90);  // channel 1 at a low duty step
    s->ch1_position = 1;
    // Moving channel 1 to duty step 1, which is high, shows its volume 0xC in the low nibble.
    EXPECT_EQ(pz_audio_read_pcm12(s), 0x9C);

    u.write(0xFF30, 0xB4);
    u.write(0xFF1A, 0x80);
    u.write(0xFF1C, 0x40);  // code 2: >> 1
    u.write(0xFF1E, 0x80);
    u.write(0xFF21, 0x0F);  // below 0x10: silent in the mix, still enabled
    u.write(0xFF23, 0x80);
    s->ch4_volume = 6;
    s->ch4_lfsr = 0x7FFE;
    // The low nibble is channel 3 and the high nibble is channel 4. The noise shows its volume
    // while bit 0 of the noise register is clear.
    EXPECT_EQ(pz_audio_read_pcm34(s), 0x65);  // wave 0xB >> 1 = 5, noise volume 6
    s->ch4_lfsr = 0x7FFF;
    s->ch3_position = 1;  // low nibble 4 >> 1
    // With bit 0 set the noise shows 0. The wave's second nibble, 4, shifted right by 1 gives 2.
    EXPECT_EQ(pz_audio_read_pcm34(s), 0x02);
    u.write(0xFF1C, 0x00);
    // Volume code 0 mutes channel 3 in the PCM view as well.
    EXPECT_EQ(pz_audio_read_pcm34(s), 0x00);
    u.write(0xFF26, 0x00);
    // Power-off clears the channels, so both PCM registers read zero.
    EXPECT_EQ(pz_audio_read_pcm12(s), 0x00);
    EXPECT_EQ(pz_audio_read_pcm34(s), 0x00);
}
