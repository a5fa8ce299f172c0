# How the tests, fuzzers and benchmarks are put together, so each CMakeLists.txt under tests/,
# benchmarks/ and tools/tanu-host/tests only lists programs:
#
#   tanu_use_shared_code(<target>)             link the plug-in's shared code, as the bundle runs it
#   tanu_add_test_executable(<name> <src...>)  a GoogleTest program on the shared code (TANUTestMain)
#   tanu_add_vst3_host_executable(<name> <src...>)
#                                              a program that loads the built bundle through the
#                                              tests' VST3 host and links none of the framework
#   tanu_add_display_test(<name> <command...>) a test run on a private Xvfb display
#   TANU_NO_DISPLAY_ENVIRONMENT                the environment of a test that must find no screen

if(TANU_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

# Tests, benchmarks and fuzzers link the plug-in's shared-code target. The framework's module sources
# are compiled into that target only; these take its include paths and definitions, so every class
# they see has the same layout as the one compiled there.
function(tanu_use_shared_code target)
    target_link_libraries(${target} PRIVATE TANU)
    # The shared code's objects carry intermediate code for the shipped binaries' links; these links
    # take their machine code as it is (the linker plugin would otherwise optimise each test program
    # across the whole framework, minutes of work per program).
    target_link_options(${target} PRIVATE "$<$<CONFIG:Release>:-fno-lto>")
    target_include_directories(${target} PRIVATE
        "${CMAKE_SOURCE_DIR}/Source"
        $<TARGET_PROPERTY:TANU,INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PRIVATE ${TANU_OWN_WARNINGS})
endfunction()

function(tanu_add_test_executable name)
    add_executable(${name} ${ARGN})
    tanu_use_shared_code(${name})
    target_link_libraries(${name} PRIVATE TANUTestMain GTest::gtest GTest::gmock tanu_test_support)
    target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

function(tanu_add_vst3_host_executable name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE tanu_vst3host tanu_test_support juce::juce_recommended_warning_flags)
    target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
    target_compile_options(${name} PRIVATE ${TANU_OWN_WARNINGS})
endfunction()

# With DISPLAY unset the framework connects to display :0 if one happens to exist (a test's private
# Xvfb may hold it for a moment), and the process dies with it when that server goes away. A display
# name without a colon does not parse, so opening it fails at once with no connection attempted:
# tanu-host keeps its batch commands off X the same way, and scripts/lib/common.sh (use_no_display)
# gives the same name to what the scripts run outside ctest.
set(TANU_NO_DISPLAY_ENVIRONMENT "DISPLAY=no-screen")

function(tanu_add_display_test name)
    add_test(NAME ${name} COMMAND "${CMAKE_SOURCE_DIR}/scripts/lib/with-xvfb.sh" ${ARGN})
endfunction()
