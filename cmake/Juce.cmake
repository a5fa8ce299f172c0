# Adds the JUCE 8 source tree named by TANU_JUCE_DIR to the build, and says which of TANU's fixes
# (patches/juce) it carries.
#
# Configuring fetches nothing: scripts/lib/get-juce.sh fetches Debian trixie's source package of the
# framework version it names (the one place that version is written), applies patches/juce and prints
# the tree's path, and every script passes that path in. Any other JUCE 8 source tree may be given.

if(NOT TANU_JUCE_DIR)
    message(FATAL_ERROR "TANU_JUCE_DIR is not set. Pass -DTANU_JUCE_DIR=\"$(scripts/lib/get-juce.sh)\" "
                        "(the framework as TANU builds it, fetched once into ~/.cache/tanu), or the path of "
                        "another JUCE 8 source tree; scripts/build.sh and scripts/test.sh do this for you.")
endif()

if(NOT EXISTS "${TANU_JUCE_DIR}/modules/juce_core/juce_core.h")
    message(FATAL_ERROR "TANU_JUCE_DIR='${TANU_JUCE_DIR}' is not a JUCE source tree.")
endif()

file(STRINGS "${TANU_JUCE_DIR}/modules/juce_core/juce_core.h" _tanu_juce_major
     REGEX "^[ \t]*version:[ \t]*[0-9]+")
if(NOT _tanu_juce_major MATCHES "version:[ \t]*8\\.")
    message(FATAL_ERROR "TANU needs JUCE 8; '${TANU_JUCE_DIR}' declares ${_tanu_juce_major}.")
endif()
string(REGEX REPLACE ".*version:[ \t]*" "" TANU_JUCE_VERSION "${_tanu_juce_major}")
set(_tanu_juce_origin "")
if(EXISTS "${TANU_JUCE_DIR}/.tanu-debian-version")
    file(STRINGS "${TANU_JUCE_DIR}/.tanu-debian-version" _tanu_juce_debian LIMIT_COUNT 1)
    set(_tanu_juce_origin " (Debian's juce ${_tanu_juce_debian})")
endif()
message(STATUS "TANU: building against JUCE ${TANU_JUCE_VERSION}${_tanu_juce_origin} from ${TANU_JUCE_DIR}")

add_subdirectory("${TANU_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)

# TANU carries fixes for faults in the framework itself, as a quilt queue (patches/juce/series). Any
# tree may be used, but the configure step says whether it carries the queue as quilt recorded it
# there (scripts/lib/juce-patches-in-place.sh), and stops when scripts/lib/get-juce.sh's tree does not.
file(GLOB _tanu_juce_patches "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce/*.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce/series"
                                                             ${_tanu_juce_patches})
# The Windows build's copy (release/windows/setup.sh) is made from a tree that was checked so, with
# patches/juce/windows on top, which quilt's record of the queue does not know.
if(EXISTS "${TANU_JUCE_DIR}/.tanu-windows-patches")
    message(STATUS "TANU: the Windows build's copy of the framework, with patches/juce/windows")
    return()
endif()
execute_process(COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/scripts/lib/juce-patches-in-place.sh" "${TANU_JUCE_DIR}"
                RESULT_VARIABLE _tanu_queue_status OUTPUT_VARIABLE _tanu_queue ERROR_QUIET)
string(REGEX MATCHALL "(lacks|extra) [^\n]+" _tanu_queue_off "${_tanu_queue}")
string(REPLACE ";" ", " _tanu_queue_off "${_tanu_queue_off}")
if(_tanu_queue_status EQUAL 0)
    message(STATUS "TANU: the framework carries TANU's queue, patches/juce/series")
elseif(EXISTS "${TANU_JUCE_DIR}/.tanu-ready")
    message(FATAL_ERROR "TANU: the framework in '${TANU_JUCE_DIR}' does not carry TANU's queue (${_tanu_queue_off}); "
                        "run scripts/lib/get-juce.sh to bring it up to date, then configure again.")
else()
    message(WARNING "TANU: the framework in '${TANU_JUCE_DIR}' does not carry TANU's queue (${_tanu_queue_off}); apply it "
                    "with: cd '${TANU_JUCE_DIR}' && QUILT_PC=.pc-tanu "
                    "QUILT_PATCHES='${CMAKE_CURRENT_SOURCE_DIR}/patches/juce' quilt push -a --fuzz=0")
endif()
