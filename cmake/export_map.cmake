# Exports of a module: exactly the symbols named, nothing from the runtimes or
# the code it links.
#
#   targeton_export_map(target SYMBOLS name...)
#     ELF: a version script (the names global, everything else local), given
#     to the linker; the target relinks when the list changes.
#   targeton_export_definition(target LIBRARY file.dll SYMBOLS name...)
#     Windows: a module definition (.def) among the target's sources.
include_guard(GLOBAL)

function(targeton_export_map target)
    cmake_parse_arguments(PARSE_ARGV 1 EXPORT "" "" "SYMBOLS")
    list(JOIN EXPORT_SYMBOLS ";\n    " global)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n    ${global};\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

function(targeton_export_definition target)
    cmake_parse_arguments(PARSE_ARGV 1 EXPORT "" "LIBRARY" "SYMBOLS")
    list(JOIN EXPORT_SYMBOLS "\n    " exported)
    set(definition ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    file(CONFIGURE OUTPUT ${definition} CONTENT "LIBRARY ${EXPORT_LIBRARY}\nEXPORTS\n    ${exported}\n")
    target_sources(${target} PRIVATE ${definition})
endfunction()
