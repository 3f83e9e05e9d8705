#include "guest/GuestEditorHost.h"

#include "engine/GuestProtocol.h"

namespace brellin::guest
{
std::unique_ptr<EditorHost> EditorHost::open (juce::AudioProcessor& plugin)
{
    if (! plugin.hasEditor())
        return nullptr;

    auto* created = plugin.createEditorIfNeeded();

    if (created == nullptr)
        return nullptr;

    std::unique_ptr<EditorHost> host (new EditorHost (created));
    host->window = platform::EmbeddableWindow::create (*host);

    if (host->window == nullptr)
        return nullptr;

    return host;
}

EditorHost::EditorHost (juce::AudioProcessorEditor* e) : editor (e)
{
    setOpaque (true);
    addAndMakeVisible (*editor);
    editor->setTopLeftPosition (0, 0);
    setSize (juce::jmax (1, editor->getWidth()), juce::jmax (1, editor->getHeight()));
}

EditorHost::~EditorHost()
{
    // Off the window first: a plug-in's view is detached from it before the editor goes.
    window.reset();
    removeChildComponent (editor.get());
    editor.reset();
}

juce::ValueTree EditorHost::describe() const
{
    juce::ValueTree answer (ids::answer);
    answer.setProperty (ids::ok, true, nullptr);
    answer.setProperty (ids::window, (juce::int64) window->id(), nullptr);
    answer.setProperty (ids::width, getWidth(), nullptr);
    answer.setProperty (ids::height, getHeight(), nullptr);
    answer.setProperty (ids::resizable, editor->isResizable(), nullptr);

    if (const auto* limits = editor->getConstrainer())
        answer.setProperty (ids::limits,
                            juce::Array<juce::var> { limits->getMinimumWidth(), limits->getMinimumHeight(),
                                                     limits->getMaximumWidth(), limits->getMaximumHeight() },
                            nullptr);

    return answer;
}

void EditorHost::askSize (int width, int height)
{
    // As a window showing the editor in the instance's process gives it its size: JUCE's editor
    // of a VST3 plug-in says it is not resizable, yet takes a size within the plug-in's limits
    // when the plug-in's view can resize (it asks the view), and keeps the view's otherwise.
    if (width != editor->getWidth() || height != editor->getHeight())
    {
        const juce::Rectangle<int> wanted (0, 0, juce::jmax (1, width), juce::jmax (1, height));

        if (auto* limits = editor->getConstrainer(); limits != nullptr && editor->isResizable())
            limits->setBoundsForComponent (editor.get(), wanted, false, false, true, true);
        else
            editor->setBounds (wanted);
    }

    // The instance may have given the window a size the editor did not take: it gets the
    // editor's back, and the instance follows it.
    if (window != nullptr)
        window->setSize (getWidth(), getHeight());
}

void EditorHost::childBoundsChanged (juce::Component* child)
{
    if (child == editor.get() && (editor->getWidth() != getWidth() || editor->getHeight() != getHeight()))
        setSize (juce::jmax (1, editor->getWidth()), juce::jmax (1, editor->getHeight()));
}

void EditorHost::resized()
{
    if (window != nullptr)
        window->setSize (getWidth(), getHeight());
}
} // namespace brellin::guest
