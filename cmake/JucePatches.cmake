# Fixes for JUCE bugs that break a rule of ours. JUCE stays the installed package: each fix is a
# patch file in cmake/patches/, applied here, at configure time, to a copy of the one JUCE file it
# changes, in the build tree; brellin_use_juce_patches(<target>) puts the copies ahead of JUCE's
# own headers. Each configure starts again from JUCE's file and says what became of each patch:
# applied; no longer needed (this JUCE already has the fix, e.g. JUCE 8); or no longer applying
# (the file changed: the bug may be back, the patch needs a look).
#
# A patched header is found first through the include path. The VST3 wrapper itself is not a
# header: JUCE compiles juce_audio_plugin_client_VST3.cpp, whose quoted include of
# "VST3/juce_VST3_Wrapper.cpp" always resolves next to that file, whatever the include path says.
# So when the wrapper is patched, the build tree gets, beside the patched wrapper, unchanged copies
# of juce_audio_plugin_client_VST3.cpp and of the utility/ headers the wrapper includes as
# "../utility/...", and JUCE's VST3 client library (juce_audio_plugin_client_VST3, which every
# bundle of this build links) lists that copy instead of JUCE's file. Every other include still
# resolves to the installed JUCE.
#
#   juce-vst3-channel-mapping-by-reference.patch (juce_VST3Common.h): JUCE 7.0.5's VST3 wrapper
#   copies a channel mapping holding a std::vector on every block, one heap allocation and free
#   on the audio thread per block; JUCE 8 binds it by reference. Test: bundle.Bundles/NoAllocation.*
#
#   juce-flag-cache-skips-clear-words.patch (utilities/juce_FlagCache.h): JUCE 7.0.5's VST3 wrapper
#   asks its parameter cache which values changed on every block, and the cache tests each of its
#   flag bits one by one even in words with none set: about 1,000 of the ~3,600 instructions per
#   block that are Brellin's own. The patch skips a clear word. Benchmark: brellin_bench_bundle
#   --callgrind --only own: (against -DBRELLIN_PATCH_JUCE=OFF); the DawView tests read back values
#   the wrapper reports this way.
#
#   juce-vst3-private-data-size-checked.patch (VST3/juce_VST3_Wrapper.cpp): JUCE 7.0.5's VST3
#   wrapper trusts the size its private-data trailer states at the end of a project block; a false
#   one makes it read outside the block and crash the DAW. The patch ignores such a block. JUCE
#   8.0.6 reads the trailer the same way (its wrapper moved into juce_audio_plugin_client_VST3.cpp:
#   this patch then reports that its file is gone). Test: bundle.Bundles/HostileTrailer.*
#
#   juce-vst3-wrapper-parameter-points.patch (VST3/juce_VST3_Wrapper.cpp, after the one above):
#   JUCE 7.0.5's VST3 wrapper keeps only the last point of each parameter queue, so automation
#   inside a block reaches the plug-in at its start. The patch hands every point, with its
#   offset, to an AudioProcessor that inherits juce::VST3ParameterPoints. Test: bundle.*Automation.*
#
# JUCE's LV2 hosting is not in the bundles' own code but in juce_audio_processors, compiled once
# into juce_shared through the module's unit juce_audio_processors.cpp, which includes
# "format_types/juce_LV2PluginFormat.cpp" next to itself. When that file is patched, the build tree
# gets, beside it, unchanged copies of the two headers it includes as "juce_LV2...h", and a copy of
# the unit whose other relative includes find JUCE's own files (its folder is put on that one
# source's include path); juce_audio_processors' sources list the copy instead of JUCE's unit.
# Several patches may change one file: each applies to what the earlier ones left.
#
#   juce-lv2-worker-lifetime.patch: destroying an LV2 instance (an unload, a swap, prepareToPlay)
#   while its worker has work queued or running is a use-after-free. Test: *.Lv2Worker.SwapAndUnload*
#
#   juce-lv2-worker-offline.patch: setNonRealtime does not reach the LV2 worker, so offline
#   renders miss the worker's results. Test: *.Lv2Worker.OfflineWorkIsDoneInTheBlock
#
#   juce-lv2-ui-plugin-uri.patch: an LV2 UI gets its plug-in's URI without the "#fragment" and
#   is then called with the null handle of the UI that failed (x42 editors crash). Test: *.Lv2Editors.*
#
#   juce-lv2-port-properties.patch: an LV2 control port gets a straight-line value whatever it
#   declares (a toggle at 0.3 gets 0.3, an integer or enumeration port fractions, a logarithmic
#   range is covered linearly), and its texts disagree with what it gets. Tests: *.Lv2PortValues.*,
#   bundle.Lv2Controls.*
#
#   juce-lv2-main-bus-first.patch: a plug-in with port groups but no main group gets the group
#   with the smallest URI as its main bus, ahead of its first ports (avldrums' multi-output kits
#   play their cymbals pair there). Tests: *.Lv2Buses.*, bundle.Lv2Controls.MultiOutput*
#
# JUCE's VST3 hosting (juce_VST3PluginFormat.cpp) is compiled into juce_shared through the same
# unit; its copy finds JUCE's own headers through that source's include path.
#
#   juce-vst3-modules-stay-loaded.patch: a plug-in's JUCE, shutting down with its last instance,
#   calls ModuleExit on every VST3 module it hosted and closes them, under the DAW's own instances
#   of the same module. Test: bundle.SharedModules.*
#
#   juce-vst3-hosting-parameter-points.patch (after the one above): a host can give a hosted VST3
#   plug-in parameter changes only at offset 0 of the next block. The patch lets it add points at
#   their offsets (juce::VST3ParameterPoints on the hosted instance). Test: bundle.*Automation.*
#
#   juce-vst3-hosting-output-values.patch (after the two above): a hosted plug-in's output
#   parameter changes (DPF's read-only "Buffer Size" and "Sample Rate", meters) reach its edit
#   controller only: its JUCE parameters keep the values they had when it was made. The patch makes
#   them the parameters' values and tells their listeners on the message thread.
#   Test: bundle.Plugins/Protected.SoundsAndShowsAsInTheDawsProcess/ZamEQ2

