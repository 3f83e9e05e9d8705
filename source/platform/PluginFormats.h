// The plug-in formats a processor hosts: on macOS the Audio Unit format first and VST3 second; on
// Linux VST3 and then LV2, the platform's own format (its lilv world made on first use:
// LazyLv2Format). No Audio Unit code is built on Linux.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace brellin
{
struct PluginFormatsTestSeam;
} // namespace brellin

namespace brellin::platform
{
/** Adds the platform's formats, after the leading one a test program set (PluginFormats). */
void addPluginFormats (juce::AudioPluginFormatManager&);
/** Why a description cannot be created with a format manager's formats, where JUCE would say only
    that no format fits (or that the file will not load). */
enum class Unavailability
{
    none,
    bundleMissing,    // a VST3 bundle that is not there any more
    audioUnitsMissing // an Audio Unit, where no format hosts them (outside macOS)
};
Unavailability unavailability (const juce::AudioPluginFormatManager& manager, const juce::PluginDescription& desc);
/** Starts, on a thread of its own, what creating desc will need first and takes long to make (the
    process's LV2 world), so that the load itself waits less. Any thread; returns at once. */
void prepareFormatFor (const juce::PluginDescription& desc);

/** The format a test program puts ahead of the platform's in every format manager filled from
    then on: the processors', the catalogs', the browser's file check (a fake Audio Unit format,
    on Linux). Nothing in the product sets it. */
class PluginFormats
{
public:
    using MakeFormat = juce::AudioPluginFormat* (*) ();

private:
    static std::atomic<MakeFormat> leading;

    friend void addPluginFormats (juce::AudioPluginFormatManager&);
    friend struct brellin::PluginFormatsTestSeam;
};
} // namespace brellin::platform
