# cmake --install: the plug-in library in its plug-in directory, the public
# headers, the reference host with its manual page and shell completions, the
# documents, a CMake package and a pkg-config file that tell hosts where the
# headers and the plug-in are (hosts load it at run time: neither gives a link
# flag). Directories: cmake/install_dirs.cmake.
include(CMakePackageConfigHelpers)

add_library(targeton_headers INTERFACE)
add_library(Targeton::headers ALIAS targeton_headers)
set_target_properties(targeton_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(targeton_headers INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS targeton targeton_headers EXPORT TargetonTargets
        LIBRARY DESTINATION ${TARGETON_INSTALL_PLUGINDIR}
        RUNTIME DESTINATION ${TARGETON_INSTALL_PLUGINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/targeton DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/report.schema.json
        DESTINATION ${TARGETON_INSTALL_DOCDIR})
if(TARGET targeton_host)
    install(TARGETS targeton_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The JSON Schema of the host's --json reports, where programs find it.
    install(FILES ${PROJECT_SOURCE_DIR}/docs/report.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/targeton)
    # The reference pages (large batches with their recipes), linked from the README.
    file(GLOB reference_pages ${PROJECT_SOURCE_DIR}/docs/*.md)
    install(FILES ${reference_pages} ${PROJECT_SOURCE_DIR}/docs/demo-gain.png ${PROJECT_SOURCE_DIR}/docs/settings-panel.png
            DESTINATION ${TARGETON_INSTALL_DOCDIR}/docs)
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/docs/recipes/targeton-parallel.sh
                     ${PROJECT_SOURCE_DIR}/docs/recipes/targeton-slurm.sh DESTINATION ${TARGETON_INSTALL_DOCDIR}/recipes)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/recipes/targeton-job.yaml DESTINATION ${TARGETON_INSTALL_DOCDIR}/recipes)
endif()
if(TARGET targeton_docs)
    install(CODE "set(TARGETON_MANUAL_PAGE \"${TARGETON_MANUAL_DIR}/targeton.1\")
                  set(TARGETON_CONFIGURED_PREFIX \"${CMAKE_INSTALL_PREFIX}\")
                  set(TARGETON_MANUAL_DESTINATION \"${CMAKE_INSTALL_MANDIR}/man1\")
                  include(\"${PROJECT_SOURCE_DIR}/cmake/install_manual.cmake\")")
    # Where each shell's completion loader looks below this install's prefix:
    # what bash-completion's and fish's pkg-config files name, else their
    # defaults; zsh: Debian's directory for packages below /usr, the
    # site directory elsewhere (both on its default fpath).
    find_package(PkgConfig QUIET)
    function(targeton_completions_dir package default result)
        set(dir ${default})
        if(PKG_CONFIG_FOUND)
            execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --define-variable=prefix=. --define-variable=datadir=./share
                                    --variable=completionsdir ${package}
                            OUTPUT_VARIABLE named_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
            if(rc EQUAL 0 AND named_dir MATCHES "^\\./")
                string(REGEX REPLACE "^\\./" "" dir "${named_dir}")
            endif()
        endif()
        set(${result} ${dir} PARENT_SCOPE)
    endfunction()
    targeton_completions_dir(bash-completion ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions bash_dir)
    targeton_completions_dir(fish ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d fish_dir)
    set(zsh_dir ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions)
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        set(zsh_dir ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
    endif()
    set(TARGETON_INSTALL_BASH_COMPLETIONDIR ${bash_dir} CACHE STRING "Directory of the bash completion")
    set(TARGETON_INSTALL_ZSH_COMPLETIONDIR ${zsh_dir} CACHE STRING "Directory of the zsh completion")
    set(TARGETON_INSTALL_FISH_COMPLETIONDIR ${fish_dir} CACHE STRING "Directory of the fish completion")
    install(FILES ${TARGETON_MANUAL_DIR}/targeton.bash DESTINATION ${TARGETON_INSTALL_BASH_COMPLETIONDIR}
            RENAME targeton)
    install(FILES ${TARGETON_MANUAL_DIR}/_targeton DESTINATION ${TARGETON_INSTALL_ZSH_COMPLETIONDIR})
    install(FILES ${TARGETON_MANUAL_DIR}/targeton.fish DESTINATION ${TARGETON_INSTALL_FISH_COMPLETIONDIR})
endif()

# The plug-in directories as the package files give them: relative to the
# prefix where they lie below it, so that a moved install still describes
# itself.
foreach(dir PLUGINDIR LV2DIR LADSPADIR)
    if(IS_ABSOLUTE "${TARGETON_INSTALL_${dir}}")
        set(TARGETON_PC_${dir} ${TARGETON_INSTALL_${dir}})
    else()
        set(TARGETON_PC_${dir} "\${prefix}/${TARGETON_INSTALL_${dir}}")
    endif()
endforeach()

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Targeton)
install(EXPORT TargetonTargets NAMESPACE Targeton:: DESTINATION ${package_dir})
set(TARGETON_PLUGIN_FILE ${TARGETON_INSTALL_PLUGINDIR}/${TARGETON_PLUGIN_FILE_NAME})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TargetonConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/TargetonConfig.cmake INSTALL_DESTINATION ${package_dir}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR TARGETON_INSTALL_PLUGINDIR TARGETON_PLUGIN_FILE
                                        TARGETON_INSTALL_LV2DIR TARGETON_INSTALL_LADSPADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TargetonConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TargetonConfig.cmake ${CMAKE_BINARY_DIR}/TargetonConfigVersion.cmake
        DESTINATION ${package_dir})

file(RELATIVE_PATH TARGETON_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TARGETON_PC_TO_PREFIX "${TARGETON_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/targeton.pc.in ${CMAKE_BINARY_DIR}/targeton.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/targeton.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
