list(APPEND BRELLIN_CORE_SOURCES
    catalog/HostCatalog.cpp
    catalog/AudioUnitEnumeration.cpp)
