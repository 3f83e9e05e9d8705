set(BRELLIN_TEST_SOURCES ${BRELLIN_TEST_SOURCES}
    processor/BusFittingTests.cpp
    processor/ChannelRoutingTests.cpp
    processor/ProcessorTests.cpp
    processor/SlotTests.cpp
    processor/StatusTextTests.cpp
    processor/PlatformTests.cpp)
