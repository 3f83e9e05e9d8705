// The build variant: Brellin FX (effect) or Brellin Instrument, chosen by BRELLIN_INSTRUMENT at
// compile time. Every difference between the two builds branches on these constants.
#pragma once

#ifndef BRELLIN_INSTRUMENT
    #error "BRELLIN_INSTRUMENT must be defined to 0 (effect) or 1 (instrument)"
#endif

namespace brellin::variant
{
#if BRELLIN_INSTRUMENT
inline constexpr bool isInstrument = true;
inline constexpr const char* pluginName = "Brellin Instrument";
inline constexpr const char* presetSubfolder = "Strumenti";
inline constexpr const char* kindWord = " strumenti";
#else
inline constexpr bool isInstrument = false;
inline constexpr const char* pluginName = "Brellin FX";
inline constexpr const char* presetSubfolder = "Effetti";
inline constexpr const char* kindWord = " effetti";
#endif

/** Total input channels before the first prepareToPlay. */
inline constexpr int initialInputChannels = isInstrument ? 0 : 2;
} // namespace brellin::variant
