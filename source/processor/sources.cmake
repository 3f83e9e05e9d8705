# Presets: the processor's side (folder, save, load).
list(APPEND BRELLIN_CORE_SOURCES processor/HostProcessorPresets.cpp)