option(BRELLIN_PATCH_JUCE "Build with the fixes in cmake/patches (OFF: JUCE as installed, to see a fix's test fail)" ON)

set(BRELLIN_JUCE_PATCHED_DIR "${CMAKE_BINARY_DIR}/juce-patched")
set(BRELLIN_JUCE_PATCHES_APPLIED FALSE)
set(BRELLIN_JUCE_PATCH_HASHES "")
file(REMOVE_RECURSE "${BRELLIN_JUCE_PATCHED_DIR}")

find_program(BRELLIN_PATCH_PROGRAM patch)

# brellin_juce_patch(<patch file> <file relative to the JUCE modules folder>)
function(brellin_juce_patch patch_file juce_file)
    set(original "${JUCE_MODULES_DIR}/${juce_file}")
    set(copy "${BRELLIN_JUCE_PATCHED_DIR}/${juce_file}")
    get_filename_component(name "${patch_file}" NAME)
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}")

    if(NOT EXISTS "${original}")
        message(WARNING "JUCE patch ${name}: ${original} does not exist in this JUCE; the patch is not applied. "
                        "Check whether this JUCE still has the bug it fixes.")
        return()
    endif()

    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

    if(NOT BRELLIN_PATCH_PROGRAM)
        message(WARNING "JUCE patch ${name}: the 'patch' program is missing (apt-get install patch); "
                        "the bundles are built with JUCE's unpatched ${juce_file}.")
        return()
    endif()

    # A file an earlier patch changed is patched further; otherwise a fresh copy of JUCE's file.
    get_property(already_patched GLOBAL PROPERTY BRELLIN_JUCE_PATCHED_FILES)
    list(FIND already_patched "${juce_file}" earlier)

    if(earlier EQUAL -1)
        get_filename_component(copy_dir "${copy}" DIRECTORY)
        file(MAKE_DIRECTORY "${copy_dir}")
        file(COPY_FILE "${original}" "${copy}")
    endif()

    execute_process(COMMAND "${BRELLIN_PATCH_PROGRAM}" --batch --forward --dry-run --silent "${copy}" -i "${patch_file}"
                    RESULT_VARIABLE forward OUTPUT_QUIET ERROR_QUIET)

    if(forward EQUAL 0)
        execute_process(COMMAND "${BRELLIN_PATCH_PROGRAM}" --batch --forward --silent --no-backup-if-mismatch "${copy}" -i "${patch_file}"
                        RESULT_VARIABLE applied)

        if(applied EQUAL 0)
            message(STATUS "JUCE patch ${name}: applied to a copy of ${juce_file}")
            set(BRELLIN_JUCE_PATCHES_APPLIED TRUE PARENT_SCOPE)
            file(MD5 "${patch_file}" patch_hash)
            set(BRELLIN_JUCE_PATCH_HASHES "${BRELLIN_JUCE_PATCH_HASHES}${patch_hash}" PARENT_SCOPE)
            set_property(GLOBAL APPEND PROPERTY BRELLIN_JUCE_PATCHED_FILES "${juce_file}")
            return()
        endif()
    endif()

    if(earlier EQUAL -1)
        file(REMOVE "${copy}")
    endif()
    execute_process(COMMAND "${BRELLIN_PATCH_PROGRAM}" --batch --reverse --dry-run --silent "${original}" -i "${patch_file}"
                    RESULT_VARIABLE reverse OUTPUT_QUIET ERROR_QUIET)

    if(reverse EQUAL 0)
        message(STATUS "JUCE patch ${name}: no longer needed, this JUCE ${JUCE_VERSION} already has the fix "
                       "in ${juce_file}, nothing patched (the patch stays for the JUCE versions that need it)")
    else()
        message(WARNING "JUCE patch ${name}: no longer applies to ${original} (JUCE ${JUCE_VERSION}); "
                        "the bundles are built with JUCE's own file. Check whether the bug is still there "
                        "(the test the patch's header names fails if it is) and update or delete the patch.")
    endif()
