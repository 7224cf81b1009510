# 32-bit Linux (i386) with the host's GCC and -m32, for processors without
# SSE2 as the i686 patch.exe is, linked statically so that qemu-i386 runs the
# programs without a 32-bit loader or library path. The machine's kernel
# cannot execute 32-bit code: ctest, test discovery and the integration tests
# that start kura run every program through the emulator the preset names
# (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -march=i686")
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i686")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")
