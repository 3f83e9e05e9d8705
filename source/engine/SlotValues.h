// The fixed bank of proxy parameters, in numbers.
#pragma once

#include <array>

namespace brellin
{
/** Number of proxy parameters; bounds every loop over a hosted plug-in's parameters. */
inline constexpr int SlotCount = 128;

/** Two slot values closer than this are the same value: a report or a DAW change that differs
    by less from what the other side already has is an echo. */
inline constexpr float slotTolerance = 1.0e-6f;

/** The 128 slots' values, in slot order. */
using SlotValues = std::array<float, SlotCount>;

/** A point of the DAW's automation of a slot: its value from this sample of the block on. */
struct SlotPoint
{
    int slot;
    int offset;
    float value;
};

/** The most automation points one block carries to the hosted plug-in, all slots together. */
inline constexpr int maxSlotPointsPerBlock = 4096;

/** The points of a block that reach the hosted plug-in: one run of points per slot at most, each
    in the DAW's order (of offset, as the SDK asks); before holds each slot's value from before
    its run; binding is the SlotTarget's binding they were collected for. */
struct SlotPoints
{
    const SlotPoint* points = nullptr;
    int count = 0;
    const SlotValues* before = nullptr;
    unsigned int binding = 0;
};
} // namespace brellin
