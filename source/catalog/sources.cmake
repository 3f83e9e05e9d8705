# The catalog: its front (HostCatalog), its file, the enumerated plug-ins and the enumeration of a
# format, the VST3 scan and its probe and bundle search, the worker, and the LV2 description
# (which brellin-scan runs, and compiles in too) with what a process's catalogs share of it.
set(BRELLIN_CATALOG_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/HostCatalog.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/CatalogFile.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/EnumeratedPlugins.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/FormatEnumeration.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/Vst3Scan.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/BundleProbe.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/BundleSearch.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/JobWorker.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/LV2Enumeration.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/LV2Description.cpp")