endfunction()

# brellin_compile_patched_unit(<JUCE module target> <unit file relative to the modules folder> <who> <what>)
# Makes the module target compile a build-tree copy of its unit file, whose quoted includes then
# find the patched files beside it first.
function(brellin_compile_patched_unit module_target unit who what)
    file(COPY_FILE "${JUCE_MODULES_DIR}/${unit}" "${BRELLIN_JUCE_PATCHED_DIR}/${unit}")
    get_target_property(sources ${module_target} INTERFACE_SOURCES)
    list(FIND sources "${JUCE_MODULES_DIR}/${unit}" at)

    if(at EQUAL -1)
        message(FATAL_ERROR "JUCE patches: ${module_target} does not compile ${JUCE_MODULES_DIR}/${unit}; "
                            "the patched ${what} cannot replace JUCE's (look at how this JUCE builds ${module_target})")
    endif()

    list(REMOVE_AT sources ${at})
    list(INSERT sources ${at} "${BRELLIN_JUCE_PATCHED_DIR}/${unit}")
    set_property(TARGET ${module_target} PROPERTY INTERFACE_SOURCES "${sources}")
    message(STATUS "JUCE patches: the patched ${what} is compiled into ${who} through ${BRELLIN_JUCE_PATCHED_DIR}/${unit}")
endfunction()

