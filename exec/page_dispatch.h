// The page dispatchers of pages 00-7F and FF, supplied by the linked dispatch set
// (the fallback-only set in dispatch/, or the set generated from the player's
// cartridge). Every set defines the 129 functions below and the table, all of the one
// type PZPageDispatcher; the table is best defined with VARNOLT_DEFINE_PAGE_DISPATCHER_TABLE.
#pragma once

#include "exec/dispatch.h"

#define VARNOLT_PAGES_00_7F(X)                                                                              \
    X(00) X(01) X(02) X(03) X(04) X(05) X(06) X(07) X(08) X(09) X(0a) X(0b) X(0c) X(0d) X(0e) X(0f)          \
    X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(1a) X(1b) X(1c) X(1d) X(1e) X(1f)          \
    X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(2a) X(2b) X(2c) X(2d) X(2e) X(2f)          \
    X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(3a) X(3b) X(3c) X(3d) X(3e) X(3f)          \
    X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(4a) X(4b) X(4c) X(4d) X(4e) X(4f)          \
    X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(5a) X(5b) X(5c) X(5d) X(5e) X(5f)          \
    X(60) X(61) X(62) X(63) X(64) X(65) X(66) X(67) X(68) X(69) X(6a) X(6b) X(6c) X(6d) X(6e) X(6f)          \
    X(70) X(71) X(72) X(73) X(74) X(75) X(76) X(77) X(78) X(79) X(7a) X(7b) X(7c) X(7d) X(7e) X(7f)

// X(pp) for each of the 129 pages with a dispatcher.
#define VARNOLT_DISPATCH_PAGES(X) VARNOLT_PAGES_00_7F(X) X(ff)

#define VARNOLT_DECLARE_PAGE_DISPATCHER(pp) void varnolt_dispatch_##pp(PZContext* ctx, u16 address, u16 bank);
VARNOLT_DISPATCH_PAGES(VARNOLT_DECLARE_PAGE_DISPATCHER)
#undef VARNOLT_DECLARE_PAGE_DISPATCHER

// Index = page (high byte of the address); null for pages 80-FE, which have none.
extern const PZPageDispatcher varnolt_page_dispatchers[256];

// Stores page pp's dispatcher at index 0x##pp, for example X(ff) gives table[0xff] =
// &varnolt_dispatch_ff. It names the local pointer `table`, so it only works inside the builder
// function of VARNOLT_DEFINE_PAGE_DISPATCHER_TABLE.
#define VARNOLT_PAGE_TABLE_ENTRY(pp) table[0x##pp] = &varnolt_dispatch_##pp;
// Builds the table at compile time in a value-initialised struct, so every slot starts null and
// slots 80-FE stay null because no X(pp) sets them. The 256 entries are then copied into the
// extern array by four 64-entry row expansions at 0, 64, 128 and 192. The row macros below are
// defined after this one, which works because macros expand where they are used. Invoking it
// defines the array, so a dispatch set invokes it in one source file.
#define VARNOLT_DEFINE_PAGE_DISPATCHER_TABLE()                                      \
    namespace {                                                                     \
    struct VarnoltPageTable {                                                       \
        PZPageDispatcher pages[256];                                                \
    };                                                                              \
    constexpr VarnoltPageTable varnolt_make_page_table() {                          \
        VarnoltPageTable t{};                                                       \
        PZPageDispatcher* table = t.pages;                                          \
        VARNOLT_DISPATCH_PAGES(VARNOLT_PAGE_TABLE_ENTRY)                            \
        return t;                                                                   \
    }                                                                               \
    constexpr VarnoltPageTable varnolt_page_table = varnolt_make_page_table();      \
    }                                                                               \
    const PZPageDispatcher varnolt_page_dispatchers[256] = {                        \
        VARNOLT_PAGE_TABLE_ROWS(0), VARNOLT_PAGE_TABLE_ROWS(64),                    \
        VARNOLT_PAGE_TABLE_ROWS(128), VARNOLT_PAGE_TABLE_ROWS(192)};

// Expands to eight consecutive entries of the built table starting at p, for example p = 64 yields
// pages[64] through pages[71].
#define VARNOLT_PAGE_TABLE_ROW8(p)                                                                     \
    varnolt_page_table.pages[(p)], varnolt_page_table.pages[(p) + 1], varnolt_page_table.pages[(p) + 2], \
        varnolt_page_table.pages[(p) + 3], varnolt_page_table.pages[(p) + 4],                          \
        varnolt_page_table.pages[(p) + 5], varnolt_page_table.pages[(p) + 6],                          \
        varnolt_page_table.pages[(p) + 7]
// Expands to 64 entries, p through p + 63, by eight calls of VARNOLT_PAGE_TABLE_ROW8, so four
// calls cover all 256 pages in index order.
#define VARNOLT_PAGE_TABLE_ROWS(p)                                                                     \
    VARNOLT_PAGE_TABLE_ROW8(p), VARNOLT_PAGE_TABLE_ROW8((p) + 8), VARNOLT_PAGE_TABLE_ROW8((p) + 16),   \
        VARNOLT_PAGE_TABLE_ROW8((p) + 24), VARNOLT_PAGE_TABLE_ROW8((p) + 32),                          \
        VARNOLT_PAGE_TABLE_ROW8((p) + 40), VARNOLT_PAGE_TABLE_ROW8((p) + 48),                          \
        VARNOLT_PAGE_TABLE_ROW8((p) + 56)
