// brellin-host: loads a VST3 bundle as a DAW would and prints what it saw.
#include "Vst3Host.h"

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: brellin-host <bundle.vst3>\n");
        return 2;
    }

    juce::String error;
    auto p = brellin::host::loadBundle (juce::File (juce::String (argv[1])), 48000.0, 512, error);

    if (p == nullptr)
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }

    std::printf ("name: %s\n", p->getName().toRawUTF8());
    return 0;
}
