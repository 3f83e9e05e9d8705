# The editor: the main editor and its preset menu, its look, the plug-in browser panel and the
# detached plug-in window, and the logo resource (BinaryData::studio_logo_png) built from
# resources/studio_logo.png. The platform's folder opener is used by the preset menu, its keyboard
# focus request and its X event waker by the main editor.

set(BRELLIN_EDITOR_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/BrowserPanel.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/DarkLook.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/EditorTexts.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/HostEditor.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/HostEditorPresets.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/KeyboardTargets.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PluginWindow.cpp")

set(brellin_logo "${PROJECT_SOURCE_DIR}/resources/studio_logo.png")
juce_add_binary_data(brellin_binary_data SOURCES "${brellin_logo}")
# Linked into the bundles, which are shared objects.
set_target_properties(brellin_binary_data PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
# juceaide reruns only when its input list is rewritten, which happens at configure time: a changed
# logo therefore reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${brellin_logo}")

