// What the catalog and brellin-scan, the scanner program shipped in each bundle, say to each
// other: the catalog starts
//     brellin-scan --probe <bundle.vst3> <result file>
// once per bundle; the program loads that one bundle with JUCE's VST3 format, writes what it found
// to the result file and exits with one of the codes below. Anything else (a crash, a hang, another
// code, a result that cannot be read) is the bundle's fault, and the catalog blacklists it.
//
// The catalog's enumeration worker also starts
//     brellin-scan --describe-lv2 <result file>
// to have the installed LV2 plug-ins described from their metadata there rather than in the DAW's
// process (a manifest is untrusted input, and lilv keeps what it parses). It writes the
// descriptions to the result file and exits with `listed`; on anything else the catalog keeps the
// LV2 entries it had.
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

inline constexpr const char* describeLV2Option = "--describe-lv2";

/** The LV2 result file: this root, whose pluginCountAttribute says how many
    PluginDescription::createXml children follow (none is an answer too: no LV2 plug-in installed). */
inline constexpr const char* lv2ResultTag = "BRELLINLV2";
inline constexpr const char* pluginCountAttribute = "plugins";

/** What one LV2 description may hold, in the answer as the catalog accepts it: each text at most
    this many characters, each channel count at most this many. The program leaves out a plug-in
    whose metadata goes beyond (no real one does), so an answer that holds one is garbage. */
inline constexpr int maxDescriptionText = 1024;
inline constexpr int maxChannels = 256;
/** And the whole answer at most this many bytes: some 10,000 plug-ins (the 311 of the LV2 packages
    the tests use take 120 kB). */
inline constexpr long long maxLV2AnswerBytes = 4LL * 1024 * 1024;

/** The program ends itself, and what the plug-in started from it, after this long, whatever the
    plug-in does. On Linux a probe also ends with the DAW that started it; elsewhere it outlives a
    DAW that was killed while it waited for it by a minute at most. */
inline constexpr unsigned int ownTimeLimitSeconds = 60;
/** The same for a description of the LV2 plug-ins, a little beyond the catalog's own limit for it. */
inline constexpr unsigned int ownLV2TimeLimitSeconds = 150;
} // namespace brellin::scanProtocol
