# A protected plug-in's faults (the fault fixtures in brellin-guest), guests killed during a save
# or a swap, a guest whose message thread hangs and a move into a guest that cannot load the
# plug-in, seen from the DAW's side of the built bundles.
list(APPEND BRELLIN_BUNDLE_TEST_SOURCES ProtectedFaultTests.cpp)
