# "Trio Fixture.vst3": one bundle, three plug-in classes (TrioModule.cpp), for the browser's
# file path. Built against the VST3 SDK interface headers that come with JUCE.

set(brellin_trio_dir "${CMAKE_CURRENT_BINARY_DIR}/editor-fixtures/Trio Fixture.vst3")
find_path(BRELLIN_VST3_SDK_DIR pluginterfaces/base/funknown.h
          HINTS "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK"
                "${BRELLIN_JUCE_DIR}/modules/juce_audio_processors/format_types/VST3_SDK"
                /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK
          NO_DEFAULT_PATH REQUIRED)

add_library(fixture_trio_VST3 MODULE
    "${CMAKE_CURRENT_LIST_DIR}/TrioModule.cpp"
    "${BRELLIN_VST3_SDK_DIR}/pluginterfaces/base/funknown.cpp")
target_include_directories(fixture_trio_VST3 SYSTEM PRIVATE "${BRELLIN_VST3_SDK_DIR}")
set_source_files_properties("${BRELLIN_VST3_SDK_DIR}/pluginterfaces/base/funknown.cpp" PROPERTIES COMPILE_OPTIONS "-w")
target_compile_options(fixture_trio_VST3 PRIVATE -Wall -Wextra -Werror)
set_target_properties(fixture_trio_VST3 PROPERTIES
    PREFIX ""
    OUTPUT_NAME "Trio Fixture"
    LIBRARY_OUTPUT_DIRECTORY "${brellin_trio_dir}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE
    JUCE_PLUGIN_ARTEFACT_FILE "${brellin_trio_dir}")
target_link_options(fixture_trio_VST3 PRIVATE -Wl,--no-undefined)
add_dependencies(brellin_fixtures fixture_trio_VST3)
# fixtureBundle ("fixture_trio") finds it.
set_property(GLOBAL APPEND PROPERTY BRELLIN_FIXTURES fixture_trio)

