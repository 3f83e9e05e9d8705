// What every benchmark program shares: a temporary HOME, the JUCE runtime, and a run of Google
// Benchmark that ends with its figures side by side. A benchmark named "<side>/<case>" is one
// side of a comparison ("direct/stereo/64" against "hosted/stereo/64"); after the usual output
// the run prints, per case, each side's figure and its ratio to the first side.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace brellin::bench
{
/** One figure to compare: the time per iteration (counter empty) or a user counter. */
struct Metric
{
    std::string title;     // the table's heading, with its unit
    std::string counter;   // empty: the time per iteration, in the benchmark's own time unit
    double scale = 1.0;    // the figure is multiplied by this before it is printed
    bool realTime = false; // the time per iteration: wall-clock instead of CPU time
};

/** The time per iteration (CPU time, or wall-clock time), in the benchmark's own time unit. */
Metric timePerIteration (const std::string& title, bool realTime = false);

/** Initialises Google Benchmark from the command line, runs the selected benchmarks and prints
    one comparison table per metric. Call with the JUCE runtime up and HOME pointed somewhere
    disposable (TempHome). Returns the process's exit code. */
int runBenchmarks (int argc, char** argv, const std::vector<Metric>& metrics);

/** A comparison table: rows of cases, a column per side, ratios to the first side. */
class RatioTable
{
public:
    explicit RatioTable (std::string title);
    void add (const std::string& side, const std::string& caseName, double value);
    /** Prints the table to stdout; prints nothing when it holds no figure. */
    void print (int decimals = 1) const;

private:
    struct Entry
    {
        std::string side, caseName;
        double value;
    };

    std::string title;
    std::vector<Entry> entries;
};

/** Points HOME at a fresh temporary folder for the program's life (the catalog and the hosted
    plug-ins write under it) and removes it at the end. Construct it before the JUCE runtime. */
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome (const TempHome&) = delete;
    TempHome& operator= (const TempHome&) = delete;

private:
    std::string path;
};
} // namespace brellin::bench
