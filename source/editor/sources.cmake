# The editor: the main editor and its preset menu, its look, the plug-in browser panel and the
# detached plug-in window, and the logo resource (BinaryData::studio_logo_png) built from
# resources/studio_logo.png. The platform's folder opener is used by the preset menu, its keyboard
# focus request and its X event waker by the main editor.

list(APPEND BRELLIN_CORE_SOURCES
    editor/BrowserPanel.cpp
    editor/DarkLook.cpp
    editor/HostEditor.cpp
    editor/HostEditorPresets.cpp
    editor/PluginWindow.cpp
    platform/OpenFolder.cpp
    platform/KeyboardFocus.cpp
    platform/WindowEvents.cpp)

set(brellin_logo "${PROJECT_SOURCE_DIR}/resources/studio_logo.png")
juce_add_binary_data(brellin_binary_data SOURCES "${brellin_logo}")
# Linked into the bundles, which are shared objects.
set_target_properties(brellin_binary_data PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
# juceaide reruns only when its input list is rewritten, which happens at configure time: a changed
# logo therefore reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${brellin_logo}")

list(APPEND BRELLIN_CORE_LIBRARIES brellin_binary_data)
