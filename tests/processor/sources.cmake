set(BRELLIN_TEST_SOURCES ${BRELLIN_TEST_SOURCES}
    processor/ProcessorTests.cpp
    processor/SlotTests.cpp
    processor/PlatformTests.cpp)
