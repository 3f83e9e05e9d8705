// What a process's catalogs share about the LV2 description: the last complete one, and the
// program that makes it where a test chose one.
#include "catalog/LV2Enumeration.h"

#include <mutex>
#include <utility>

namespace brellin::lv2
{
namespace
{
// An absent value means nothing is remembered yet; an empty vector is a complete description that
// found no plug-ins.
struct LastDescription
{
    std::mutex lock;
    std::optional<std::vector<juce::PluginDescription>> plugins;
};

LastDescription& lastInProcess()
{
    // Built on first use, which C++ makes safe when several threads arrive together.
    static LastDescription description;
    return description;
}

struct ChosenDescriber
{
    std::mutex lock;
    std::optional<Describer> program;
};

ChosenDescriber& chosenForNewCatalogs()
{
    static ChosenDescriber describer;
    return describer;
}
} // namespace

// Returns a copy made under the lock, so a later remember() or forget() cannot alter what the
// caller holds.
std::optional<std::vector<juce::PluginDescription>> SharedDescription::last()
{
    const std::lock_guard<std::mutex> lock (lastInProcess().lock);
    return lastInProcess().plugins;
}

void SharedDescription::remember (std::vector<juce::PluginDescription> plugins)
{
    const std::lock_guard<std::mutex> lock (lastInProcess().lock);
    lastInProcess().plugins = std::move (plugins);
}

void SharedDescription::forget()
{
    const std::lock_guard<std::mutex> lock (lastInProcess().lock);
    lastInProcess().plugins.reset();
}

std::optional<Describer> SharedDescription::describerForNewCatalogs()
{
    const std::lock_guard<std::mutex> lock (chosenForNewCatalogs().lock);
    return chosenForNewCatalogs().program;
}

// Passing nothing clears the choice. Catalogs that already took a describer keep their own copy,
// since describerForNewCatalogs() returns by value.
void SharedDescription::describeWithForNewCatalogs (std::optional<Describer> program)
{
    const std::lock_guard<std::mutex> lock (chosenForNewCatalogs().lock);
    chosenForNewCatalogs().program = std::move (program);
}
} // namespace brellin::lv2
