#include "engine/GuestEditor.h"

namespace brellin
{
namespace ids = guest::ids;

juce::AudioProcessorEditor* GuestPlugin::createEditor()
{
    return GuestEditor::open (*this).release();
}

std::unique_ptr<GuestEditor> GuestEditor::open (GuestPlugin& plugin)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! plugin.guestHasEditor || plugin.link->hasEnded())
        return nullptr;

    const auto reply = plugin.link->call (guest::Kind::openEditor, juce::ValueTree (ids::call), openTimeoutMs);

    if (! reply || ! (bool) (*reply)[ids::ok])
        return nullptr;

    auto embedded = platform::EmbeddedWindow::create ((std::uint64_t) (juce::int64) (*reply)[ids::window]);

    if (embedded == nullptr)
    {
        plugin.link->post (guest::Kind::closeEditor, juce::ValueTree (ids::call));
        return nullptr;
    }

    return std::unique_ptr<GuestEditor> (new GuestEditor (plugin, std::move (embedded), *reply));
}

GuestEditor::GuestEditor (GuestPlugin& p, std::unique_ptr<platform::EmbeddedWindow> window, const juce::ValueTree& reply)
    : juce::AudioProcessorEditor (p),
      plugin (p),
      embedded (std::move (window))
{
    setOpaque (true);

    const auto width = juce::jmax (1, (int) reply[ids::width]);
    const auto height = juce::jmax (1, (int) reply[ids::height]);
    sizeOfGuest = { width, height };

    const auto resizable = (bool) reply[ids::resizable];
    setResizable (resizable, false);

    if (const auto* limits = reply[ids::limits].getArray(); resizable && limits != nullptr && limits->size() == 4)
        setResizeLimits ((int) limits->getReference (0), (int) limits->getReference (1), (int) limits->getReference (2),
                         (int) limits->getReference (3));

    embedded->onOwnResize = [this] { followWindow(); };
    addAndMakeVisible (*embedded);

    {
        const juce::ScopedValueSetter<bool> following (followingWindow, true);
        setSize (width, height);
    }

    plugin.shownEditor = this;
}

GuestEditor::~GuestEditor()
{
    if (plugin.shownEditor == this)
        plugin.shownEditor = nullptr;

    // Given back before the guest closes it: its window must not go while it is still ours.
    const auto hadWindow = embedded != nullptr && embedded->hasWindow();
    embedded.reset();

    if (hadWindow)
        plugin.link->post (guest::Kind::closeEditor, juce::ValueTree (ids::call));
}

void GuestEditor::guestEnded()
{
    if (embedded != nullptr)
        embedded->windowGone();

    repaint();
}

bool GuestEditor::showsGuestWindow() const noexcept
{
    return embedded != nullptr && embedded->hasWindow();
}

void GuestEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void GuestEditor::followWindow()
{
    // The plug-in resized its editor: so does this one, and whoever shows it follows.
    sizeOfGuest = embedded->getLocalBounds();
    const juce::ScopedValueSetter<bool> following (followingWindow, true);
    setSize (embedded->getWidth(), embedded->getHeight());
}

void GuestEditor::resized()
{
    if (embedded == nullptr)
        return;

    embedded->setBounds (getLocalBounds());

    // A size given here (the detached window's, by the user) goes to the guest's editor, which
    // takes it or keeps its own; the window then tells which.
    if (! followingWindow && getLocalBounds() != sizeOfGuest && embedded->hasWindow())
    {
        juce::ValueTree args (ids::call);
        args.setProperty (ids::width, getWidth(), nullptr);
        args.setProperty (ids::height, getHeight(), nullptr);
        plugin.link->post (guest::Kind::editorSize, args);
    }
}
} // namespace brellin
