# Run by `cmake --install`: installs the manual page with the paths it names
# (FILES, the plug-in's place) under the prefix of this install, which
# `--prefix` may change after the build wrote the page for the configured one.
# Set by the caller: TARGETON_MANUAL_PAGE, TARGETON_CONFIGURED_PREFIX,
# TARGETON_MANUAL_DESTINATION (relative to the prefix, or absolute).
file(READ "${TARGETON_MANUAL_PAGE}" page)
if(NOT CMAKE_INSTALL_PREFIX STREQUAL TARGETON_CONFIGURED_PREFIX)
    string(REPLACE "${TARGETON_CONFIGURED_PREFIX}/" "${CMAKE_INSTALL_PREFIX}/" page "${page}")
endif()
get_filename_component(staged "${TARGETON_MANUAL_PAGE}" DIRECTORY)
set(staged "${staged}/installed/targeton.1")
file(WRITE "${staged}" "${page}")
set(destination "${TARGETON_MANUAL_DESTINATION}")
if(NOT IS_ABSOLUTE "${destination}")
    set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${staged}")
