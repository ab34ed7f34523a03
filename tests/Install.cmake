cmake_minimum_required(VERSION 3.22)
# The install as a Linux user or distribution meets it.
#   MODE=prefix: `cmake --install` into a fresh folder puts every file where Linux
#                hosts and desktops look for it.
#   MODE=deb:    the .deb that cpack makes passes lintian, installs under /usr with
#                dpkg and removes cleanly (as root only, and only where no tamsel
#                package is installed already: exit 77, skipped, otherwise).

set(expected
    lib/lv2/Tamsel.lv2/libTamsel.so lib/lv2/Tamsel.lv2/manifest.ttl lib/lv2/Tamsel.lv2/tamsel.ttl
    lib/vst3/Tamsel.vst3/Contents/${ARCH}-linux/Tamsel.so
    bin/Tamsel bin/tamsel-render
    share/man/man1/tamsel-render.1.gz share/man/man1/Tamsel.1.gz
    share/applications/audio.calpra.tamsel.desktop share/icons/hicolor/scalable/apps/tamsel.svg
    share/doc/tamsel/copyright share/doc/tamsel/changelog.gz)

function(check_files root)
    foreach(file ${expected})
        if(NOT EXISTS "${root}/${file}")
            message(FATAL_ERROR "missing: ${root}/${file}")
        endif()
    endforeach()
endfunction()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
    endif()
    set(output "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

if(MODE STREQUAL "prefix")
    run(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${WORK}/prefix")
    check_files("${WORK}/prefix")
    # The plug-ins are libraries to load, not programs to run.
    foreach(plugin lib/lv2/Tamsel.lv2/libTamsel.so lib/vst3/Tamsel.vst3/Contents/${ARCH}-linux/Tamsel.so)
        execute_process(COMMAND stat -c %a "${WORK}/prefix/${plugin}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT mode STREQUAL "644")
            message(FATAL_ERROR "${plugin} has mode ${mode}, not 644")
        endif()
    endforeach()
    message(STATUS "every file in place under ${WORK}/prefix")
    return()
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND dpkg-query -W -f=\${Status} tamsel RESULT_VARIABLE notThere OUTPUT_VARIABLE status ERROR_QUIET)
if(NOT uid STREQUAL "0")
    message(STATUS "skipped: dpkg -i and -r need root")
    cmake_language(EXIT 77)
endif()
if(notThere EQUAL 0 AND status MATCHES "installed")
    message(STATUS "skipped: a tamsel package is installed on this machine; not touching it")
    cmake_language(EXIT 77)
endif()

run(cpack -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${WORK}")
file(GLOB debs "${WORK}/tamsel_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} packages: ${debs}")
endif()
run(lintian --fail-on error,warning ${debs})
message(STATUS "lintian: ${output}")

run(dpkg -i ${debs})
check_files(/usr)
run(dpkg -L tamsel)
run(dpkg -r tamsel)
foreach(file ${expected})
    if(EXISTS "/usr/${file}")
        message(FATAL_ERROR "left behind after dpkg -r: /usr/${file}")
    endif()
endforeach()
execute_process(COMMAND dpkg-query -W -f=\${Status} tamsel OUTPUT_VARIABLE status ERROR_QUIET)
if(status MATCHES " installed" OR status MATCHES "config-files")
    message(FATAL_ERROR "dpkg still lists tamsel: ${status}")
endif()
message(STATUS "installed, checked and removed: ${debs}")
