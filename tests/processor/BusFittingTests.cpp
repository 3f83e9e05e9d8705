// Choosing the hosted plug-in's layout, for tables of layouts and DAW channel counts: each layout
// asked for, and what a plug-in that takes only some layouts ends up with.
#include "TestPlugins.h"
#include "engine/BusFitting.h"

#include <gtest/gtest.h>

#include <vector>

namespace brellin::test
{
namespace
{
using Set = juce::AudioChannelSet;
using Layout = juce::AudioProcessor::BusesLayout;

// A disabled set keeps its bus in the list but gives it no channels. So layout ({ off }, { st })
// has one input bus and layout ({}, { st }) has none, and the two are different layouts in the
// tables.
const auto off = Set::disabled();
const auto mono = Set::mono();
const auto st = Set::stereo();

// Buses are added in argument order and index 0 is the main bus, so { st, mono } is a stereo main
// bus followed by a mono side bus.
Layout layout (std::vector<Set> ins, std::vector<Set> outs)
{
    Layout l;
    for (const auto& s : ins)
        l.inputBuses.add (s);
    for (const auto& s : outs)
        l.outputBuses.add (s);
    return l;
}

std::string describe (const Layout& l)
{
    std::string text;
    for (const auto* buses : { &l.inputBuses, &l.outputBuses })
    {
        // The direction is told by the address of the list, not by its content, so two equal lists
        // still get their own labels.
        text += buses == &l.inputBuses ? "in [" : " out [";
        for (const auto& s : *buses)
            text += (s.isDisabled() ? juce::String ("off") : s.getDescription()).toStdString() + ";";
        text += "]";
    }
    return text;
}

// The last field tells the two kinds apart: with false the preferred layout turns the plug-in's
// inputs off even if the DAW has inputs, as the row with { 2, 1, false } shows.
constexpr BusTarget effect (int ins, int outs) { return { ins, outs, true }; }
constexpr BusTarget instrument (int outs) { return { 0, outs, false }; }

/** A plug-in made with the given buses that takes only the layouts listed. */
class Fussy final : public TestPluginBase
{
public:
    Fussy (const Layout& initial, std::vector<Layout> acceptedIn)
        : TestPluginBase (propertiesOf (initial)), accepted (std::move (acceptedIn))
    {
    }

    // Compares whole layouts, extra buses included: a plug-in that lists only { st, off } as
    // inputs refuses { st, st }. A refused layout leaves the buses as they were.
    bool isBusesLayoutSupported (const BusesLayout& l) const override
    {
        for (const auto& a : accepted)
            if (a == l)
                return true;
        return false;
    }

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;

private:
    // Static because it runs while the base class is initialised, before accepted exists. Each
    // withInput or withOutput returns a changed copy, so the result has to be assigned back.
    static BusesProperties propertiesOf (const Layout& l)
    {
        BusesProperties b;
        for (int i = 0; i < l.inputBuses.size(); ++i)
            b = b.withInput ("In " + juce::String (i), l.inputBuses[i], true);
        for (int i = 0; i < l.outputBuses.size(); ++i)
            b = b.withOutput ("Out " + juce::String (i), l.outputBuses[i], true);
        return b;
    }

