# A protected plug-in's faults (the fault fixtures in brellin-guest) and guests killed during a
# save or a swap, seen from the DAW's side of the built bundles.
list(APPEND BRELLIN_BUNDLE_TEST_SOURCES ProtectedFaultTests.cpp)
