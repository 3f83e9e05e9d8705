// The contract between a VST3 host and a processor for automation inside a block: every point of
// a parameter's queue, each at its sample offset. Brellin's patched copies of JUCE's VST3 wrapper
// (cmake/patches/juce-vst3-wrapper-parameter-points.patch) hand the DAW's points to a processor
// that inherits it, and of JUCE's VST3 hosting (juce-vst3-hosting-parameter-points.patch) make a
// hosted VST3 instance inherit it. The struct must stay token for token as those patches declare
// it: its name and shape are the contract, and a dynamic_cast finds it. Without the patches
// nothing inherits it on JUCE's side, and points reach no one (the last one still does, as a
// value at the block's start).
#pragma once

namespace juce
{
struct VST3ParameterPoints
{
    virtual ~VST3ParameterPoints() = default;
    virtual void addParameterPoint (int parameterIndex, int sampleOffset, float value) noexcept = 0;
};
} // namespace juce
