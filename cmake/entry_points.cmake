# The library's entry points, read from the one list that hosts also use:
# TARGETON_ENTRY_POINTS in include/targeton/plugin.h. Sets TARGETON_ENTRY_POINT_NAMES
# and makes CMake configure again when the header changes.
set(_plugin_header ${CMAKE_CURRENT_LIST_DIR}/../include/targeton/plugin.h)
file(READ ${_plugin_header} _header)
string(REGEX MATCH "#define TARGETON_ENTRY_POINTS\\(X\\)([^\n]*\\\\\n)*[^\n]*\n" _list "${_header}")
string(REGEX MATCHALL "X\\([A-Za-z]+\\)" _calls "${_list}")
set(TARGETON_ENTRY_POINT_NAMES "")
foreach(_call IN LISTS _calls)
    string(REGEX REPLACE "X\\(([A-Za-z]+)\\)" "\\1" _name "${_call}")
    list(APPEND TARGETON_ENTRY_POINT_NAMES ${_name})
endforeach()
list(LENGTH TARGETON_ENTRY_POINT_NAMES _count)
if(NOT _count EQUAL 13)
    message(FATAL_ERROR "TARGETON_ENTRY_POINTS in ${_plugin_header} names ${_count} entry points, not 13")
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_plugin_header})
