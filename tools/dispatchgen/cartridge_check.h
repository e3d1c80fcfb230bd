// Facts about the cartridge bytes (`.check` files, docs/dispatch-expectations.md), tested
// before anything is generated, and the built-in HRAM OAM-DMA routine.
#pragma once

#include <string>
#include <vector>

#include "tools/translator/translator.h"

namespace pztr {

enum class FactKind { Size, Bytes, DmaRoutine, Instruction };

struct CartridgeFact {
    std::string path;
    int line = 0;
    FactKind kind = FactKind::Bytes;
    unsigned long size = 0;
    int bank = 0;
    u16 address = 0;
    std::vector<u8> bytes;
    std::string text;  // Instruction: the expected formatter text
};

bool parse_facts(const std::string& text, const std::string& path, std::vector<CartridgeFact>& out, Diagnostics& diags);
bool load_facts(const std::string& path, std::vector<CartridgeFact>& out, Diagnostics& diags);

// True when the image agrees with every fact; otherwise `message` is one line naming the
// first fact it contradicts.
bool check_cartridge(const Rom& rom, const std::string& rom_name, const std::vector<CartridgeFact>& facts,
                     std::string& message);

// The ten bytes of the recognised OAM-DMA routine (the runtime's expected_hram_dma_routine;
// a test keeps the two equal: the generator does not link the runtime).
extern const u8 hram_dma_routine_bytes[10];

// Manifest text of the translated HRAM routine func_ff80 (its own file "hram_dma"), used
// when no manifest declares func_ff80.
std::string builtin_hram_manifest_text();

// Every constant byte that a routine gives at FF80-FF89 must be the recognised routine's
// byte there (a whole copy, or a part of it).
bool check_hram_copies(const Program& p, Diagnostics& diags);

}  // namespace pztr
