# Cross-builds for Windows x86-64 with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
# The posix thread model's compilers are named: JUCE needs std::mutex and std::thread,
# which the win32 model's runtime lacks. The programs run under wine (see the
# Windows part of CMakeLists.txt); the two image libraries JUCE reads come from
# tools/windows-deps.sh, built from Debian's source packages.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Where tools/windows-deps.sh installs libpng and libjpeg (its default).
if(NOT TAMSEL_WINDOWS_DEPS)
    if(DEFINED ENV{TAMSEL_WINDOWS_DEPS})
        set(TAMSEL_WINDOWS_DEPS "$ENV{TAMSEL_WINDOWS_DEPS}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(TAMSEL_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/tamsel/mingw64")
    else()
        set(TAMSEL_WINDOWS_DEPS "$ENV{HOME}/.cache/tamsel/mingw64")
    endif()
endif()
set(TAMSEL_WINDOWS_DEPS "${TAMSEL_WINDOWS_DEPS}" CACHE PATH "libpng and libjpeg built for MinGW by tools/windows-deps.sh")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${TAMSEL_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's JUCE is one package for the build machine; its modules are source and its
# tool (juceaide) runs here, so the build machine's package serves.
file(GLOB _tamsel_juce_dirs "/usr/lib/x86_64-linux-gnu/cmake/JUCE-*")
if(_tamsel_juce_dirs AND NOT JUCE_DIR)
    list(GET _tamsel_juce_dirs 0 _tamsel_juce_dir)
    set(JUCE_DIR "${_tamsel_juce_dir}" CACHE PATH "Debian's JUCE package")
endif()
