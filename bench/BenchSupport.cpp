/*
 * Runs the registered benchmarks and turns their figures into comparison tables. runBenchmarks()
 * hands Google Benchmark a reporter that still prints to the console, but also splits each run's
 * name into side and case and adds its figure to one RatioTable per metric. The tables are printed
 * once all runs are over, since ratios need both sides. TempHome is independent of this: it
 * redirects HOME for as long as the object lives.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace brellin::bench
{
namespace
{
/** "direct/stereo/64" -> { "direct", "stereo/64" }; a name without a slash is a side of its own. */
std::pair<std::string, std::string> splitName (const std::string& name)
{
    // Only the first slash splits, so "hosted/mono-stereo/64" gives side "hosted" and case
    // "mono-stereo/64", and block sizes stay separate rows.
    const auto slash = name.find ('/');

    if (slash == std::string::npos)
        return { name, "" };

    return { name.substr (0, slash), name.substr (slash + 1) };
}

/** The console output as usual, and every run's figures kept for the tables. */
class CollectingReporter final : public benchmark::ConsoleReporter
{
public:
    explicit CollectingReporter (const std::vector<Metric>& m)
    {
        for (const auto& metric : m)
            tables.push_back ({ metric, RatioTable (metric.title) });
    }

    void ReportRuns (const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            // With repetitions, the median stands for the case; single runs stand for themselves.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;

            // The name without the "/real_time" or "/threads:N" parts that Google Benchmark appends.
            auto name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            auto [side, caseName] = splitName (name);

            for (auto& [metric, table] : tables)
            {
                // A failed run never gets here, so its cell stays empty and prints as a dash.
                double value = 0.0;

                if (metric.counter.empty())
                {
                    value = metric.realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
                }
                else
                {
                    const auto it = run.counters.find (metric.counter);

                    // A benchmark without this counter adds nothing to this table but can still
                    // appear in the others.
                    if (it == run.counters.end())
                        continue;

                    value = it->second.value;
                }

                table.add (side, caseName, value * metric.scale);
            }
        }
    }

    void printTables() const
    {
        for (const auto& entry : tables)
            entry.second.print (2);
    }

private:
    std::vector<std::pair<Metric, RatioTable>> tables;
};
} // namespace

Metric timePerIteration (const std::string& title, bool realTime)
{
    return { title, {}, 1.0, realTime };
}

int runBenchmarks (int argc, char** argv, const std::vector<Metric>& metrics)
{
    benchmark::Initialize (&argc, argv);

    // Initialize() has removed the flags it knows from argv, so whatever is left is an error and
    // nothing runs.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    CollectingReporter reporter (metrics);
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printTables();
    benchmark::Shutdown();
    return 0;
}

//==============================================================================
RatioTable::RatioTable (std::string t) : title (std::move (t)) {}

// Keeps one entry per side and case, in order of first arrival; print() takes its column and row
// order from that.
void RatioTable::add (const std::string& side, const std::string& caseName, double value)
{
    for (auto& e : entries)
    {
        if (e.side == side && e.caseName == caseName)
        {
            e.value = value; // a later figure for the same case (a median) replaces it
            return;
        }
    }

    entries.push_back ({ side, caseName, value });
}

void RatioTable::print (int decimals) const
{
    if (entries.empty())
        return;

    // Order of first appearance matters: sides[0], the side of the first figure added, is the
    // reference for every ratio.
    std::vector<std::string> sides, cases;

    for (const auto& e : entries)
    {
        if (std::find (sides.begin(), sides.end(), e.side) == sides.end())
            sides.push_back (e.side);

        if (std::find (cases.begin(), cases.end(), e.caseName) == cases.end())
            cases.push_back (e.caseName);
    }

    // Null means that this side has no figure for the case. The pointer goes into entries, which
    // print() leaves unchanged.
    const auto find = [this] (const std::string& side, const std::string& caseName) -> const double* {
        for (const auto& e : entries)
            if (e.side == side && e.caseName == caseName)
                return &e.value;

        return nullptr;
    };

    // Starts at the length of the heading "case", so short case names can't push the columns out
    // of line.
    std::size_t caseWidth = 4;

    for (const auto& c : cases)
        caseWidth = std::max (caseWidth, c.size());

    std::printf ("\n%s\n%-*s", title.c_str(), (int) caseWidth, "case");

    for (const auto& s : sides)
        std::printf ("  %14s", s.c_str());

    // Starts at 1 because the reference needs no ratio to itself; with a single side there are no
    // ratio columns.
    for (std::size_t i = 1; i < sides.size(); ++i)
        std::printf ("  %14s", (sides[i] + "/" + sides[0]).c_str());

    std::printf ("\n");

    for (const auto& c : cases)
    {
        std::printf ("%-*s", (int) caseWidth, c.c_str());

        for (const auto& s : sides)
        {
            if (const auto* v = find (s, c))
                std::printf ("  %14.*f", decimals, *v);
            else
                std::printf ("  %14s", "-");
        }

        const auto* reference = find (sides[0], c);

        for (std::size_t i = 1; i < sides.size(); ++i)
        {
            const auto* v = find (sides[i], c);

            // With direct at 200 and hosted at 250, the "hosted/direct" column shows 1.250. A
            // missing figure or a zero reference gives a dash instead of a division.
            if (reference != nullptr && v != nullptr && *reference != 0.0)
                std::printf ("  %14.3f", *v / *reference);
            else
                std::printf ("  %14s", "-");
        }

        std::printf ("\n");
    }

    std::fflush (stdout);
}

//==============================================================================
TempHome::TempHome()
{
    const auto base = std::filesystem::temp_directory_path() / "brellin-bench-home-XXXXXX";
    auto pattern = base.string();

    // mkdtemp() writes the chosen name over the X's in pattern. If it fails, path stays empty and
    // HOME keeps its value.
    if (mkdtemp (pattern.data()) != nullptr)
    {
        path = pattern;
        setenv ("HOME", path.c_str(), 1);
    }
}

TempHome::~TempHome()
{
    // An empty path means no folder was created, so there is nothing to delete. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    if (! path.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }
}
} // namespace brellin::bench
