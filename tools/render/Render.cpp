#include "Render.h"

#include "Vst3Host.h"
#include "engine/ProjectState.h"
#include "engine/SlotParam.h"

#include <cstdio>

namespace brellin::render
{
namespace
{
constexpr juce::uint32 xmlBlockMagic = 0x21324356; // the framework's binary XML marker
constexpr int slotCount = brellin::SlotCount;      // Brellin's proxy parameters come first
using brellin::SlotParam;

void say (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

int fail (const juce::String& why)
{
    std::fprintf (stderr, "brellin-render: %s\n", why.toRawUTF8());
    return 1;
}

juce::String decibels (float gain)
{
    return juce::String (juce::Decibels::gainToDecibels (gain, -120.0f), 1) + " dBFS";
}

struct Levels
{
    float rms = 0.0f, peak = 0.0f;

    juce::String describe() const { return "RMS " + decibels (rms) + ", peak " + decibels (peak); }
};

Levels levelsOf (const juce::AudioBuffer<float>& b)
{
    double sum = 0.0;
    float peak = 0.0f;

    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const auto s = b.getSample (ch, i);
            sum += (double) s * s;
            peak = juce::jmax (peak, std::abs (s));
        }
    }

    const auto n = (double) b.getNumChannels() * b.getNumSamples();
    return { n > 0 ? (float) std::sqrt (sum / n) : 0.0f, peak };
}

/** What Brellin's current state names: its document as Brellin wrote it (so it is well formed). */
std::unique_ptr<juce::XmlElement> brellinDocumentOf (juce::AudioPluginInstance& brellin)
{
    const auto block = brellinBlockOf (brellin::host::getComponentState (brellin));
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock stateHosting (const juce::PluginDescription& desc)
{
    return brellin::host::makeBrellinState (desc, {});
}

float testTone (int ch, juce::int64 i, double rate)
{
    const auto t = (double) i / rate;
    return (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * (ch == 0 ? 220.0 : 330.0) * t)
                    + 0.05 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t));
}

bool writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    const juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    bool ok = false;

    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());

        if (! stream->openedOk())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release(); // the writer owns it now
        ok = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        writer.reset();
    }

    return ok && temp.overwriteTargetFileWithTemporary();
}

/** The slot value in Brellin's saved block, or -1. */
float savedSlotValue (juce::AudioPluginInstance& brellin, int slot)
{
    const auto block = brellinBlockOf (brellin::host::getComponentState (brellin));
    const auto state = brellin::readProjectState (block.getData(), (int) block.getSize());
    return state && state->slots ? (*state->slots)[(size_t) (slot - 1)] : -1.0f;
}

/** Moves a slot as a DAW's user does, until Brellin holds the value. Right after a load Brellin
    takes a change back to the slot's value from before the load for a late echo of the DAW's and
    keeps it from the plug-in for a moment: the change is made again until it holds. */
bool setSlot (juce::AudioPluginInstance& brellin, int slot, float value)
{
    auto* param = brellin.getParameters()[slot - 1];
    const auto until = juce::Time::getMillisecondCounterHiRes() + 5000.0;

    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        param->setValueNotifyingHost (value);

        if (brellin::host::pumpUntil ([&] { return std::abs (savedSlotValue (brellin, slot) - value) < 1.0e-6f; }, 100.0))
            return true;
    }

    return false;
}

/** The slots bound to the hosted plug-in's parameters, by name. Their names are read live from
    Brellin's controller; the values JUCE's hosting caches follow only what the DAW itself sets. */
juce::String slotSummary (juce::AudioPluginInstance& brellin)
{
    const auto& params = brellin.getParameters();
    juce::StringArray named;
    int count = 0;

    for (int i = 0; i < juce::jmin (slotCount, params.size()); ++i)
    {
        const auto name = params[i]->getName (64);

        if (name.isEmpty() || name == SlotParam::unboundName (i))
            continue;

        if (++count <= 6)
            named.add (juce::String (i + 1) + " \"" + name + "\"");
    }

    if (count == 0)
        return "none bound (the hosted plug-in shows no parameters)";

    return juce::String (count) + " bound: " + named.joinIntoString (", ") + (count > 6 ? ", ..." : "");
}
} // namespace

