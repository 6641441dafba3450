set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(ZELTO_MINGW_TRIPLE i686-w64-mingw32)
# i686 code computes in x87 extended precision by default, so a float rule such as the window's
# scale times the skin's width can truncate to another integer than the x64 build's. SSE2 scalar
# arithmetic rounds every step to the declared type, as on x64; every processor that runs a
# supported 32-bit Windows has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
