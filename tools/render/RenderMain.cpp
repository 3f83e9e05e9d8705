// brellin-render: renders an audio file through an installed Brellin bundle with a ".brellin"
// preset, or with a plug-in to host, and prints what it loaded and the levels it measured.
//
//   brellin-render --bundle ~/.vst3/Brellin.vst3 --preset Lead.brellin in.wav out.wav
//   brellin-render --bundle ~/.vst3/Brellin.vst3 --host /usr/lib/vst3/ZamComp.vst3 --tone 2 out.wav
#include "Render.h"

#include <cstdio>

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args.contains ("--help") || args.contains ("-h"))
    {
        std::printf ("%s\n", brellin::render::usage().toRawUTF8());
        return args.isEmpty() ? 2 : 0;
    }

    brellin::render::Options options;

    if (const auto error = brellin::render::parseArguments (args, options))
    {
        std::fprintf (stderr, "brellin-render: %s\n\n%s\n", error->toRawUTF8(), brellin::render::usage().toRawUTF8());
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    return brellin::render::run (options);
}
