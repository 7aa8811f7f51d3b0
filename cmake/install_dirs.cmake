# Where `cmake --install` puts what it installs, below CMAKE_INSTALL_PREFIX
# (each may also be an absolute path). The plug-in library goes into a
# directory of its own, as plug-ins do: hosts load it by its path and nothing
# links it, so it stays out of the directories the dynamic linker searches.
# Windows keeps it beside the programs, where LoadLibrary looks.
include_guard(GLOBAL)
include(GNUInstallDirs)

if(WIN32)
    set(plugindir_default ${CMAKE_INSTALL_BINDIR})
else()
    set(plugindir_default ${CMAKE_INSTALL_LIBDIR}/targeton)
endif()
set(TARGETON_INSTALL_PLUGINDIR ${plugindir_default} CACHE STRING "Directory of the installed plug-in library")
set(TARGETON_INSTALL_LV2DIR lib/lv2 CACHE STRING "Directory of the installed LV2 bundle (lilv also searches ~/.lv2)")
set(TARGETON_INSTALL_LADSPADIR lib/ladspa CACHE STRING "Directory of the installed LADSPA library")
set(TARGETON_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/targeton CACHE STRING
    "Directory of the README, the licence and the report schema")

# TARGETON_INSTALL_FULL_<DIR>: the absolute directory.
foreach(dir PLUGINDIR LV2DIR LADSPADIR DOCDIR)
    if(IS_ABSOLUTE "${TARGETON_INSTALL_${dir}}")
        set(TARGETON_INSTALL_FULL_${dir} ${TARGETON_INSTALL_${dir}})
    else()
        set(TARGETON_INSTALL_FULL_${dir} ${CMAKE_INSTALL_PREFIX}/${TARGETON_INSTALL_${dir}})
    endif()
endforeach()

# The plug-in directory as seen from the programs' (the host looks there first).
file(RELATIVE_PATH TARGETON_PLUGINDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${TARGETON_INSTALL_FULL_PLUGINDIR})
if(TARGETON_PLUGINDIR_FROM_BINDIR STREQUAL "")
    set(TARGETON_PLUGINDIR_FROM_BINDIR .)
endif()

if(WIN32)
    set(TARGETON_PLUGIN_FILE_NAME targeton.dll)
else()
    set(TARGETON_PLUGIN_FILE_NAME libtargeton.so)
endif()
