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

# TANU carries fixes for faults in the framework itself (patches/juce). Any tree may be used, but the
# configure step says for each fix whether the tree has it (scripts/lib/juce-patches-in-place.sh tells).
file(GLOB _tanu_juce_patches "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce/*.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tanu_juce_patches})
find_program(TANU_PATCH_PROGRAM patch)
if(NOT TANU_PATCH_PROGRAM)
    message(WARNING "TANU: cannot tell whether the framework has TANU's fixes ('patch' is not installed).")
else()
    execute_process(
        COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/scripts/lib/juce-patches-in-place.sh" "${TANU_JUCE_DIR}"
        OUTPUT_VARIABLE _tanu_patch_verdicts OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" _tanu_patch_verdicts "${_tanu_patch_verdicts}")
    foreach(_tanu_verdict IN LISTS _tanu_patch_verdicts)
        string(REGEX REPLACE "^[a-z]+ " "" _tanu_patch_name "${_tanu_verdict}")
        if(_tanu_verdict MATCHES "^has ")
            message(STATUS "TANU: the framework has the fix ${_tanu_patch_name}")
        elseif(_tanu_verdict MATCHES "^lacks " AND EXISTS "${TANU_JUCE_DIR}/.tanu-ready")
            # A tree that scripts/lib/get-juce.sh keeps, from before the repo's patches changed.
            message(FATAL_ERROR "TANU: the framework in '${TANU_JUCE_DIR}' lacks the fix ${_tanu_patch_name}; "
                                "run scripts/lib/get-juce.sh to bring its patches up to date, then configure again.")
        elseif(_tanu_verdict MATCHES "^lacks ")
            message(WARNING "TANU: the framework in '${TANU_JUCE_DIR}' LACKS the fix ${_tanu_patch_name}; "
                            "apply it with: patch -p1 -d '${TANU_JUCE_DIR}' "
                            "-i '${CMAKE_CURRENT_SOURCE_DIR}/patches/juce/${_tanu_patch_name}'")
        else()
            message(WARNING "TANU: cannot tell whether the framework in '${TANU_JUCE_DIR}' has the fix "
                            "${_tanu_patch_name}: the patch neither applies nor reverses there. Check the "
                            "code it changes by hand.")
        endif()
    endforeach()
endif()
