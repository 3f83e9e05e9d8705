# A module the DAW and Brellin both load stays usable by the DAW after the last Brellin goes.
list(APPEND BRELLIN_BUNDLE_TEST_SOURCES SharedModuleTests.cpp)
