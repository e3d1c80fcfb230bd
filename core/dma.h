// OAM DMA and the colour model's HDMA.
#pragma once

#include "core/context.h"

// OAM DMA: advance by CPU cycles (undivided in double speed); called by pz_tick.
void pz_dma_tick(PZContext* ctx, u32 cycles);
void pz_dma_advance_active(PZContext* ctx, u32 cycles);
// True when a CPU access to addr must be blocked by a running (or about to start)
// OAM DMA. False for a null context.
bool pz_oam_dma_blocks_cpu_addr(const PZContext* ctx, u16 addr);
// Source read path of both engines: no picture-unit blocking, no clock registers.
u8 pz_direct_read_dma_source(PZContext* ctx, u16 addr);
// HDMA (colour native only; every entry is a no-op otherwise).
void pz_hdma_start(PZContext* ctx, u8 value);
void tevo_hdma_hblank(PZContext* ctx);
void pz_hdma_copy_block(PZContext* ctx);
void pz_hdma_refresh_registers(PZContext* ctx);
u8 pz_hdma_status_read(const PZContext* ctx);
