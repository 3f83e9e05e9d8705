list(APPEND BRELLIN_TEST_SOURCES
    lifecycle/LifecycleSupport.cpp
    lifecycle/LifecycleTests.cpp
    lifecycle/HostedSlotTests.cpp
    lifecycle/ThreadingTests.cpp
    lifecycle/ThirdPartyTests.cpp
    lifecycle/Lv2HostingTests.cpp
    lifecycle/Lv2Tests.cpp
    lifecycle/Lv2PortTests.cpp)
