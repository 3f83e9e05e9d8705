// The tests' way in to a catalog's list, beyond its public interface: to seed it as an earlier
// session or a scan would have left it, and to read all of it (blacklist included). The list
// locks itself; no lock of the catalog's is taken here.
#pragma once

#include "catalog/HostCatalog.h"

namespace brellin
{
struct CatalogTestSeam
{
    static juce::KnownPluginList& list (HostCatalog& catalog) { return catalog.list; }
    static const juce::KnownPluginList& list (const HostCatalog& catalog) { return catalog.list; }
};

namespace test
{
inline juce::KnownPluginList& listOf (HostCatalog& catalog)
{
    return CatalogTestSeam::list (catalog);
}

inline const juce::KnownPluginList& listOf (const HostCatalog& catalog)
{
    return CatalogTestSeam::list (catalog);
}
} // namespace test
} // namespace brellin
