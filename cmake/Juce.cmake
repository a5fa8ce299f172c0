# Finds the JUCE 8 source tree and adds it to the build.
#
# By default the tree is Debian trixie's source package of the framework version that
# scripts/lib/get-juce.sh names (the one place it is written), fetched once into the cache. Set
# TANU_JUCE_DIR to build against any other JUCE 8 source tree instead.

if(NOT TANU_JUCE_DIR)
    execute_process(
        COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/scripts/lib/get-juce.sh"
        OUTPUT_VARIABLE _tanu_juce_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _tanu_juce_result)
    if(NOT _tanu_juce_result EQUAL 0 OR NOT _tanu_juce_dir)
        message(FATAL_ERROR "Fetching JUCE failed; set TANU_JUCE_DIR to a JUCE 8 source tree.")
    endif()
    set(TANU_JUCE_DIR "${_tanu_juce_dir}" CACHE PATH
        "A JUCE 8 source tree to build against. Empty: fetch the Debian source package scripts/lib/get-juce.sh names into the cache." FORCE)
endif()

# A tree that scripts/lib/get-juce.sh manages (it carries the script's marker) is brought up to date with
# the repo's framework patches on every configure; the script does nothing when it already is. It
# prints the tree it manages, which is another one when the repo has moved to another version.
get_filename_component(_tanu_juce_parent "${TANU_JUCE_DIR}" DIRECTORY)
if(EXISTS "${TANU_JUCE_DIR}/.tanu-ready")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env "TANU_CACHE=${_tanu_juce_parent}"
                "${CMAKE_CURRENT_SOURCE_DIR}/scripts/lib/get-juce.sh"
        OUTPUT_VARIABLE _tanu_juce_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _tanu_juce_result)
    if(NOT _tanu_juce_result EQUAL 0)
        message(FATAL_ERROR "Updating the framework patches in '${TANU_JUCE_DIR}' failed.")
    endif()
    if(NOT _tanu_juce_dir STREQUAL TANU_JUCE_DIR)
        message(STATUS "TANU: the repo's framework tree is now ${_tanu_juce_dir}")
        set(TANU_JUCE_DIR "${_tanu_juce_dir}" CACHE PATH
            "A JUCE 8 source tree to build against. Empty: fetch the Debian source package scripts/lib/get-juce.sh names into the cache." FORCE)
    endif()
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
