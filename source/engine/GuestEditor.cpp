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

    juce::ValueTree reply;
    auto embedded = openGuestWindow (plugin, reply);

    if (embedded == nullptr)
        return nullptr;

    return std::unique_ptr<GuestEditor> (new GuestEditor (plugin, std::move (embedded), reply));
}

std::unique_ptr<platform::EmbeddedWindow> GuestEditor::openGuestWindow (GuestPlugin& plugin, juce::ValueTree& reply)
{
    if (! plugin.guestHasEditor || plugin.link->hasEnded())
        return nullptr;

    const auto answer = plugin.link->call (guest::Kind::openEditor, juce::ValueTree (ids::call), openTimeoutMs);

    if (! answer || ! (bool) (*answer)[ids::ok])
        return nullptr;

    reply = *answer;
    auto embedded = platform::EmbeddedWindow::create ((std::uint64_t) (juce::int64) reply[ids::window]);

    if (embedded == nullptr)
        plugin.link->post (guest::Kind::closeEditor, juce::ValueTree (ids::call));

    return embedded;
}

GuestEditor::GuestEditor (GuestPlugin& p, std::unique_ptr<platform::EmbeddedWindow> window, const juce::ValueTree& reply)
    : juce::AudioProcessorEditor (p),
      plugin (p)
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

    show (std::move (window));

    {
        const juce::ScopedValueSetter<bool> following (followingWindow, true);
        setSize (width, height);
    }

    plugin.shownEditor = this;
}

void GuestEditor::show (std::unique_ptr<platform::EmbeddedWindow> window)
{
    embedded = std::move (window);
    embedded->onOwnResize = [this] { followWindow(); };
    embedded->onWindowLost = [this] { reopen(); };
    addAndMakeVisible (*embedded);
    embedded->setBounds (getLocalBounds());
}

void GuestEditor::reopen()
{
    // The window went with the native window we were in (the host made a new one): the guest
    // makes a new editor on a new window, in this one.
    embedded.reset();
    plugin.link->post (guest::Kind::closeEditor, juce::ValueTree (ids::call));

    juce::ValueTree reply;

    if (auto window = openGuestWindow (plugin, reply))
    {
        show (std::move (window));
        resized();
    }

    repaint();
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
