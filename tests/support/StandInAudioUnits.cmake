# The tests' Audio Units (support/StandInAudioUnits.h) with the product's Audio Unit enumeration,
# which the product itself builds on macOS only. The tests, the benchmarks and the fuzz targets
# link it.
add_library(brellin_stand_in_audio_units STATIC
    "${CMAKE_CURRENT_LIST_DIR}/StandInAudioUnits.cpp"
    "${PROJECT_SOURCE_DIR}/source/platform/AudioUnitRegistry.cpp")
target_include_directories(brellin_stand_in_audio_units PUBLIC "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/source")
target_link_libraries(brellin_stand_in_audio_units PUBLIC brellin_platform)
brellin_juce_target(brellin_stand_in_audio_units)
brellin_warnings(brellin_stand_in_audio_units)