juce::MemoryBlock brellinBlockOf (const juce::MemoryBlock& state)
{
    if (state.getSize() < 9 || juce::ByteOrder::littleEndianInt (state.getData()) != xmlBlockMagic)
        return {};

    const auto textBytes = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (state.getData()) + 4);

    if (textBytes > state.getSize() - 9)
        return {};

    return juce::MemoryBlock (state.getData(), 9 + textBytes);
}

bool isPluginUri (const juce::String& text)
{
    // "scheme:" with a scheme of two letters or more, so that no path (not even a drive letter) is taken for one.
    const auto scheme = text.upToFirstOccurrenceOf (":", false, false);
    return text.contains (":") && scheme.length() > 1 && juce::CharacterFunctions::isLetter (scheme[0])
           && scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}

juce::String usage()
{
    return "usage: brellin-render --bundle <Brellin.vst3> (--preset <file.brellin> | --host <plug-in.vst3 | LV2 URI>)\n"
           "                      [--set <slot>=<value 0..1>]... [--save-preset <file.brellin>]\n"
           "                      [--block <samples>] [--bits 16|24|32] [--note <MIDI note>] [--timeout <seconds>]\n"
           "                      (<in.wav> | --tone <seconds> [--rate <Hz>]) <out.wav>\n"
           "\n"
           "Loads the Brellin bundle as a DAW would, restores the preset (or hosts the plug-in with its\n"
           "defaults; an LV2 plug-in is named by its URI), waits until the plug-in inside Brellin is loaded\n"
           "(a load that fails is reported at once, with Brellin's own status line), sets the slots, processes\n"
           "the audio file through it and writes the result as WAV (32 bits: floating point). The latency\n"
           "Brellin reports at the end of the render is printed and taken out of the file, as a DAW\n"
           "compensates it: the output lines up with the input, sample for sample. Prints what it loaded\n"
           "and the levels.";
}

std::optional<juce::String> parseArguments (const juce::StringArray& args, Options& o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const auto hasValue = i + 1 < args.size();
        auto value = [&] { return args[++i]; };

        if (! a.startsWith ("--"))
            positional.add (a);
        else if (! hasValue)
            return a + " needs a value";
        else if (a == "--bundle")
            o.bundle = cwd.getChildFile (value());
        else if (a == "--preset")
            o.preset = cwd.getChildFile (value());
        else if (a == "--host")
        {
            const auto v = value();
            o.hostPlugin = isPluginUri (v) ? v : cwd.getChildFile (v).getFullPathName();
        }
        else if (a == "--save-preset")
            o.savePreset = cwd.getChildFile (value());
        else if (a == "--tone")
            o.toneSeconds = value().getDoubleValue();
        else if (a == "--rate")
            o.sampleRate = value().getDoubleValue();
        else if (a == "--block")
            o.blockSize = value().getIntValue();
        else if (a == "--bits")
            o.bits = value().getIntValue();
        else if (a == "--note")
            o.note = value().getIntValue();
        else if (a == "--timeout")
            o.timeoutSeconds = value().getDoubleValue();
        else if (a == "--set")
        {
            const auto v = value();
            const auto slot = v.upToFirstOccurrenceOf ("=", false, false).getIntValue();
            const auto level = v.fromFirstOccurrenceOf ("=", false, false).getFloatValue();

            if (! v.contains ("=") || slot < 1 || slot > 128 || level < 0.0f || level > 1.0f)
                return "--set takes <slot 1..128>=<value 0..1>, not " + v;

            o.slotValues.emplace_back (slot, level);
        }
        else
            return "unknown option " + a;
    }

    const auto usesTone = o.toneSeconds > 0.0;

    if (positional.size() != (usesTone ? 1 : 2))
        return juce::String (usesTone ? "give one output file" : "give an input and an output file");

    if (! usesTone)
        o.input = cwd.getChildFile (positional[0]);

    o.output = cwd.getChildFile (positional[positional.size() - 1]);

    if (o.bundle == juce::File())
        return juce::String ("--bundle is required");

    if ((o.preset == juce::File()) == o.hostPlugin.isEmpty())
        return juce::String ("give either --preset or --host");

    if (o.blockSize < 1 || o.blockSize > 65536)
        return juce::String ("--block must be between 1 and 65536");

    if (o.bits != 0 && o.bits != 16 && o.bits != 24 && o.bits != 32)
        return juce::String ("--bits must be 16, 24 or 32");

    if (o.note > 127 || o.sampleRate < 8000.0 || o.sampleRate > 768000.0 || o.timeoutSeconds <= 0.0 || o.toneSeconds > 3600.0)
        return juce::String ("--note, --rate, --timeout or --tone is out of range");

    return {};
}

