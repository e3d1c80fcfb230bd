# The generator refuses an image that contradicts the facts: exit status 1, exactly one
# line naming the first mismatch, and no file written.
include(${CMAKE_CURRENT_LIST_DIR}/refusal.cmake)
write_cartridge(wrong.pz wrong)
expect_refusal(wrong.pz
  "cartridge image wrong.pz does not match: bytes at 00:0150 are 3E 43 47, expected 3E 42 47 (${INPUTS}/outcomes.check:3)\n"
  image)
