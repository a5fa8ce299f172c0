# The Windows x64 build, cross-compiled on Debian with MinGW-w64 (release/build-windows.sh sets it up
# and configures with release/windows/toolchain.cmake.in). The framework is its own copy with
# patches/juce/windows applied on top of patches/juce, so nothing here reaches the Linux build.
#
#   tanu_windows_module(<target>)   the module's link: static runtime, the system libraries, the
#                                    three entry points only, no time stamp, debug information apart

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "TANU's Windows build is made with MinGW-w64's GCC (release/build-windows.sh)")
endif()

# The Windows SDK level the framework's Direct2D and DirectWrite code is written against (the newer
# interfaces of d2d1_3.h are behind it), and the media format code MinGW's headers cannot build.
# The editor draws with the software renderer (through GDI), which draws on every Windows and under
# Wine, where Direct2D's swap chains are missing (patches/juce/windows/0010 makes it selectable).
target_compile_definitions(tanu_framework_options INTERFACE
    NTDDI_VERSION=0x0A00000C
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_WINDOWS_DEFAULT_RENDERING_ENGINE=0)
# The framework's units are larger than the PE object format's default section count allows.
target_compile_options(tanu_framework_options INTERFACE -Wa,-mbig-obj)

# GNU ld ignores the framework's #pragma comment(lib, ...): these are the libraries it asks for.
set(TANU_WINDOWS_SYSTEM_LIBS
    d2d1 d3d11 dxgi dcomp dwrite dxguid dwmapi imm32 comctl32 comdlg32 shlwapi version winmm wininet
    ws2_32 dbghelp sapi uiautomationcore ole32 oleaut32 uuid shell32 gdi32 user32 advapi32 kernel32)

# The image libraries, static (release/windows/setup.sh builds them from Debian 12's sources).
target_include_directories(tanu_framework_options SYSTEM INTERFACE "${TANU_WINDOWS_STATIC_LIBS}/include")
target_link_libraries(tanu_framework_options INTERFACE
    "${TANU_WINDOWS_STATIC_LIBS}/lib/libpng16.a"
    "${TANU_WINDOWS_STATIC_LIBS}/lib/libjpeg.a"
    "${TANU_WINDOWS_STATIC_LIBS}/lib/libz.a"
    ${TANU_WINDOWS_SYSTEM_LIBS})
# Every program links the C and C++ runtimes and winpthread in, so it imports only system DLLs and
# msvcrt.dll; -static also keeps the framework's -lz from taking zlib's DLL. No time stamp in the
# PE header of the link (the module's is the release's date, below), so two builds of one tree are
# the same bytes.
target_link_options(tanu_framework_options INTERFACE -static -static-libgcc -static-libstdc++
    "LINKER:--no-insert-timestamp")

# The module: the three VST3 entry points the framework marks for export are its only exports
# (a DLL with any explicit export gets no automatic ones); the check of the built module holds it to
# that. Its debug information goes beside it, into debug/TANU.vst3.debug, linked by name and CRC
# (.gnu_debuglink) where a debugger finds it; the shipped DLL is stripped.
function(tanu_windows_module target)
    target_link_options(${target} PRIVATE "LINKER:--exclude-all-symbols")
    # objcopy stamps the PE header it writes with SOURCE_DATE_EPOCH, or else with the time it runs:
    # the release's date (CompilerLauncher.cmake) keeps the bytes of two builds the same.
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${TANU_SOURCE_DATE_EPOCH}"
                "${CMAKE_COMMAND}" "-DSPLIT=$<CONFIG:Release>" "-DBINARY=$<TARGET_FILE:${target}>"
                "-DDEBUG_ROOT=${CMAKE_BINARY_DIR}/debug" "-DTANU_OBJCOPY=${CMAKE_OBJCOPY}"
                -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SplitDebugInfoWindows.cmake"
        VERBATIM)
endfunction()

# The manifest helper writes moduleinfo.json at build time, run through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR); it defines wmain.
function(tanu_windows_manifest_helper)
    if(TARGET juce_vst3_helper)
        target_link_options(juce_vst3_helper PRIVATE -municode -static -static-libgcc -static-libstdc++)
    endif()
endfunction()
