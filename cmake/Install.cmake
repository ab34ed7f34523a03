# Installs like other Linux plug-ins and programs: `cmake --install build --prefix P`
# puts the LV2 bundle in P/lib/lv2, the VST3 bundle in P/lib/vst3, Tamsel and
# tamsel-render in P/bin, their manual pages, the standalone's desktop entry and icon,
# and the copyright notes; `cpack` in the build tree makes a .deb that installs the
# same under /usr.

set(linux_data "${CMAKE_CURRENT_SOURCE_DIR}/resources/linux")
set(plugin_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS Tamsel_LV2 LIBRARY DESTINATION lib/lv2/Tamsel.lv2 PERMISSIONS ${plugin_permissions})
install(FILES "${lv2_bundle}/manifest.ttl" "${lv2_bundle}/tamsel.ttl" DESTINATION lib/lv2/Tamsel.lv2)
install(TARGETS Tamsel_VST3 LIBRARY DESTINATION "lib/vst3/Tamsel.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux"
        PERMISSIONS ${plugin_permissions})
install(TARGETS Tamsel_Standalone tamsel-render RUNTIME DESTINATION bin)

# Manual pages, with the version filled in and compressed as Debian wants them.
foreach(page Tamsel tamsel-render)
    configure_file("${linux_data}/${page}.1" "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1" @ONLY)
    add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz"
                       COMMAND gzip -9n -c "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1" > "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz"
                       DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1")
    list(APPEND compressed "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz")
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz" DESTINATION share/man/man1)
endforeach()
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz"
                   COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/doc"
                   COMMAND gzip -9n -c "${linux_data}/changelog" > "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz"
                   DEPENDS "${linux_data}/changelog")
add_custom_target(tamsel_install_data ALL DEPENDS ${compressed} "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz")

install(FILES "${linux_data}/audio.calpra.tamsel.desktop" DESTINATION share/applications)
install(FILES "${linux_data}/tamsel.svg" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${linux_data}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz" DESTINATION share/doc/tamsel)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamsel)
set(CPACK_PACKAGE_VENDOR Calpra)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Calpra <packages@calpra.audio>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://calpra.audio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "bus colour processor: LV2 and VST3 plug-ins, standalone, renderer
Tamsel saturates (HEAT), glues (GLUE) and inflates (PUFF) a finished mix, keeps
its peaks under -0.3 dBFS and its loudness comparable with the dry signal.
.
This package holds the LV2 and VST3 plug-ins, the standalone program and
tamsel-render, which runs the same processor over audio files.")
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
include(CPack)
