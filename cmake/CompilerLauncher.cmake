# Every compile goes through one generated launcher script (the framework hands a launcher on to a
# build of its own as a single word):
# - ccache, when it is installed and TANU_USE_CCACHE is on, so that a rebuild from a fresh clone takes
#   minutes instead of the full framework compile;
# - SOURCE_DATE_EPOCH exported. The framework stamps its compilation date into the binary (__DATE__,
#   __TIME__); for builds of one release to come out byte-identical the compiler takes that date from
#   SOURCE_DATE_EPOCH: the environment's, or else the release's date in packaging/changelog, as
#   Debian's package builds do.

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(TANU_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
    execute_process(
        COMMAND dpkg-parsechangelog -l "${CMAKE_SOURCE_DIR}/packaging/changelog" -S Timestamp
        OUTPUT_VARIABLE TANU_SOURCE_DATE_EPOCH
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/packaging/changelog")

find_program(TANU_CCACHE ccache)

function(tanu_write_compiler_launcher)
    set(launch_env "")
    if(TANU_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        set(launch_env "export SOURCE_DATE_EPOCH=${TANU_SOURCE_DATE_EPOCH}")
    endif()
    set(launch_cmd "")
    if(TANU_CCACHE AND TANU_USE_CCACHE)
        set(launch_cmd "\"${TANU_CCACHE}\"")
    endif()
    set(launcher "${CMAKE_BINARY_DIR}/tanu-compile")
    file(WRITE "${launcher}" "#!/bin/sh\n${launch_env}\nexec ${launch_cmd} \"$@\"\n")
    file(CHMOD "${launcher}"
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_C_COMPILER_LAUNCHER "${launcher}" PARENT_SCOPE)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${launcher}" PARENT_SCOPE)
endfunction()

if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
    tanu_write_compiler_launcher()
endif()
