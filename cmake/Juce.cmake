# Finds the JUCE 8 source tree and adds it to the build.
#
# By default the tree is Debian trixie's JUCE 8.0.6 source package, fetched once into the cache by
# scripts/get-juce.sh. Set TANU_JUCE_DIR to build against any other JUCE 8 source tree instead.

if(NOT TANU_JUCE_DIR)
    execute_process(
        COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/scripts/get-juce.sh"
        OUTPUT_VARIABLE _tanu_juce_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _tanu_juce_result)
    if(NOT _tanu_juce_result EQUAL 0 OR NOT _tanu_juce_dir)
        message(FATAL_ERROR "Fetching JUCE failed; set TANU_JUCE_DIR to a JUCE 8 source tree.")
    endif()
    set(TANU_JUCE_DIR "${_tanu_juce_dir}" CACHE PATH
        "A JUCE 8 source tree to build against. Empty: fetch Debian's JUCE 8.0.6 source package into the cache." FORCE)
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
message(STATUS "TANU: building against JUCE ${TANU_JUCE_VERSION} from ${TANU_JUCE_DIR}")

add_subdirectory("${TANU_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