int run (const Options& o)
{
    // The input, first: a file keeps its own rate.
    juce::AudioBuffer<float> input;
    double rate = o.sampleRate;
    int bits = o.bits != 0 ? o.bits : 24;
    juce::String inputName;

    if (o.toneSeconds > 0.0)
    {
        input.setSize (2, (int) std::ceil (o.toneSeconds * rate));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (ch, i, testTone (ch, i, rate));

        inputName = "a test tone";
    }
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (o.input));

        if (reader == nullptr)
            return fail ("cannot read audio from " + o.input.getFullPathName());

        if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2 || reader->numChannels < 1)
            return fail (o.input.getFileName() + " is too long or has no channels");

        rate = reader->sampleRate;
        if (o.bits == 0)
            bits = reader->usesFloatingPointData || reader->bitsPerSample > 24 ? 32 : reader->bitsPerSample > 16 ? 24
                                                                                                                 : 16;
        input.setSize ((int) juce::jmin (2u, reader->numChannels), (int) reader->lengthInSamples);
        reader->read (&input, 0, input.getNumSamples(), 0, true, input.getNumChannels() > 1);
        inputName = o.input.getFileName();

        if (reader->numChannels > 2)
            say ("note: " + inputName + " has " + juce::String (reader->numChannels) + " channels; the first two are used");
    }

    // Brellin, loaded as a DAW loads a VST3 plug-in.
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, o.bundle.getFullPathName());

    if (found.isEmpty())
        return fail ("no VST3 plug-in in " + o.bundle.getFullPathName());

    const auto desc = *found.getFirst();
    juce::String error;
    auto brellin = vst3.createInstanceFromDescription (desc, rate, o.blockSize, error);

    if (brellin == nullptr)
        return fail ("cannot load " + o.bundle.getFullPathName() + ": " + error);

    say ("bundle: " + o.bundle.getFileName() + ", \"" + desc.name + "\" " + desc.version + " by " + desc.manufacturerName
         + (desc.isInstrument ? " (instrument)" : " (effect)"));

    const auto channels = desc.isInstrument ? 2 : input.getNumChannels();
    juce::AudioProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    if (! desc.isInstrument)
        layout.inputBuses.add (set);

    layout.outputBuses.add (set);

    if (! brellin->setBusesLayout (layout))
        return fail ("the bundle refuses a " + set.getDescription() + " layout");

    brellin->prepareToPlay (rate, o.blockSize);

    // The state: the preset's bytes as they are, or a project state naming the plug-in to host.
    juce::MemoryBlock state;

    if (o.preset != juce::File())
    {
        if (! o.preset.existsAsFile() || ! o.preset.loadFileAsData (state) || state.isEmpty())
            return fail ("cannot read the preset " + o.preset.getFullPathName());

        // A preset holds one state block and nothing after it. Bytes beyond it would reach the VST3
        // wrapper's own trailer parsing, which JUCE 7 does without checking the sizes it reads.
        if (brellinBlockOf (state).getSize() != state.getSize())
            return fail (o.preset.getFileName() + " is not a Brellin preset");

        const auto named = brellin::readProjectState (state.getData(), (int) state.getSize());

        if (! named || ! named->hasPlugin)
            return fail (o.preset.getFileName() + (named ? " names no plug-in" : " is not a Brellin preset"));

        say ("preset: " + o.preset.getFileName() + " (" + juce::String ((int) state.getSize()) + " bytes)");
    }
    else if (isPluginUri (o.hostPlugin))
    {
#if JUCE_PLUGINHOST_LV2
        // Described from its metadata (lilv reads the installed bundles' manifests); Brellin loads it.
        juce::LV2PluginFormat lv2;
        juce::OwnedArray<juce::PluginDescription> plugins;
        lv2.findAllTypesForFile (plugins, o.hostPlugin);

        if (plugins.isEmpty())
            return fail ("no LV2 plug-in with the URI " + o.hostPlugin + " is installed");

        state = stateHosting (*plugins.getFirst());
#else
        return fail ("this build hosts no LV2 plug-ins: " + o.hostPlugin);
#endif
    }
    else
    {
        juce::OwnedArray<juce::PluginDescription> plugins;
        vst3.findAllTypesForFile (plugins, o.hostPlugin);

        if (plugins.isEmpty())
            return fail ("no VST3 plug-in in " + o.hostPlugin);

        state = stateHosting (*plugins.getFirst());
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();
    brellin::host::setComponentState (*brellin, state);

    // Brellin restores on its own message thread and loads the plug-in asynchronously. While the
    // load runs its saved block names the plug-in and carries the status line Brellin shows
    // ("Carico ..."); a load that failed leaves its status there ("Non riesco a caricare ...", or
    // that the plug-in is of the other bundle's kind).
    // Once the plug-in is hosted slot 1 carries the name of its first parameter; a plug-in without
    // parameters leaves no such mark, and after a few seconds of being named it is taken as
    // hosted. (An older bundle writes no status: its failed load names nothing any more.)
    enum class Outcome
    {
        waiting,
        hosted,
        hostedWithoutParameters,
        failed,
        nothing
    };
    auto outcome = Outcome::waiting;
    double firstNamedAt = 0.0;
    std::unique_ptr<juce::XmlElement> document;
    juce::String status;
    const auto settleMs = juce::jmin (3000.0, o.timeoutSeconds * 500.0);

    brellin::host::pumpUntil ([&] {
        document = brellinDocumentOf (*brellin);
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto names = document != nullptr && document->getChildByName ("PLUGIN") != nullptr;
        status = document != nullptr ? document->getStringAttribute ("status") : juce::String();

        if (names && firstNamedAt == 0.0)
            firstNamedAt = now;

        if (status.startsWith ("Carico "))
            firstNamedAt = now; // still loading
        else if (status.isNotEmpty())
            outcome = Outcome::failed; // "Non riesco a caricare ...", or a plug-in of the other kind
        else if (names && brellin->getParameters()[0]->getName (64) != SlotParam::unboundName (0))
            outcome = Outcome::hosted;
        else if (names && now - firstNamedAt > settleMs)
            outcome = Outcome::hostedWithoutParameters;
        else if (! names && firstNamedAt > 0.0)
            outcome = Outcome::failed;

        return outcome != Outcome::waiting;
    },
                              o.timeoutSeconds * 1000.0);

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    auto* plugin = document != nullptr ? document->getChildByName ("PLUGIN") : nullptr;
    const auto pluginName = plugin != nullptr ? "\"" + plugin->getStringAttribute ("name") + "\"" : juce::String ("the plug-in");

    if (outcome == Outcome::waiting)
        outcome = firstNamedAt > 0.0 ? Outcome::failed : Outcome::nothing;

    if (outcome == Outcome::failed)
        return fail (status.isNotEmpty() && ! status.startsWith ("Carico ")
                         ? "Brellin says \"" + status + "\""
                         : "Brellin could not load " + pluginName + " (is it installed, and a VST3 or LV2 plug-in it can host?)");

    if (outcome == Outcome::nothing)
        return fail ("Brellin hosts nothing after " + juce::String (seconds, 1)
                     + " s: the preset names no plug-in, or is not a Brellin preset");

    say ("hosted: " + pluginName + " (" + plugin->getStringAttribute ("format") + ", " + plugin->getStringAttribute ("file")
         + "), loaded in " + juce::String (seconds, 2) + " s"
         + (outcome == Outcome::hostedWithoutParameters ? " (it shows no parameters: taken as loaded)" : ""));

    // Slots moved from the DAW's side reach the hosted plug-in.
    say ("slots: " + slotSummary (*brellin));

    for (const auto& [slot, value] : o.slotValues)
    {
        auto* param = brellin->getParameters()[slot - 1];

        if (! setSlot (*brellin, slot, value))
            return fail ("slot " + juce::String (slot) + " did not take the value " + juce::String (value, 3));

        say ("set slot " + juce::String (slot) + " \"" + param->getName (64) + "\" to " + juce::String (value, 3)
             + " (" + param->getText (value, 32) + ")");
    }

    // The render. The latency Brellin reports is known once the hosted plug-in has run (an LV2
    // plug-in reports it from its first block) and has reached this side as the DAW's does: the
    // render goes on with silence until it has run that far past the input's end, and the file
    // starts that many samples in, so that it lines up with the input.
    const auto length = input.getNumSamples();
    const auto blockChannels = juce::jmax (brellin->getTotalNumInputChannels(), brellin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> rendered (channels, length + o.blockSize);
    juce::AudioBuffer<float> block (blockChannels, o.blockSize);
    juce::MidiBuffer midi;
    juce::int64 pos = 0;
    int latency = 0;

    const auto renderTo = [&] (juce::int64 end) {
        while (pos < end)
        {
            const auto n = (int) juce::jmin ((juce::int64) o.blockSize, end - pos);
            block.clear();

            if (! desc.isInstrument)
                for (int ch = 0; ch < channels; ++ch)
                    if (pos < length)
                        block.copyFrom (ch, 0, input, ch, (int) pos, (int) juce::jmin ((juce::int64) n, length - pos));

            midi.clear();

            if (o.note >= 0 && pos == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, o.note, (juce::uint8) 100), 0);

            if (o.note >= 0 && pos < length && pos + n >= length)
                midi.addEvent (juce::MidiMessage::noteOff (1, o.note), (int) juce::jmax ((juce::int64) 0, length - 1 - pos));

            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
            brellin->processBlock (view, midi);

            if (rendered.getNumSamples() < pos + n)
                rendered.setSize (channels, (int) (pos + n) + length / 4 + o.blockSize, true, true);

            for (int ch = 0; ch < channels; ++ch)
                rendered.copyFrom (ch, (int) pos, view, ch, 0, n);

            pos += n;
        }
    };

    renderTo (length);

    for (;;)
    {
        // As a DAW's message thread does: hear what Brellin reported meanwhile.
        brellin::host::pumpUntil ([] { return false; }, 100.0);
        latency = juce::jmax (0, brellin->getLatencySamples());

        if (pos >= (juce::int64) length + latency)
            break;

        renderTo ((juce::int64) length + latency);
    }

    juce::AudioBuffer<float> output (channels, length);

    for (int ch = 0; ch < channels; ++ch)
        output.copyFrom (ch, 0, rendered, ch, latency, length);

    say ("input: " + inputName + ", " + juce::String (input.getNumChannels()) + " ch, " + juce::String (rate, 0) + " Hz, "
         + juce::String (length / rate, 2) + " s: " + levelsOf (input).describe()
         + (desc.isInstrument ? " (an instrument hears only MIDI: the input sets the length)" : ""));

    if (! writeWav (o.output, output, rate, bits))
        return fail ("cannot write " + o.output.getFullPathName());

    say ("output: " + o.output.getFileName() + ", " + juce::String (channels) + " ch, " + juce::String (bits)
         + (bits == 32 ? "-bit float: " : "-bit: ") + levelsOf (output).describe() + ", latency " + juce::String (latency)
         + " samples");

    if (o.savePreset != juce::File())
    {
        const auto block2 = brellinBlockOf (brellin::host::getComponentState (*brellin));
        const juce::TemporaryFile temp (o.savePreset, juce::TemporaryFile::useHiddenFile);

        if (block2.isEmpty() || ! temp.getFile().replaceWithData (block2.getData(), block2.getSize())
            || ! temp.overwriteTargetFileWithTemporary())
            return fail ("cannot write the preset " + o.savePreset.getFullPathName());

        say ("saved the state as " + o.savePreset.getFileName() + " (" + juce::String ((int) block2.getSize()) + " bytes)");
    }

    brellin->releaseResources();
    return 0;
}
} // namespace brellin::render
