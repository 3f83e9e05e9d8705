# Project state and preset files.
list(APPEND BRELLIN_TEST_SOURCES
    state/StateTestSupport.cpp
    state/StateTests.cpp
    state/UnhostedPluginTests.cpp
    state/PresetTests.cpp
    state/ProtectedStateTests.cpp)
