# tanu: the equaliser as a program of its own, a JACK client (or an ALSA one where no JACK server
# runs), built by the framework's Standalone format from the plug-in's target. The framework's own
# Standalone application is replaced by TANU's (Source/Program): its command line, its errors, a
# mode without a window, and an audio path that neither locks nor allocates. The JACK library is
# opened when the program starts, so the program also starts where JACK is not installed.
#
#   tanu_program_core   the program's audio paths, settings and command line, which the tests link
#   TANU_Standalone     the program, TANU_artefacts/<config>/Standalone/tanu

find_package(ALSA REQUIRED)

add_library(tanu_program_core STATIC
    Source/Program/JackClient.cpp
    Source/Program/AudioEngine.cpp
    Source/Program/Settings.cpp
    Source/Program/ProgramOptions.cpp
    # tanu-host's command-line parsing, so both programs take and refuse options alike.
    tools/tanu-host/Source/CommandLine.cpp)
target_include_directories(tanu_program_core
    PUBLIC
        "${CMAKE_SOURCE_DIR}/Source/Program"
        "${CMAKE_SOURCE_DIR}/tools/tanu-host/Source"
    PRIVATE
        "${CMAKE_SOURCE_DIR}/Source"
        $<TARGET_PROPERTY:TANU,INCLUDE_DIRECTORIES>)
target_compile_options(tanu_program_core PRIVATE ${TANU_OWN_WARNINGS} ${TANU_LTO_COMPILE_FLAGS})
target_link_libraries(tanu_program_core PUBLIC TANU ${CMAKE_DL_LIBS})

set(_tanu_program_sources
    Source/Program/Main.cpp
    Source/Program/ProgramWindow.cpp)
target_sources(TANU_Standalone PRIVATE ${_tanu_program_sources})
set_source_files_properties(${_tanu_program_sources} PROPERTIES COMPILE_OPTIONS "${TANU_OWN_WARNINGS}")
target_include_directories(TANU_Standalone PRIVATE "${CMAKE_SOURCE_DIR}/Source" ${ALSA_INCLUDE_DIRS})

set_target_properties(TANU_Standalone PROPERTIES OUTPUT_NAME tanu)
target_compile_definitions(TANU_Standalone PRIVATE
    JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1
    JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT=1
    TANU_VERSION="${PROJECT_VERSION}")
target_link_libraries(TANU_Standalone PRIVATE tanu_program_core ${ALSA_LIBRARIES})

tanu_split_debug_info(TANU_Standalone)
tanu_shipped_binary(TANU_Standalone)
