# cmake --install: the library, the public headers, the reference host, a CMake
# package (Targeton::targeton, Targeton::headers) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(targeton_headers INTERFACE)
add_library(Targeton::headers ALIAS targeton_headers)
set_target_properties(targeton_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(targeton_headers INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(targeton INTERFACE targeton_headers)

install(TARGETS targeton targeton_headers EXPORT TargetonTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/targeton DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET targeton_host)
    install(TARGETS targeton_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The JSON Schema of the host's --json reports.
    install(FILES ${PROJECT_SOURCE_DIR}/docs/report.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/targeton)
    if(NOT WIN32)
        # Large batches over more than one machine: the page and its recipes.
        set(batches_dir ${CMAKE_INSTALL_DATADIR}/doc/targeton)
        install(FILES ${PROJECT_SOURCE_DIR}/docs/batches.md DESTINATION ${batches_dir})
        install(PROGRAMS ${PROJECT_SOURCE_DIR}/docs/recipes/targeton-parallel.sh
                         ${PROJECT_SOURCE_DIR}/docs/recipes/targeton-slurm.sh DESTINATION ${batches_dir}/recipes)
        install(FILES ${PROJECT_SOURCE_DIR}/docs/recipes/targeton-job.yaml DESTINATION ${batches_dir}/recipes)
        install(FILES ${PROJECT_SOURCE_DIR}/host/share/targeton.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        # Where bash-completion looks, below this install's prefix.
        find_package(PkgConfig QUIET)
        set(completions_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
        if(PKG_CONFIG_FOUND)
            execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --define-variable=prefix=. --define-variable=datadir=./share
                                    --variable=completionsdir bash-completion
                            OUTPUT_VARIABLE named_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
            if(rc EQUAL 0 AND named_dir MATCHES "^\\./")
                string(REGEX REPLACE "^\\./" "" completions_dir "${named_dir}")
            endif()
        endif()
        install(FILES ${PROJECT_SOURCE_DIR}/host/share/targeton.bash-completion DESTINATION ${completions_dir}
                RENAME targeton)
    endif()
endif()

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Targeton)
install(EXPORT TargetonTargets NAMESPACE Targeton:: DESTINATION ${package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TargetonConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/TargetonConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TargetonConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TargetonConfig.cmake ${CMAKE_BINARY_DIR}/TargetonConfigVersion.cmake
        DESTINATION ${package_dir})

set(TARGETON_PLUGIN_RELATIVE_DIR ${CMAKE_INSTALL_LIBDIR})
if(WIN32)
    set(TARGETON_PLUGIN_RELATIVE_DIR ${CMAKE_INSTALL_BINDIR})
endif()
file(RELATIVE_PATH TARGETON_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TARGETON_PC_TO_PREFIX "${TARGETON_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/targeton.pc.in ${CMAKE_BINARY_DIR}/targeton.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/targeton.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
