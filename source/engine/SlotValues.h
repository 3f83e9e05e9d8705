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
} // namespace brellin
