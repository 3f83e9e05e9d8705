// What the main editor's tests share: a processor and its editor in a fresh HOME, hosted plug-ins
// whose editors have a chosen size and log when they and their plug-ins go, the real Tri Gain
// bundle, renders into the build tree, and the check for an X display.
#pragma once

#include "EditorPaths.h"
#include "editor/HostEditor.h"
#include "plugin/HostProcessor.h"
#include "support/TestSeam.h"
#include "support/TestSupport.h"

#include <TestPlugins.h>
#include <gtest/gtest.h>

#include <memory>

namespace brellin::test
{
inline bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

#define BRELLIN_SKIP_WITHOUT_DISPLAY()                                                              \
    if (! brellin::test::haveDisplay())                                                             \
    {                                                                                               \
        if (juce::SystemStats::getEnvironmentVariable ("BRELLIN_REQUIRE_DISPLAY", {}).isNotEmpty()) \
            FAIL() << "no X display";                                                               \
        GTEST_SKIP() << "needs an X display (ctest runs it under xvfb-run)";                        \
    }

/** What happened to hosted plug-ins and their editors, in order ("editor X gone", "plugin X gone"). */
struct EventLog
{
    juce::StringArray events;
};

/** How a hosted test plug-in presents itself. */
struct EditorSpec
{
    int width = 320;
    int height = 200;
    bool hasEditor = true;
    bool editorIsNull = false; // claims an editor but fails to create one
};

/** A hosted plug-in's own editor of a fixed size; logs its deletion. */
class SizedEditor final : public juce::AudioProcessorEditor
{
public:
    SizedEditor (juce::AudioProcessor& p, juce::String pluginName, int w, int h, std::shared_ptr<EventLog> eventLog)
        : juce::AudioProcessorEditor (p), name (std::move (pluginName)), log (std::move (eventLog))
    {
        setSize (w, h);
    }

    ~SizedEditor() override { log->events.add ("editor " + name + " gone"); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF2E6B8Au)); }

private:
    juce::String name;
    std::shared_ptr<EventLog> log;
};

/** A Tri Gain with the editor its EditorSpec describes; logs its deletion. */
class EditorPlugin final : public TriGain
{
public:
    EditorPlugin (juce::String pluginName, EditorSpec s, std::shared_ptr<EventLog> eventLog)
        : spec (s), log (std::move (eventLog))
    {
        name = std::move (pluginName);
    }

    ~EditorPlugin() override { log->events.add ("plugin " + name + " gone"); }

    bool hasEditor() const override { return spec.hasEditor; }
    juce::AudioProcessorEditor* createEditor() override
    {
        if (! spec.hasEditor || spec.editorIsNull)
            return nullptr;
        return new SizedEditor (*this, name, spec.width, spec.height, log);
    }

private:
    EditorSpec spec;
    std::shared_ptr<EventLog> log;
};

/** A stand-in Audio Unit hosting an EditorPlugin; every call registers a component of its own. */
inline juce::PluginDescription editorPluginDesc (const juce::String& name, EditorSpec spec, std::shared_ptr<EventLog> log)
{
    static int next = 0;
    const auto n = next++ % 1000;
    const char subtype[5] = { 'E', (char) ('0' + n / 100), (char) ('0' + n / 10 % 10), (char) ('0' + n % 10), 0 };
    return registerStandInAudioUnit (name, subtype, variant::isInstrument, [name, spec, log] {
        return std::make_unique<EditorPlugin> (name, spec, log);
    });
}

/** The real Tri Gain VST3 bundle, read once. */
inline juce::PluginDescription triGainVst3()
{
    static const auto desc = describeVst3 (fixtureBundle ("fixture_trigain"));
    return desc;
}

/** A processor and the editor it creates, in a fresh HOME. */
struct EditorRig
{
    EditorRig() { open(); }
    ~EditorRig() { editor.reset(); }

    /** Creates the editor as the DAW does, and puts it in the DAW's window (on the display when
        there is one). */
    void open()
    {
        editor.reset (dynamic_cast<HostEditor*> (proc.createEditorIfNeeded()));
        EXPECT_NE (editor, nullptr);

        if (editor != nullptr)
            HostEditorTestSeam::assumeOnScreen (*editor);
    }

    HostEditor& ed() { return *editor; }

    /** Pumps until a load has finished and the editor has caught up with it. */
    bool settle (int timeoutMs = 10000)
    {
        return pumpUntil ([this] {
            return ! proc.isLoading()
                   && (proc.hostedInstance() == nullptr ? editor->browser != nullptr
                                                        : editor->browser != nullptr || editor->hostedEditor != nullptr
                                                              || editor->pluginWindow != nullptr);
        },
                          timeoutMs);
    }

    /** Loads desc as the user does, through the browser (opened first when closed), and waits for it. */
    bool load (const juce::PluginDescription& desc)
    {
        editor->showBrowser (true);
        editor->browser->onChoose (desc);
        return pumpUntil ([this] { return editor->browser == nullptr; }, 2000) && settle() && proc.hostedInstance() != nullptr;
    }

    ScopedTempHome home;
    HostProcessor proc { HostEditor::factory() };
    std::unique_ptr<HostEditor> editor;
};

/** Writes a snapshot of c to renders/<name>.png in the build tree; returns the image. */
inline juce::Image renderToFile (juce::Component& c, const juce::String& name)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    const auto file = juce::File (paths::rendersDir).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

inline juce::String variantTag()
{
    return variant::isInstrument ? "instrument" : "fx";
}

inline const juce::String arrow = juce::String::fromUTF8 ("   \xe2\x96\xbe");
} // namespace brellin::test
