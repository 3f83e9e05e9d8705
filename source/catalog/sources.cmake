# The catalog: its store and VST3 scan, and the Audio Unit enumeration.
set(BRELLIN_CATALOG_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/HostCatalog.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/BundleProbe.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/AudioUnitEnumeration.cpp")