    std::vector<Layout> accepted;
};
} // namespace

TEST (BusFitting, LayoutsAskedFor)
{
    enum class Step
    {
        mainOnly,
        preferred,
        stereo
    };
    struct Case
    {
        const char* what;
        Step step;
        BusTarget target;
        Layout from, expected;
    };
    // In each row the number of buses stays the same and only their sets change. The preferred
    // step caps the DAW's count at stereo (6 channels ask for st), asks for st when the DAW has no
    // output, and turns the input off when it has none. It also turns off inputs after the first
    // but leaves later outputs alone, which is why the second output survives in the side input
    // row.
    const Case cases[] = {
        { "a side input and a second output", Step::mainOnly, effect (2, 2), layout ({ st, st }, { st, st }), layout ({ st, off }, { st, off }) },
        { "three buses each way", Step::mainOnly, effect (2, 2), layout ({ Set::create5point1(), st, mono }, { st, st, mono }), layout ({ Set::create5point1(), off, off }, { st, off, off }) },
        { "main buses only already", Step::mainOnly, effect (1, 1), layout ({}, { mono }), layout ({}, { mono }) },

        { "stereo track", Step::preferred, effect (2, 2), layout ({ mono }, { mono }), layout ({ st }, { st }) },
        { "mono input, stereo output", Step::preferred, effect (1, 2), layout ({ st }, { st }), layout ({ mono }, { st }) },
        { "mono track", Step::preferred, effect (1, 1), layout ({ st, off }, { st, off }), layout ({ mono, off }, { mono, off }) },
        { "more than stereo from the DAW", Step::preferred, effect (6, 6), layout ({ mono }, { mono }), layout ({ st }, { st }) },
        { "no DAW input", Step::preferred, effect (0, 2), layout ({ st }, { st }), layout ({ off }, { st }) },
        { "no DAW output", Step::preferred, effect (2, 0), layout ({ mono }, { mono }), layout ({ st }, { st }) },
        { "an instrument's plug-in hears no input", Step::preferred, instrument (2), layout ({ st }, { st }), layout ({ off }, { st }) },
        { "an instrument's plug-in, whatever the DAW's input", Step::preferred, BusTarget { 2, 1, false }, layout ({ st, st }, { st }), layout ({ off, off }, { mono }) },
        { "a side input kept enabled is asked off again; a second output is left", Step::preferred, effect (2, 2), layout ({ st, st }, { st, st }), layout ({ st, off }, { st, st }) },
        { "no buses", Step::preferred, effect (2, 2), layout ({}, {}), layout ({}, {}) },

        { "mono refused", Step::stereo, effect (1, 1), layout ({ mono, off }, { mono, off }), layout ({ st, off }, { st, off }) },
        { "a side input stays", Step::stereo, effect (1, 1), layout ({ mono, st }, { mono }), layout ({ st, st }, { st }) },
        { "an instrument keeps the plug-in's input", Step::stereo, instrument (1), layout ({ mono }, { mono }), layout ({ mono }, { st }) },
        { "no inputs", Step::stereo, effect (1, 1), layout ({}, { mono }), layout ({}, { st }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Only the last two steps look at the target; mainBusesOnly depends on the starting layout
        // alone.
        const auto got = c.step == Step::mainOnly    ? mainBusesOnly (c.from)
                         : c.step == Step::preferred ? preferredLayout (c.from, c.target)
                                                     : stereoLayout (c.from, c.target);
        EXPECT_EQ (got, c.expected) << describe (got) << " instead of " << describe (c.expected);
    }
}

TEST (BusFitting, WhatAFussyPluginEndsUpWith)
{
    struct Case
    {
        const char* what;
        BusTarget target;
        Layout initial;
        std::vector<Layout> accepted;
        Layout expected;
    };
    // In the last row the side input cannot be turned off, and the preferred layout for one DAW
    // input is { mono, off }, which is refused too. The plug-in therefore stays at { st, st },
    // although it would take { mono, st }.
    const Case cases[] = {
        { "takes the DAW's layout", effect (1, 2), layout ({ st, st }, { st }), { layout ({ st, st }, { st }), layout ({ st, off }, { st }), layout ({ mono, off }, { st }) }, layout ({ mono, off }, { st }) },
        { "runs only in stereo", effect (1, 1), layout ({ st, st }, { st, st }), { layout ({ st, st }, { st, st }), layout ({ st, off }, { st, off }) }, layout ({ st, off }, { st, off }) },
        { "runs only as it came", effect (1, 1), layout ({ st }, { st }), { layout ({ st }, { st }) }, layout ({ st }, { st }) },
        { "an instrument's plug-in that needs its input", instrument (2), layout ({ st }, { st }), { layout ({ st }, { st }) }, layout ({ st }, { st }) },
        { "an instrument's plug-in without input", instrument (1), layout ({ st }, { st }), { layout ({ st }, { st }), layout ({ off }, { st }), layout ({ off }, { mono }) }, layout ({ off }, { mono }) },
        { "keeps its side input", effect (1, 2), layout ({ st, st }, { st }), { layout ({ st, st }, { st }), layout ({ mono, st }, { st }) }, layout ({ st, st }, { st }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new plug-in for each row, since fitting changes the layout it holds.
        Fussy p (c.initial, c.accepted);
        // Had the plug-in not started on the row's layout, the result below would say nothing
        // about fitBuses.
        ASSERT_EQ (p.getBusesLayout(), c.initial);
        fitBuses (p, c.target);
        EXPECT_EQ (p.getBusesLayout(), c.expected) << describe (p.getBusesLayout()) << " instead of " << describe (c.expected);
    }
}
} // namespace brellin::test
