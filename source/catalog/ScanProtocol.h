// What the catalog and brellin-scan, the scanner program shipped in each bundle, say to each
// other: the catalog starts
//     brellin-scan --probe <bundle.vst3> <result file>
// once per bundle; the program loads that one bundle with JUCE's VST3 format, writes what it found
// to the result file and exits with one of the codes below. Anything else (a crash, a hang, another
// code, a result that cannot be read) is the bundle's fault, and the catalog blacklists it.
#pragma once

namespace brellin::scanProtocol
{
/** The program's file name, next to the bundle's module (Contents/<arch>-linux/ on Linux). */
inline constexpr const char* programName = "brellin-scan";
inline constexpr const char* probeOption = "--probe";

/** The result file: this root, with one PluginDescription::createXml child per plug-in. */
inline constexpr const char* resultTag = "BRELLINSCAN";
inline constexpr const char* bundleAttribute = "bundle";

enum ExitCode : int
{
    listed = 0,      // the bundle loaded; the file lists its plug-ins, one or more
    noPlugIns = 10,  // the bundle loaded, or failed to load, without a plug-in to list; the file lists none
    usage = 64,      // not called as above
    cannotWrite = 73 // the result file could not be written
};

/** The program ends itself, and what the plug-in started from it, after this long, whatever the
    plug-in does. On Linux a probe also ends with the DAW that started it; elsewhere it outlives a
    DAW that was killed while it waited for it by a minute at most. */
inline constexpr unsigned int ownTimeLimitSeconds = 60;
} // namespace brellin::scanProtocol
