# The generator refuses an expectation that the synthetic cartridge's tables contradict,
# here the files a page enters: exit status 1, the difference as file:line, and no file
# written.
include(${CMAKE_CURRENT_LIST_DIR}/refusal.cmake)
write_cartridge(cart.pz)
file(WRITE ${WORK}/files.expect "pages 40-7F files outcomes\n# FF80 is the built-in routine's\npage FF files outcomes\n")
expect_refusal(cart.pz
  "${WORK}/files.expect:3: error: page FF files: derived hram_dma outcomes, expected outcomes\n"
  expectation ${WORK}/files.expect)
