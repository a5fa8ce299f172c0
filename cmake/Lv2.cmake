# TANU.lv2: the plug-in's shared code behind TANU's own LV2 client (Source/LV2), beside TANU.vst3.
# The framework's LV2 client offers the gains only as LV2 parameters, which many hosts cannot set or
# show; this one makes them control ports. The bundle's description is written at configure time
# from Source/LV2/*.ttl.in, so no build has to load the module it describes (a cross build could not).
#
#   tanu_lv2_client   the plug-in side of the client (ports, state, options), which the tests link
#   TANU_LV2          the module, TANU.lv2/TANU.so, with the window's side, and its description

find_path(TANU_LV2_INCLUDE_DIR lv2/core/lv2.h DOC "The LV2 headers (Debian's lv2-dev)")
if(NOT TANU_LV2_INCLUDE_DIR)
    message(FATAL_ERROR "The LV2 headers are missing: install Debian's lv2-dev, or configure with -DTANU_LV2=OFF")
endif()

# Both halves see the framework and the processor as the shared code compiled them.
function(_tanu_lv2_uses_shared_code target)
    target_include_directories(${target} PRIVATE
        "${CMAKE_SOURCE_DIR}/Source"
        "${TANU_LV2_INCLUDE_DIR}"
        $<TARGET_PROPERTY:TANU,INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PRIVATE ${TANU_OWN_WARNINGS})
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON)
endfunction()

add_library(tanu_lv2_client STATIC
    Source/LV2/Lv2Features.cpp
    Source/LV2/Lv2Plugin.cpp)
_tanu_lv2_uses_shared_code(tanu_lv2_client)
target_link_libraries(tanu_lv2_client PUBLIC TANU)
# Its objects go into the module's optimised link as the shared code's do.
target_compile_options(tanu_lv2_client PRIVATE ${TANU_LTO_COMPILE_FLAGS})

add_library(TANU_LV2 MODULE
    Source/LV2/Lv2Descriptor.cpp
    Source/LV2/Lv2UiDescriptor.cpp)
_tanu_lv2_uses_shared_code(TANU_LV2)
target_link_libraries(TANU_LV2 PRIVATE tanu_lv2_client)
set(TANU_LV2_BUNDLE_DIR "${CMAKE_BINARY_DIR}/TANU_artefacts/$<CONFIG>/LV2/TANU.lv2")
set_target_properties(TANU_LV2 PROPERTIES
    OUTPUT_NAME TANU
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${TANU_LV2_BUNDLE_DIR}")

set(_tanu_lv2_map "${CMAKE_CURRENT_LIST_DIR}/lv2-exports.map")
target_link_options(TANU_LV2 PRIVATE "LINKER:--version-script=${_tanu_lv2_map}" "LINKER:--no-undefined")
set_property(TARGET TANU_LV2 APPEND PROPERTY LINK_DEPENDS "${_tanu_lv2_map}")
tanu_split_debug_info(TANU_LV2)
tanu_shipped_binary(TANU_LV2)

# LV2 versions: hosts that find two copies of a plug-in load the one with the higher minor, then
# micro version, and an odd minor version marks a development build, so release X.Y is minor
# 1000 X + 2 Y (always even), and its patch level the micro version.
math(EXPR TANU_LV2_MINOR_VERSION "1000 * ${PROJECT_VERSION_MAJOR} + 2 * ${PROJECT_VERSION_MINOR}")
if(PROJECT_VERSION_PATCH)
    set(TANU_LV2_MICRO_VERSION ${PROJECT_VERSION_PATCH})
else()
    set(TANU_LV2_MICRO_VERSION 0)
endif()
foreach(ttl manifest TANU)
    configure_file("${CMAKE_SOURCE_DIR}/Source/LV2/${ttl}.ttl.in" "${CMAKE_BINARY_DIR}/lv2/${ttl}.ttl" @ONLY)
    file(GENERATE OUTPUT "${TANU_LV2_BUNDLE_DIR}/${ttl}.ttl" INPUT "${CMAKE_BINARY_DIR}/lv2/${ttl}.ttl")
endforeach()
