// Stand-in DMA engines: no transfer ever runs. Replaced by the DMA work.
#include "core/dma.h"

#include "core/bus.h"

void pz_dma_tick(PZContext*, u32) {}
void pz_dma_advance_active(PZContext*, u32) {}
bool pz_oam_dma_blocks_cpu_addr(const PZContext*, u16) { return false; }
u8 pz_direct_read_dma_source(PZContext* ctx, u16 addr) { return tevo_read8_impl(ctx, addr, false); }
void pz_hdma_start(PZContext*, u8) {}
void tevo_hdma_hblank(PZContext*) {}
void pz_hdma_copy_block(PZContext*) {}
void pz_hdma_refresh_registers(PZContext*) {}
u8 pz_hdma_status_read(const PZContext*) { return 0xFF; }
