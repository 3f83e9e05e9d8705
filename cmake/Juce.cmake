# JUCE: the Debian package (7.0.5) by default, or a source checkout (BRELLIN_JUCE_DIR, e.g. JUCE 8 on macOS).
# The modules are compiled once, into juce_shared, and linked by both bundles, every test fixture,
# the host program and the tests.

if(BRELLIN_JUCE_DIR)
    add_subdirectory("${BRELLIN_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
else()
    find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)
endif()

# LV2 is the platform's own plug-in format on Linux (lilv, serd and sord are compiled into the
# modules); macOS hosts Audio Units instead.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(BRELLIN_HOST_LV2 ON)
else()
    set(BRELLIN_HOST_LV2 OFF)
endif()

add_library(juce_shared STATIC)

target_link_libraries(juce_shared
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags)

if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    # Debian's JUCE uses the system png/jpeg: they must follow the archive on the link line.
    target_link_libraries(juce_shared PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

target_compile_definitions(juce_shared
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_AU=1
        JUCE_PLUGINHOST_LV2=$<BOOL:${BRELLIN_HOST_LV2}>
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_USE_STUDIO_ONE_COMPATIBLE_PARAMETERS=1
        JUCE_FORCE_USE_LEGACY_PARAM_IDS=0)

# Consumers see the module headers as system headers (no warnings from JUCE in our -Werror build)
# and the same module definitions the archive was compiled with.
target_include_directories(juce_shared SYSTEM INTERFACE $<TARGET_PROPERTY:juce_shared,INCLUDE_DIRECTORIES>)
target_compile_definitions(juce_shared INTERFACE $<TARGET_PROPERTY:juce_shared,COMPILE_DEFINITIONS>)

set_target_properties(juce_shared PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# lilv, serd and sord (JUCE's copies, compiled as C++ in one unit of their own) call their callbacks
# through function pointers of other types, which clang's -fsanitize=function reports on every
# manifest read. That is their C idiom, not a fault of ours: the check is left out of that unit only.
if(BRELLIN_HOST_LV2 AND BRELLIN_SANITIZER STREQUAL "address" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp"
                 APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=function)
endif()
