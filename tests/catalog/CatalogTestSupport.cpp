#include "catalog/CatalogTestSupport.h"

#include <cstdlib>

namespace brellin::test
{
juce::File catalogFile()
{
    return HostCatalog::dataDir().getChildFile (HostCatalog::catalogFileName);
}

juce::File scanMarkerFile()
{
    return HostCatalog::dataDir().getChildFile (HostCatalog::scanMarkerFileName);
}

juce::File installBundle (const juce::File& bundle, const juce::File& folder, const juce::String& name)
{
    const auto copy = folder.getChildFile (name + ".vst3");
    folder.createDirectory();

    if (! bundle.isDirectory() || ! bundle.copyDirectoryTo (copy))
    {
        ADD_FAILURE() << "cannot copy " << bundle.getFullPathName() << " to " << copy.getFullPathName();
        return copy;
    }

    // The host finds the module as Contents/<arch>-linux/<bundle name>.so.
    for (const auto& arch : copy.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false))
        for (const auto& module : arch.findChildFiles (juce::File::findFiles, false, "*.so"))
            module.moveFileTo (arch.getChildFile (name + ".so"));

    return copy;
}

juce::PluginDescription vst3Description (const juce::String& name, const juce::String& manufacturer,
                                         bool instrument, const juce::String& file)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.manufacturerName = manufacturer;
    d.pluginFormatName = "VST3";
    d.category = instrument ? "Instrument" : "Fx";
    d.version = "1.0.0";
    d.fileOrIdentifier = file;
    d.uniqueId = d.deprecatedUid = file.hashCode();
    d.isInstrument = instrument;
    d.numInputChannels = instrument ? 0 : 2;
    d.numOutputChannels = 2;
    return d;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* n, const juce::String& value)
    : name (n)
{
    setenv (name, value.toRawUTF8(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    unsetenv (name);
}

juce::StringArray linesOf (const juce::File& file)
{
    juce::StringArray lines;

    if (file.existsAsFile())
        lines.addLines (file.loadFileAsString());

    lines.removeEmptyStrings();
    return lines;
}
} // namespace brellin::test
