# The installer, quillon-VERSION-setup.exe (target windows_installer): the
# programs stripped of their debugging information, the licence and the
# libraries' notices with Windows line ends, packed by NSIS.
find_program(QUILLON_MAKENSIS makensis REQUIRED)
set(QUILLON_INSTALLER_DIR ${PROJECT_BINARY_DIR}/installer)
set(QUILLON_INSTALLER ${PROJECT_BINARY_DIR}/quillon-${PROJECT_VERSION}-setup.exe)
set(QUILLON_RC_VERSION_DOTS ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillon.nsi.in ${QUILLON_INSTALLER_DIR}/quillon.nsi @ONLY)
add_custom_command(OUTPUT ${QUILLON_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLON_INSTALLER_DIR}
  COMMAND ${CMAKE_STRIP} -o ${QUILLON_INSTALLER_DIR}/quillon.exe $<TARGET_FILE:quillon>
  COMMAND ${CMAKE_STRIP} -o ${QUILLON_INSTALLER_DIR}/quillon-convert.exe $<TARGET_FILE:quillon-convert>
  COMMAND sed -e "s/$/\\r/" ${PROJECT_SOURCE_DIR}/LICENSE > ${QUILLON_INSTALLER_DIR}/LICENSE.txt
  COMMAND sed -e "s/$/\\r/" ${PROJECT_SOURCE_DIR}/packaging/copyright > ${QUILLON_INSTALLER_DIR}/NOTICES.txt
  COMMAND ${QUILLON_MAKENSIS} -V2 ${QUILLON_INSTALLER_DIR}/quillon.nsi
  DEPENDS quillon quillon-convert ${QUILLON_INSTALLER_DIR}/quillon.nsi ${PROJECT_SOURCE_DIR}/LICENSE
          ${PROJECT_SOURCE_DIR}/packaging/copyright ${QUILLON_WINDOWS_ICON}
  COMMENT "Making the installer quillon-${PROJECT_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(windows_installer ALL DEPENDS ${QUILLON_INSTALLER})
