# The catalog: its store and VST3 scan, the Audio Unit enumeration, the LV2 enumeration and its
# worker, and the LV2 description (which brellin-scan runs, and compiles in too).
set(BRELLIN_CATALOG_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/HostCatalog.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/BundleProbe.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/BundleSearch.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/AudioUnitEnumeration.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/LV2Enumeration.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/LV2Description.cpp")
