# Moves a linked binary's debug information into DEBUG_ROOT/.build-id/xx/yyyy.debug (its GNU build ID,
# split after the first byte, as debuggers look it up) and strips the binary.
#   cmake -DSPLIT=1 -DBINARY=<file> -DDEBUG_ROOT=<dir> -P SplitDebugInfo.cmake
# With SPLIT false (a configuration other than Release) the binary is left as it is.

if(NOT SPLIT)
    return()
endif()

find_program(TANU_OBJCOPY objcopy REQUIRED)
find_program(TANU_READELF readelf REQUIRED)

execute_process(COMMAND "${TANU_READELF}" --notes "${BINARY}"
                OUTPUT_VARIABLE _notes RESULT_VARIABLE _result)
if(NOT _result EQUAL 0 OR NOT _notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${BINARY} has no GNU build ID; cannot name its debug file")
endif()
set(_debug_file "${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")

# A binary already stripped (the step ran, the link did not) has nothing left to split off.
execute_process(COMMAND "${TANU_READELF}" --sections "${BINARY}" OUTPUT_VARIABLE _sections)
if(NOT _sections MATCHES "\\.debug_info")
    if(NOT EXISTS "${_debug_file}")
        message(FATAL_ERROR "${BINARY} is stripped but its debug file ${_debug_file} is missing")
    endif()
    return()
endif()

get_filename_component(_debug_dir "${_debug_file}" DIRECTORY)
file(MAKE_DIRECTORY "${_debug_dir}")

function(_tanu_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE _r)
    if(NOT _r EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}")
    endif()
endfunction()

_tanu_run("${TANU_OBJCOPY}" --only-keep-debug --compress-debug-sections=zlib "${BINARY}" "${_debug_file}")
# As Debian strips shared objects: debug sections, unneeded symbols and the compiler's comment.
_tanu_run("${TANU_OBJCOPY}" --strip-unneeded --remove-section=.comment --remove-section=.note "${BINARY}")
file(CHMOD "${_debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
