# The bundles export the VST3 entry points and nothing else (the linker version script in
# cmake/linker): lilv's headers give its functions default visibility, and a DAW that links its
# own lilv would otherwise have the bundle's calls bound to its copy, or its calls to ours.
find_program(BRELLIN_NM nm)
if(BRELLIN_NM AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test(NAME bundle.ExportsOnlyTheVst3EntryPoints
             COMMAND "${CMAKE_COMMAND}" -DNM=${BRELLIN_NM}
                     "-DLIBRARIES=$<TARGET_FILE:BrellinFX_VST3>;$<TARGET_FILE:BrellinInstrument_VST3>"
                     -P "${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake")
endif()

# Audio Units exist only on macOS: the Linux bundles, their scanner and the host program hold no
# Audio Unit code of ours (the tests bring their own, tests/support/StandInAudioUnits.h).
if(BRELLIN_NM AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test(NAME bundle.HoldsNoAudioUnitCodeOnLinux
             COMMAND "${CMAKE_COMMAND}" -DNM=${BRELLIN_NM}
                     "-DPROGRAMS=$<TARGET_FILE:BrellinFX_VST3>;$<TARGET_FILE:BrellinInstrument_VST3>;$<TARGET_FILE:brellin-scan>;$<TARGET_FILE:brellin-host>"
                     -P "${CMAKE_CURRENT_LIST_DIR}/CheckNoAudioUnits.cmake")
endif()
