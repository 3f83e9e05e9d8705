// What a Brellin instance and its guest process (brellin-guest) say to each other.
//
//   brellin-guest --serve
//
// started with descriptor 3 the shared Block below and descriptor 4 one end of a SOCK_SEQPACKET
// socket pair: the control channel. Audio, MIDI, the DAW's values and points and the transport of
// each block travel in the Block, handed over with its two signal words (platform/BlockSignal);
// the rest travels on the control channel as messages: a Header, then for calls and replies a
// juce::ValueTree in its binary form (split over several messages, each but the last marked
// more), and for the guest's events a fixed struct.
#pragma once

#include "engine/SlotValues.h"
#include "platform/BlockSignal.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace brellin::guest
{
inline constexpr const char* programName = "brellin-guest";
inline constexpr const char* serveOption = "--serve";

inline constexpr int maxChannels = 32;
/** A longer block is run in parts of this length. */
inline constexpr int maxBlockSamples = 8192;
inline constexpr int maxMidiEvents = 4096;
inline constexpr int maxMidiBytes = 65536;
/** The most payload one control message carries. */
inline constexpr int maxChunkBytes = 32768;
/** A guest that misses every block for this long, or leaves a call unanswered for this long (or
    for the call's own time limit, when that is longer), is hung, and is killed. */
inline constexpr int hangMs = 2000;
/** What a guest may take over the calls a plug-in may rightly spend long on, its message thread
    busy all the while (a sampler reading its samples as its settings come back, a convolution
    preparing its impulse responses) before it is taken for hung: loading, preparing, and giving
    or taking its settings. A caller still waits only for the call's own time limit. */
inline constexpr int slowCallHangMs = 30000;

struct Transport
{
    enum Has : std::uint32_t
    {
        timeInSamples = 1 << 0,
        timeInSeconds = 1 << 1,
        bpm = 1 << 2,
        timeSignature = 1 << 3,
        loopPoints = 1 << 4,
        barCount = 1 << 5,
        lastBarStart = 1 << 6,
        frameRate = 1 << 7,
        ppqPosition = 1 << 8,
        editOriginTime = 1 << 9,
        hostTimeNs = 1 << 10
    };

    std::uint32_t has = 0;
    std::int32_t playing = 0, recording = 0, looping = 0;
    std::int64_t samples = 0, bars = 0;
    std::uint64_t hostNs = 0;
    double seconds = 0, beatsPerMinute = 0, loopStart = 0, loopEnd = 0, lastBarStartPpq = 0, ppq = 0, editOrigin = 0;
    std::int32_t numerator = 4, denominator = 4;
    std::int32_t frameBase = 0, frameDrop = 0, framePullDown = 0;
};

struct MidiEvent
{
    std::int32_t offset;
    std::int32_t size;
    std::int32_t start; // into Block::midiBytes
};

struct BlockValue
{
    std::int32_t index;
    float value;
};

/** How the guest spent one block, for the benchmarks: times on the monotonic clock both
    processes share (platform::monotonicNs). */
struct BlockTiming
{
    std::uint32_t block = 0; // the block's number (Block::posted), 0 while not yet answered
    std::int64_t postedNs = 0;   // handed over by the host
    std::int64_t wokeNs = 0;     // seen by the guest's serving thread
    std::int64_t answeredNs = 0; // answered
    std::int64_t runCpuNs = 0;   // the serving thread's CPU time running it
    std::int64_t waitCpuNs = 0;  // the serving thread's CPU time waiting for it (its spin)
};

inline constexpr int timingsKept = 16;

/** The shared memory of one instance. The host writes the block and advances posted; the guest
    runs it, writes its answer over it (audio in place, its MIDI output over the input's) and sets
    done to the same number. */
struct Block
{
    platform::SignalWord posted;
    platform::SignalWord done;
    /** Set by the host for the guest's serving thread to end. */
    std::atomic<std::uint32_t> stop { 0 };
    /** The DAW's audio thread's scheduling, for the serving thread to take. */
    std::atomic<std::int32_t> schedulingPolicy { 0 };
    std::atomic<std::int32_t> schedulingPriority { 0 };

    std::int32_t numSamples = 0;
    std::int32_t numChannels = 0;
    std::int32_t numIns = 0;
    std::int32_t numOuts = 0;
    std::int32_t nonRealtime = 0;
    std::int32_t hasTransport = 0;
    Transport transport;
    /** When the host handed this block over, and when it expects to hand the next one over (0:
        not known, as offline), on platform::monotonicNs's clock: the serving thread wakes a
        little before then and spins, so that the block needs no wake-up. */
    std::int64_t postedNs = 0;
    std::int64_t nextPostNs = 0;

    std::int32_t numValues = 0;
    BlockValue values[SlotCount];
    std::int32_t numPoints = 0;
    SlotPoint points[maxSlotPointsPerBlock];

    std::int32_t numMidi = 0;
    std::int32_t midiBytesUsed = 0;
    MidiEvent midi[maxMidiEvents];
    std::uint8_t midiBytes[maxMidiBytes];

    // The guest's answer.
    std::int32_t processed = 0; // 0: the guest had nothing to run it through (the host's fallback applies)
    std::int32_t midiChanged = 0;
    std::int64_t serveCpuNs = 0; // the serving thread's CPU time for the block
    BlockTiming timings[timingsKept]; // by block number, timingsKept apart

    alignas (64) float audio[maxChannels][maxBlockSamples];
};

/** What the control channel carries. */
enum class Kind : std::uint32_t
{
    // Calls, host to guest; each is answered by a reply with its id.
    load = 1,            // desc, state, rate, block, instrument -> ok, outcome and error, the instance (Instance)
    prepare = 2,         // rate, block, layout -> latency, tail, values
    release = 3,         //
    setNonRealtime = 4,  // on
    getState = 5,        // values -> state
    setState = 6,        // state -> values, latency, tail
    text = 7,            // index, value, length -> text
    valueForText = 8,    // index, text -> value
    layoutSupported = 9, // layout -> ok
    setValues = 10,      // values (no reply)
    tail = 11,           // -> latency, tail
    openEditor = 12,     // -> ok, window, width, height, resizable, limits (the editor's window, unmapped, to embed)
    closeEditor = 13,    // (no reply)
    editorSize = 14,     // width, height (no reply): the host's size for the editor, which may keep its own

    // From the guest.
    reply = 100,
    parameterChanged = 101, // ValueEvent
    gestureChanged = 102,   // GestureEvent
    processorChanged = 103  // ProcessorEvent
};

struct Header
{
    Kind kind;
    std::uint32_t id;
    std::uint32_t more;
    std::uint32_t reserved;
};

struct ValueEvent
{
    std::int32_t index;
    float value;
};

struct GestureEvent
{
    std::int32_t index;
    std::int32_t starting;
};

struct ProcessorEvent
{
    std::int32_t latencySamples;
    std::int32_t reserved;
    double tailSeconds;
};

// Property and child names of the calls' and replies' trees.
namespace ids
{
inline const juce::Identifier call { "CALL" }, answer { "REPLY" }, desc { "desc" }, state { "state" }, rate { "rate" },
    block { "block" }, instrument { "instrument" }, ok { "ok" }, error { "error" }, outcome { "outcome" }, latency { "latency" }, tail { "tail" },
    values { "values" }, index { "index" }, value { "value" }, length { "length" }, text { "text" }, on { "on" },
    layout { "layout" }, buses { "BUSES" }, bus { "BUS" }, input { "input" }, name { "name" }, defaultLayout { "default" },
    current { "current" }, params { "PARAMS" }, param { "PARAM" }, id { "id" }, label { "label" }, defaultValue { "defaultValue" },
    steps { "steps" }, discrete { "discrete" }, boolean { "boolean" }, automatable { "automatable" }, meta { "meta" },
    inverted { "inverted" }, category { "category" }, texts { "texts" }, acceptsMidi { "acceptsMidi" },
    producesMidi { "producesMidi" }, midiEffect { "midiEffect" }, hasEditor { "hasEditor" }, window { "window" },
    width { "width" }, height { "height" }, resizable { "resizable" }, limits { "limits" };
} // namespace ids

/** A bus layout as a list of buses, each a list of channel types (empty: disabled). */
juce::var layoutToVar (const juce::AudioProcessor::BusesLayout&);
juce::AudioProcessor::BusesLayout layoutFromVar (const juce::var&);
juce::var channelSetToVar (const juce::AudioChannelSet&);
juce::AudioChannelSet channelSetFromVar (const juce::var&);
/** Slot values as a binary var (index, value pairs), and back. */
juce::var valuesToVar (const BlockValue* values, int count);
int valuesFromVar (const juce::var&, BlockValue* values, int capacity);

/** Copies a position into a Transport, and back. */
void writeTransport (const juce::AudioPlayHead::PositionInfo&, Transport&) noexcept;
juce::AudioPlayHead::PositionInfo readTransport (const Transport&) noexcept;
} // namespace brellin::guest
