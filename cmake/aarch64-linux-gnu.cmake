# Cross-builds for arm64 Linux with Debian's cross toolchain (g++-aarch64-linux-gnu)
# and the arm64 libraries of Debian's multiarch; the programs run under
# qemu-aarch64-static (qemu-user-static), which CTest puts in front of every test.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

# pkg-config finds the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Debian's JUCE is one package per architecture; its modules are source and its
# tools (juceaide) run on the build machine, so the build machine's package serves.
file(GLOB _tamsel_juce_dirs "/usr/lib/x86_64-linux-gnu/cmake/JUCE-*")
if(_tamsel_juce_dirs AND NOT JUCE_DIR)
    list(GET _tamsel_juce_dirs 0 _tamsel_juce_dir)
    set(JUCE_DIR "${_tamsel_juce_dir}" CACHE PATH "Debian's JUCE package")
endif()
