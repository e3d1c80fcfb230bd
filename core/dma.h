// OAM DMA and the colour model's HDMA.
#pragma once

#include "core/context.h"

void pz_dma_tick(PZContext* ctx, u32 cycles);
void pz_dma_advance_active(PZContext* ctx, u32 cycles);
bool pz_oam_dma_blocks_cpu_addr(const PZContext* ctx, u16 addr);
u8 pz_direct_read_dma_source(PZContext* ctx, u16 addr);
void pz_hdma_start(PZContext* ctx, u8 value);
void tevo_hdma_hblank(PZContext* ctx);
void pz_hdma_copy_block(PZContext* ctx);
void pz_hdma_refresh_registers(PZContext* ctx);
u8 pz_hdma_status_read(const PZContext* ctx);
