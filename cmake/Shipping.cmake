# How the binaries that ship (the VST3 module and tanu-host) are built: reproducible wherever they
# are built, as small as the code they reach, stripped, with their debug information beside them.
#
#   tanu_shipped_binary(<target>)              the link and the optimisation across files
#   tanu_compile_window_code_for_size(<target>) the framework's non-audio modules at -Os
#   tanu_split_debug_info(<target>)            strip after linking, debug file by build ID
#   tanu_export_only_vst3_entry_points(<target>) the module's exported symbols
#
# Including this file sets the flags every compile of the tree takes (path maps, sections, -g).

# Release builds carry debug information (split off after linking, see tanu_split_debug_info) and
# leave no path of the source, the build or the framework in a binary (debug information, __FILE__
# in the framework's assertions), so a build does not depend on where it ran. Other configurations
# keep their flags as they were. The links that optimise across files (tanu_shipped_binary) write
# debug information too, and take the same maps.
#
# The compiler sees each directory in one of two forms: as it is, or, when ccache has a base
# directory (scripts/lib/common.sh, the portable build roots), relative to the directory the compile
# runs in, which ccache rewrites it to so that clones at other paths share its objects. Both forms
# map to the same name, or the debug information (and so the build ID) would depend on whether ccache
# compiled the object. Make compiles and links in each target's own binary directory, so each shipped
# binary takes the maps of its own directory too (tanu_shipped_binary). GCC takes the last map that
# matches: the relative forms come after the absolute ones, the longest last.
function(tanu_path_map_flags out)
    set(dirs "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}" "${TANU_JUCE_DIR}")
    set(names "" "" "juce/")
    set(maps "")
    set(relative "")
    foreach(dir name IN ZIP_LISTS dirs names)
        list(APPEND maps "-ffile-prefix-map=${dir}/=${name}")
        file(RELATIVE_PATH from_here "${CMAKE_CURRENT_BINARY_DIR}" "${dir}")
        string(REGEX REPLACE "/+$" "" from_here "${from_here}")
        if(NOT from_here STREQUAL "" AND NOT IS_ABSOLUTE "${from_here}")
            string(LENGTH "${from_here}" length)
            list(APPEND relative "${length}:-ffile-prefix-map=${from_here}/=${name}")
        endif()
    endforeach()
    list(SORT relative COMPARE NATURAL)
    list(TRANSFORM relative REPLACE "^[0-9]+:" "")
    list(APPEND maps ${relative})
    list(TRANSFORM maps PREPEND "$<$<CONFIG:Release>:")
    list(TRANSFORM maps APPEND ">")
    set(${out} ${maps} PARENT_SCOPE)
endfunction()

# What ships holds only the code it can reach, optimised across files. Every function and object
# gets a section of its own, and the objects carry the compiler's intermediate code beside their
# machine code; the links of the shipped binaries optimise the whole program and drop each section
# that nothing referenced: the framework's modules carry far more than the plug-in calls (other
# image formats' writers, the audio file formats the DSP module depends on, the widgets of the extra
# GUI module). The tests and benchmarks that link the same objects link their machine code as usual.
set(TANU_SLIM_FLAGS
    "$<$<CONFIG:Release>:-ffunction-sections>"
    "$<$<CONFIG:Release>:-fdata-sections>")
# Link-time optimisation only with the compiler it was tried with: Debian 11's GCC 10.2, which builds
# the portable binaries, stops at the module's link with an internal error reading the objects
# (lto1: in read_cgraph_and_symbols), so those builds only drop unreferenced sections.
set(TANU_LTO_COMPILE_FLAGS "")
set(TANU_LTO_LINK_FLAGS "")
# Nor with MinGW-w64, where it was not tried: the Windows module only drops unreferenced sections.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND NOT WIN32)
    set(TANU_LTO_COMPILE_FLAGS
        "$<$<CONFIG:Release>:-flto=auto>"
        "$<$<CONFIG:Release>:-ffat-lto-objects>")
    set(TANU_LTO_LINK_FLAGS "$<$<CONFIG:Release>:-flto=auto>")
endif()

tanu_path_map_flags(_tanu_path_maps)
add_compile_options("$<$<CONFIG:Release>:-g>" ${_tanu_path_maps} ${TANU_SLIM_FLAGS})

# A shipped binary: its own sources compiled for link-time optimisation, and its link optimising
# across files and dropping unreferenced sections (see TANU_SLIM_FLAGS).
function(tanu_shipped_binary target)
    tanu_path_map_flags(path_maps)
    target_compile_options(${target} PRIVATE ${TANU_LTO_COMPILE_FLAGS} ${path_maps})
    target_link_options(${target} PRIVATE ${TANU_SLIM_FLAGS} ${path_maps} ${TANU_LTO_LINK_FLAGS}
        "$<$<CONFIG:Release>:LINKER:--gc-sections>")
endfunction()

# The framework's general, window, drawing, message and file-format code runs when an instance is
# made, a window opens or a state is saved, never per sample: in the shipped binaries it is compiled
# for size. The modules the audio path runs through (audio basics with its vector operations, audio
# processors, the plug-in client, and DSP, whose filter designs run on every block) keep the
# framework's -O3. The price is the graphics renderer's speed: a whole repaint of the editor takes
# about 1.7 times as long as at -O3, and with the renderer at -O3 or -O2 the module no longer fits
# in 3 MB (docs/PERFORMANCE.md, "Loading and starting").
set(TANU_SIZE_OPTIMISED_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra juce_audio_formats)
function(tanu_compile_window_code_for_size target)
    foreach(module IN LISTS TANU_SIZE_OPTIMISED_MODULES)
        file(GLOB sources "${TANU_JUCE_DIR}/modules/${module}/*.cpp" "${TANU_JUCE_DIR}/modules/${module}/*.c")
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Release>:-Os>")
    endforeach()
endfunction()

# Release binaries that ship are stripped after linking; their debug information goes to a separate
# file named by the binary's build ID (debug/.build-id/xx/yyyy.debug), where a debugger finds it to
# read a crash report. The toolchain's own objcopy and readelf do it (a cross build's read its
# target's binaries; the machine's own may not). Other configurations keep their binaries whole.
function(tanu_split_debug_info target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DSPLIT=$<CONFIG:Release>" "-DBINARY=$<TARGET_FILE:${target}>"
                "-DDEBUG_ROOT=${CMAKE_BINARY_DIR}/debug" "-DTANU_OBJCOPY=${CMAKE_OBJCOPY}" "-DTANU_READELF=${CMAKE_READELF}"
                -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SplitDebugInfo.cmake"
        VERBATIM)
endfunction()

# The VST3 module exports the three VST3 entry points and nothing else. The framework's own symbols
# are already hidden, but the standard library's template instances (some of them STB_GNU_UNIQUE,
# which would make the loader keep the module mapped for ever) came out as weak exports that could
# bind to another module's or the host's copies.
function(tanu_export_only_vst3_entry_points target)
    set(map "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vst3-exports.map")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()
