# Whole-process allocation counting through the real bundles: the test executable defines the
# counting malloc and exports it, so that the modules it loads allocate through it.
list(APPEND BRELLIN_BUNDLE_TEST_SOURCES AllocationTests.cpp ProcessAllocations.cpp)

# The test executable is defined after this file is read.
cmake_language(DEFER CALL set_target_properties brellin_bundle_tests PROPERTIES ENABLE_EXPORTS TRUE)
