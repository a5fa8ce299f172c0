# Moves a linked Windows DLL's debug information into DEBUG_ROOT/<name>.debug, leaves a
# .gnu_debuglink to it in the DLL, and strips the DLL.
#   cmake -DSPLIT=1 -DBINARY=<file> -DDEBUG_ROOT=<dir> -DTANU_OBJCOPY=<objcopy> -P SplitDebugInfoWindows.cmake
# With SPLIT false (a configuration other than Release) the DLL is left as it is.

if(NOT SPLIT)
    return()
endif()

get_filename_component(_name "${BINARY}" NAME)
set(_debug_file "${DEBUG_ROOT}/${_name}.debug")
file(MAKE_DIRECTORY "${DEBUG_ROOT}")

function(_tanu_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE _r)
    if(NOT _r EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}")
    endif()
endfunction()

# A DLL already stripped (the step ran, the link did not) has nothing left to split off.
execute_process(COMMAND "${TANU_OBJCOPY}" --dump-section .debug_info=/dev/null "${BINARY}"
                RESULT_VARIABLE _has_debug OUTPUT_QUIET ERROR_QUIET)
if(NOT _has_debug EQUAL 0)
    if(NOT EXISTS "${_debug_file}")
        message(FATAL_ERROR "${BINARY} is stripped but its debug file ${_debug_file} is missing")
    endif()
    return()
endif()

_tanu_run("${TANU_OBJCOPY}" --only-keep-debug "${BINARY}" "${_debug_file}")
_tanu_run("${TANU_OBJCOPY}" --strip-all "${BINARY}")
# The link is made from the debug file's folder, so it names the file alone.
execute_process(COMMAND "${TANU_OBJCOPY}" "--add-gnu-debuglink=${_name}.debug" "${BINARY}"
                WORKING_DIRECTORY "${DEBUG_ROOT}" RESULT_VARIABLE _r)
if(NOT _r EQUAL 0)
    message(FATAL_ERROR "failed to link ${BINARY} to ${_debug_file}")
endif()
file(CHMOD "${_debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
