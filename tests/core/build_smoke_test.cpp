/*
 * Builds a cartridge from a spec and checks its 0x8000-byte size and the type, RAM code and title
 * bytes in the header.
 */
#include <gtest/gtest.h>

#include "core/context.h"
#include "support/cartridge.h"

TEST(BuildSmoke, CartridgeBuilderWritesHeader) {
    pztest::CartridgeSpec spec;
    spec.type = 0x03;
    spec.ram_code = 0x02;
    spec.title = "HELLO";
    pztest::Cartridge cart(spec);
    EXPECT_EQ(cart.bytes().size(), 0x8000u);
    EXPECT_EQ(cart.bytes()[0x147], 0x03);
    EXPECT_EQ(cart.bytes()[0x149], 0x02);
    EXPECT_EQ(cart.bytes()[0x134], 'H');
}