if(BRELLIN_PATCH_JUCE)
    brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-channel-mapping-by-reference.patch"
                       juce_audio_processors/format_types/juce_VST3Common.h)
    brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-flag-cache-skips-clear-words.patch"
                       juce_audio_processors/utilities/juce_FlagCache.h)
    set(wrapper_file juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)
    brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-private-data-size-checked.patch" ${wrapper_file})
    brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-wrapper-parameter-points.patch" ${wrapper_file})

    # The patched wrapper is compiled through a copy of the file that includes it (see the top).
    set(client "juce_audio_plugin_client")
    set(client_unit "${client}/juce_audio_plugin_client_VST3.cpp")

    if(EXISTS "${BRELLIN_JUCE_PATCHED_DIR}/${client}/VST3/juce_VST3_Wrapper.cpp")
        file(COPY "${JUCE_MODULES_DIR}/${client}/utility" DESTINATION "${BRELLIN_JUCE_PATCHED_DIR}/${client}")
        brellin_compile_patched_unit(juce_audio_plugin_client_VST3 ${client_unit} "the bundles" "VST3 wrapper")
    endif()

    set(vst3_hosting_file juce_audio_processors/format_types/juce_VST3PluginFormat.cpp)
    brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-modules-stay-loaded.patch" ${vst3_hosting_file})
    brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-hosting-parameter-points.patch" ${vst3_hosting_file})
    brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-hosting-output-values.patch" ${vst3_hosting_file})

    if(BRELLIN_HOST_LV2)
        set(lv2_file juce_audio_processors/format_types/juce_LV2PluginFormat.cpp)
        brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-lv2-worker-lifetime.patch" ${lv2_file})
        brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-lv2-worker-offline.patch" ${lv2_file})
        brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-lv2-ui-plugin-uri.patch" ${lv2_file})
        brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-lv2-port-properties.patch" ${lv2_file})
        brellin_juce_patch("${CMAKE_CURRENT_LIST_DIR}/patches/juce-lv2-main-bus-first.patch" ${lv2_file})
    endif()

    # The patched hosting is compiled through a copy of the module's unit (see the top).
    set(processors "juce_audio_processors")
    set(processors_unit "${processors}/juce_audio_processors.cpp")
    set(patched_hosting "")

    if(BRELLIN_HOST_LV2 AND EXISTS "${BRELLIN_JUCE_PATCHED_DIR}/${lv2_file}")
        foreach(header juce_LV2Common.h juce_LV2Resources.h)
            file(COPY_FILE "${JUCE_MODULES_DIR}/${processors}/format_types/${header}"
                           "${BRELLIN_JUCE_PATCHED_DIR}/${processors}/format_types/${header}")
        endforeach()
        list(APPEND patched_hosting "LV2")
    endif()

    if(EXISTS "${BRELLIN_JUCE_PATCHED_DIR}/${vst3_hosting_file}")
        # Its other quoted includes (juce_VST3Headers.h, juce_ARACommon.h) are JUCE's own, found
        # through the include path; juce_VST3Common.h is the patched copy beside it.
        list(APPEND patched_hosting "VST3")
    endif()

    if(patched_hosting)
        list(JOIN patched_hosting " and " patched_what)
        brellin_compile_patched_unit(juce_audio_processors ${processors_unit} "juce_shared" "${patched_what} hosting")
        set_property(SOURCE "${BRELLIN_JUCE_PATCHED_DIR}/${processors_unit}" APPEND PROPERTY
                     INCLUDE_DIRECTORIES "${JUCE_MODULES_DIR}/${processors}" "${JUCE_MODULES_DIR}/${processors}/format_types")
    endif()
else()
    message(STATUS "JUCE patches: not applied (BRELLIN_PATCH_JUCE=OFF)")
endif()

# One word for the patches applied, on the compile line of every target that uses them: ccache's
# direct mode does not notice a header that appears ahead of the one it saw in the include path, so
# a newly added patch would otherwise be built from the cache without it.
string(MD5 BRELLIN_JUCE_PATCH_SET "${BRELLIN_JUCE_PATCH_HASHES}")

if(BRELLIN_PATCH_JUCE AND patched_hosting)
    set_property(SOURCE "${BRELLIN_JUCE_PATCHED_DIR}/${processors_unit}" APPEND PROPERTY
                 COMPILE_DEFINITIONS BRELLIN_JUCE_PATCH_SET=${BRELLIN_JUCE_PATCH_SET})
endif()

# Puts the patched JUCE files ahead of JUCE's own for a target that compiles JUCE's VST3 wrapper.
function(brellin_use_juce_patches target)
    if(BRELLIN_JUCE_PATCHES_APPLIED)
        target_include_directories(${target} BEFORE PRIVATE "${BRELLIN_JUCE_PATCHED_DIR}")
        target_compile_definitions(${target} PRIVATE BRELLIN_JUCE_PATCH_SET=${BRELLIN_JUCE_PATCH_SET})
    endif()
endfunction()
