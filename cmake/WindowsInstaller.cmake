# The Windows installer, Tamsel-<version>-win64-setup.exe, made by NSIS (Debian's
# nsis) from cmake/Installer.nsi: the VST3 where Windows hosts look, the Standalone
# with a Start-menu entry, and an uninstaller registered with Windows.
find_program(MAKENSIS makensis REQUIRED)
set(TAMSEL_INSTALLER "${CMAKE_BINARY_DIR}/Tamsel-${PROJECT_VERSION}-win64-setup.exe")
set(artefacts "$<TARGET_FILE_DIR:Tamsel>")
add_custom_command(OUTPUT "${TAMSEL_INSTALLER}"
    COMMAND ${MAKENSIS} -V2 -NOCD
            "-DVERSION=${PROJECT_VERSION}"
            "-DVST3=${artefacts}/VST3/Tamsel.vst3"
            "-DSTANDALONE=$<TARGET_FILE:Tamsel_Standalone>"
            "-DOUTFILE=${TAMSEL_INSTALLER}"
            "${CMAKE_CURRENT_SOURCE_DIR}/cmake/Installer.nsi"
    DEPENDS Tamsel_VST3 Tamsel_Standalone "${CMAKE_CURRENT_SOURCE_DIR}/cmake/Installer.nsi"
    VERBATIM)
add_custom_target(Tamsel_Installer ALL DEPENDS "${TAMSEL_INSTALLER}")
