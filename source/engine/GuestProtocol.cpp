/*
 * Turns what the host and its guest exchange into forms that cross between processes, and back
 * again. Bus layouts and slot values become juce::vars that a ValueTree can carry, while the
 * playhead position becomes a plain Transport struct with a bit for each optional field. The
 * functions come in pairs that must change together, since each reader relies on the nesting,
 * order and bits its writer chose. None of them keeps state, and the var readers answer a var of
 * the wrong shape with an empty result rather than an error.
 */
#include "engine/GuestProtocol.h"

namespace brellin::guest
{
// A disabled bus has no channel types and so becomes an empty array, which keeps its place in the
// list of buses.
juce::var channelSetToVar (const juce::AudioChannelSet& set)
{
    juce::Array<juce::var> types;

    for (const auto type : set.getChannelTypes())
        types.add ((int) type);

    return types;
}

// Anything but an array gives the empty set, the same as a disabled bus.
juce::AudioChannelSet channelSetFromVar (const juce::var& v)
{
    juce::Array<juce::AudioChannelSet::ChannelType> types;

    if (const auto* list = v.getArray())
        for (const auto& t : *list)
            types.add ((juce::AudioChannelSet::ChannelType) (int) t);

    return juce::AudioChannelSet::channelSetWithChannels (types);
}

// Inputs come first, then outputs, and layoutFromVar tells them apart by that position alone.
// Stereo in and out, with left as 1 and right as 2, gives [[[1, 2]], [[1, 2]]].
juce::var layoutToVar (const juce::AudioProcessor::BusesLayout& layout)
{
    juce::Array<juce::var> sides;

    for (const auto* buses : { &layout.inputBuses, &layout.outputBuses })
    {
        juce::Array<juce::var> list;

        for (const auto& set : *buses)
            list.add (channelSetToVar (set));

        sides.add (list);
    }

    return sides;
}

juce::AudioProcessor::BusesLayout layoutFromVar (const juce::var& v)
{
    juce::AudioProcessor::BusesLayout layout;

    // Without exactly two sides the layout stays without buses.
    if (const auto* sides = v.getArray(); sides != nullptr && sides->size() == 2)
    {
        for (int side = 0; side < 2; ++side)
            if (const auto* list = sides->getReference (side).getArray())
                for (const auto& set : *list)
                    (side == 0 ? layout.inputBuses : layout.outputBuses).add (channelSetFromVar (set));
    }

    return layout;
}

juce::var valuesToVar (const BlockValue* values, int count)
{
    // No values may come as no array at all (an empty vector's data()).
    if (values == nullptr || count <= 0)
        return juce::MemoryBlock();

    // The structs are copied as raw bytes, so both processes must agree on BlockValue's layout:
    // three values make 24 bytes.
    return juce::MemoryBlock (values, sizeof (BlockValue) * (size_t) count);
}

int valuesFromVar (const juce::var& v, BlockValue* values, int capacity)
{
    const auto* block = v.getBinaryData();

    if (block == nullptr)
        return 0;

    // Whole values only, and no more than the caller's array holds: 20 bytes give 2 values, and
    // the last 4 bytes are dropped.
    const auto count = juce::jmin (capacity, (int) (block->getSize() / sizeof (BlockValue)));
    std::memcpy (values, block->getData(), sizeof (BlockValue) * (size_t) count);
    return count;
}

void writeTransport (const juce::AudioPlayHead::PositionInfo& p, Transport& t) noexcept
{
    // Clearing the bits is what makes a field absent: the values below keep what an earlier block
    // wrote, so they mean something only while their bit is set.
    t.has = 0;
    t.playing = p.getIsPlaying() ? 1 : 0;
    t.recording = p.getIsRecording() ? 1 : 0;
    t.looping = p.getIsLooping() ? 1 : 0;

    if (const auto v = p.getTimeInSamples())
    {
        t.has |= Transport::timeInSamples;
        t.samples = *v;
    }
    if (const auto v = p.getTimeInSeconds())
    {
        t.has |= Transport::timeInSeconds;
        t.seconds = *v;
    }
    if (const auto v = p.getBpm())
    {
        t.has |= Transport::bpm;
        t.beatsPerMinute = *v;
    }
    if (const auto v = p.getTimeSignature())
    {
        t.has |= Transport::timeSignature;
        t.numerator = v->numerator;
        t.denominator = v->denominator;
    }
    if (const auto v = p.getLoopPoints())
    {
        t.has |= Transport::loopPoints;
        t.loopStart = v->ppqStart;
        t.loopEnd = v->ppqEnd;
    }
    if (const auto v = p.getBarCount())
    {
        t.has |= Transport::barCount;
        t.bars = *v;
    }
    if (const auto v = p.getPpqPositionOfLastBarStart())
    {
        t.has |= Transport::lastBarStart;
        t.lastBarStartPpq = *v;
    }
    if (const auto v = p.getFrameRate())
    {
        // The rate travels in parts: 29.97 drop is base 30 with drop and pull-down both set.
        t.has |= Transport::frameRate;
        t.frameBase = v->getBaseRate();
        t.frameDrop = v->isDrop() ? 1 : 0;
        t.framePullDown = v->isPullDown() ? 1 : 0;
    }
    if (const auto v = p.getPpqPosition())
    {
        t.has |= Transport::ppqPosition;
        t.ppq = *v;
    }
    if (const auto v = p.getEditOriginTime())
    {
        t.has |= Transport::editOriginTime;
        t.editOrigin = *v;
    }
    if (const auto v = p.getHostTimeNs())
    {
        t.has |= Transport::hostTimeNs;
        t.hostNs = *v;
    }
}

// Fields without their bit stay unset in the result, so a plug-in can tell an unknown tempo or
// position from zero.
juce::AudioPlayHead::PositionInfo readTransport (const Transport& t) noexcept
{
    juce::AudioPlayHead::PositionInfo p;
    p.setIsPlaying (t.playing != 0);
    p.setIsRecording (t.recording != 0);
    p.setIsLooping (t.looping != 0);

    if (t.has & Transport::timeInSamples)
        p.setTimeInSamples (t.samples);
    if (t.has & Transport::timeInSeconds)
        p.setTimeInSeconds (t.seconds);
    if (t.has & Transport::bpm)
        p.setBpm (t.beatsPerMinute);
    if (t.has & Transport::timeSignature)
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { t.numerator, t.denominator });
    if (t.has & Transport::loopPoints)
        p.setLoopPoints (juce::AudioPlayHead::LoopPoints { t.loopStart, t.loopEnd });
    if (t.has & Transport::barCount)
        p.setBarCount (t.bars);
    if (t.has & Transport::lastBarStart)
        p.setPpqPositionOfLastBarStart (t.lastBarStartPpq);
    if (t.has & Transport::frameRate)
        p.setFrameRate (juce::AudioPlayHead::FrameRate().withBaseRate (t.frameBase).withDrop (t.frameDrop != 0).withPullDown (t.framePullDown != 0));
    if (t.has & Transport::ppqPosition)
        p.setPpqPosition (t.ppq);
    if (t.has & Transport::editOriginTime)
        p.setEditOriginTime (t.editOrigin);
    if (t.has & Transport::hostTimeNs)
        p.setHostTimeNs (t.hostNs);

    return p;
}
} // namespace brellin::guest
