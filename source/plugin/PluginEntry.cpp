// The bundle's entry point: the one place that sees both the processor and its editor.
#include "editor/HostEditor.h"
#include "plugin/HostProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new brellin::HostProcessor (brellin::HostEditor::factory());
}
