// Writes the synthetic test cartridge: assembles synth.asm with the test assembler into
// a 4-bank image. With --labels it prints every label's address (for writing manifests).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/assembler.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: gen_synth SOURCE.asm OUT.pz [--labels]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "gen_synth: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    pztest::Assembly a = pztest::assemble(ss.str());
    if (!a.ok) {
        fprintf(stderr, "gen_synth: %s: %s\n", argv[1], a.error.c_str());
        return 1;
    }
    pztest::CartridgeSpec spec;
    spec.type = 0x01;  // bank-switched ROM
    spec.rom_size = 0x10000;
    spec.title = "SYNTH";
    pztest::Cartridge cart = pztest::assemble_cartridge(ss.str(), spec, &a);
    cart.write(argv[2]);
    if (argc > 3) {
        for (const auto& [name, addr] : a.labels) printf("%04X %s\n", addr, name.c_str());
    }
    return 0;
}
