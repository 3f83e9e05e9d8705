# Helpers shared by the product, its test fixtures and its tools.

# Our own code: JUCE's recommended warnings, as errors.
function(brellin_warnings target)
    target_link_libraries(${target} PRIVATE juce::juce_recommended_warning_flags)
    target_compile_options(${target} PRIVATE -Werror)
endfunction()

# Settings every target that links JUCE through juce_shared needs.
function(brellin_juce_target target)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# A VST3 plug-in bundle built from the shared JUCE modules.
#   brellin_add_vst3(<target> PRODUCT_NAME .. PLUGIN_NAME .. PLUGIN_CODE .. [IS_SYNTH] [NO_MIDI]
#                    CATEGORIES .. SOURCES .. LINK ..)
function(brellin_add_vst3 target)
    cmake_parse_arguments(ARG "IS_SYNTH;NO_MIDI" "PRODUCT_NAME;PLUGIN_NAME;PLUGIN_CODE;COMPANY;VERSION"
                          "CATEGORIES;SOURCES;LINK;DEFINITIONS" ${ARGN})
    if(NOT ARG_COMPANY)
        set(ARG_COMPANY "Ardmoor")
    endif()
    if(NOT ARG_VERSION)
        set(ARG_VERSION "${PROJECT_VERSION}")
    endif()
    if(ARG_IS_SYNTH)
        set(is_synth TRUE)
    else()
        set(is_synth FALSE)
    endif()
    if(ARG_NO_MIDI)
        set(midi_in FALSE)
    else()
        set(midi_in TRUE)
    endif()

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        PLUGIN_NAME "${ARG_PLUGIN_NAME}"
        COMPANY_NAME "${ARG_COMPANY}"
        COMPANY_WEBSITE "${BRELLIN_WEBSITE}"
        COMPANY_EMAIL ""
        PLUGIN_MANUFACTURER_CODE Kwem
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        VERSION ${ARG_VERSION}
        FORMATS VST3
        IS_SYNTH ${is_synth}
        NEEDS_MIDI_INPUT ${midi_in}
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        VST3_CATEGORIES ${ARG_CATEGORIES}
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_sources(${target} PRIVATE ${ARG_SOURCES})
    target_compile_definitions(${target} PUBLIC ${ARG_DEFINITIONS})
    target_link_libraries(${target} PRIVATE ${ARG_LINK} juce_shared)
    brellin_juce_target(${target})
    brellin_warnings(${target})
    # The wrapper (JUCE's VST3 client code) is compiled in the _VST3 target. The test fixtures get
    # the fixed JUCE files too: hosted inside Brellin, their wrapper runs on its audio thread.
    brellin_use_juce_patches(${target}_VST3)

    # Only the VST3 entry points are exported (lilv's headers would export its functions too).
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        set(exports "${PROJECT_SOURCE_DIR}/cmake/linker/vst3-exports.map")
        target_link_options(${target}_VST3 PRIVATE "LINKER:--version-script=${exports}")
        set_property(TARGET ${target}_VST3 APPEND PROPERTY LINK_DEPENDS "${exports}")
    endif()
endfunction()

# Where brellin_add_vst3 puts a bundle.
function(brellin_bundle_dir target out_var)
    set(${out_var} "$<GENEX_EVAL:$<TARGET_PROPERTY:${target}_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>" PARENT_SCOPE)
endfunction()
