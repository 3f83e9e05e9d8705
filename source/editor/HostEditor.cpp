#include "editor/HostEditor.h"

#include "platform/MessageThread.h"

#include "editor/EditorFont.h"
#include "editor/EditorTexts.h"
#include "editor/Palette.h"
#include "platform/KeyboardFocus.h"
#include "plugin/HostProcessor.h"

#include <BinaryData.h>

#include <cmath>
#include <utility>

namespace brellin
{
namespace
{
constexpr int headerInset = 8;
constexpr int logoHeight = 26;
constexpr int logoReserveExtra = 120;
constexpr int unloadButtonWidth = 70;
constexpr int windowButtonWidth = 100;
constexpr int presetButtonMinWidth = 90;
constexpr int presetButtonMaxWidth = 160;
constexpr int buttonGap = 6;
constexpr float titleFontHeight = 12.0f;
constexpr float titleBoxWidth = 110.0f;
constexpr int titleGap = 10; // between the title's last letter and the plug-in chooser
constexpr int bodyMargin = 20;
constexpr int bodyTextTop = 64;
constexpr int restartButtonHeight = 28;
constexpr int restartButtonGap = 12; // between the body text's box and the restart button

const juce::Colour headerLine { 0xB2D9A441u }; // accent at 70 percent

float logoDrawnWidth (const juce::Image& logo)
{
    return logo.isValid() ? (float) logo.getWidth() * (float) logoHeight / (float) logo.getHeight() : 0.0f;
}

float titleX (const juce::Image& logo)
{
    return logo.isValid() ? logoDrawnWidth (logo) + 20.0f : 10.0f;
}

/** Something the user types into, or moves through with the keys. */
bool takesTyping (juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr || dynamic_cast<juce::ListBox*> (c) != nullptr)
            return true;

    return false;
}
} // namespace

HostEditor::HostEditor (HostProcessor& p) : juce::AudioProcessorEditor (p), proc (p)
{
    setLookAndFeel (&look);

    logo = juce::ImageCache::getFromMemory (BinaryData::studio_logo_png, BinaryData::studio_logo_pngSize);

    pluginButton.onClick = [this] { showBrowser (browser == nullptr); };
    presetButton.onClick = [this] { presetMenu(); };
    windowButton.onClick = [this] {
        proc.setWindowMode (! proc.windowMode());
        dropHostedEditor();
        rebuild();
    };
    unloadButton.onClick = [this] { proc.unloadPlugin(); };
    isolatedButton.onClick = [this] {
        proc.setIsolated (! proc.isIsolated());
        rebuild();
    };
    restartButton.onClick = [this] { proc.restartHosted(); };

    for (auto* button : { &pluginButton, &isolatedButton, &presetButton, &windowButton, &unloadButton })
    {
        keepsNoKeys (*button);
        addAndMakeVisible (*button);
    }

    keepsNoKeys (restartButton);
    addChildComponent (restartButton);

    // When the window gets the keyboard with nothing in it focused, JUCE gives it to the first
    // component that wants it, the search box: it would take the keys (and hide its hint) though
    // the user clicked a button. The keys go where the user clicks instead.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    clickWatcher.onMouseDown = [this] (const juce::MouseEvent& e) { clicked (e); };
    addMouseListener (&clickWatcher, true);

    // The processor calls this before it replaces or removes the hosted instance, so the hosted
    // editor never outlives the plug-in it shows.
    proc.setBeforeSwap ([this] {
        dropHostedEditor();
        hostedPluginChanged = true;
    });
    proc.addChangeListener (this);

    setSize (minWidth, browserMinHeight);
    rebuild();
}

std::function<juce::AudioProcessorEditor*(HostProcessor&)> HostEditor::factory()
{
    return [] (HostProcessor& p) { return new HostEditor (p); };
}

HostEditor::~HostEditor()
{
    proc.setBeforeSwap (nullptr);
    proc.removeChangeListener (this);

    if (nameDialog != nullptr)
    {
        // The framework deletes the dialog later; it must not be left holding our look by then.
        nameDialog->setLookAndFeel (nullptr);
        nameDialog->exitModalState (0);
    }

    // A preset menu still open draws with our look too and closes itself once its button is gone.
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* window = juce::Desktop::getInstance().getComponent (i); window != this && window != nullptr
                                                                          && &window->getLookAndFeel() == &look)
            window->setLookAndFeel (nullptr);

    cancelPendingUpdate();
    removeMouseListener (&clickWatcher);
    browser.reset();
    dropHostedEditor();
    setLookAndFeel (nullptr);
}

//==============================================================================
template <typename Fn>
void HostEditor::postIfAlive (Fn&& f)
{
    brellin::postIfAlive (alive, std::forward<Fn> (f));
}

void HostEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    rebuild();
}

void HostEditor::rebuild()
{
    const auto desc = proc.description();
    // A plug-in whose process ended has no editor to show, only its status and RIAVVIA.
    const auto faulted = proc.hostedFault() != HostProcessor::HostedFault::none && ! proc.isLoading();
    const auto hosting = proc.hostedInstance() != nullptr && ! faulted;
    const auto unhosted = proc.hostedInstance() != nullptr || proc.isLoading() ? juce::PluginDescription() : proc.unhostedPlugin();
    const auto showsUnhosted = unhosted.fileOrIdentifier.isNotEmpty();

    if (proc.isLoading())
        pluginButton.setButtonText (editorText::loadingPlugin (desc.name));
    else if (hosting || faulted)
        pluginButton.setButtonText (editorText::chosenPlugin (desc.name));
    else if (showsUnhosted)
        pluginButton.setButtonText (editorText::chosenPlugin (unhosted.name));
    else
        pluginButton.setButtonText (editorText::choosePlugin);

    presetButton.setButtonText (editorText::presetButton (proc.presetName()));
    windowButton.setButtonText (proc.windowMode() ? editorText::attachButton : editorText::detachButton);
    windowButton.setEnabled (hosting);
    unloadButton.setEnabled (hosting || proc.isLoading() || showsUnhosted || faulted);
    isolatedButton.setToggleState (proc.isIsolated(), juce::dontSendNotification);
    restartButton.setVisible (faulted);

    // A plug-in swapped in while the browser covers the body (a project state the DAW restored,
    // or a load chosen before the browser was opened again) takes the body, as when it is closed;
    // so does a project's plug-in that could not be hosted, whose failure the user must see.
    if (std::exchange (hostedPluginChanged, false) && hosting && browser != nullptr)
        browser.reset();

    const auto unhostedKey = unhosted.pluginFormatName + ":" + unhosted.fileOrIdentifier;

    if (showsUnhosted && std::exchange (unhostedShown, unhostedKey) != unhostedKey)
        browser.reset();
    else if (! showsUnhosted)
        unhostedShown.clear();

    if (faulted && ! std::exchange (faultShown, true))
        browser.reset();
    else if (! faulted)
        faultShown = false;

    const auto canShowHostedEditor = onScreen();

    if (browser == nullptr)
    {
        if (hosting && ! proc.windowMode())
        {
            pluginWindow.reset();

            if (hostedEditor == nullptr && canShowHostedEditor)
            {
                hostedEditor = createHostedEditor();
                addAndMakeVisible (*hostedEditor);
                hostedEditor->addComponentListener (this);
            }

            bodyText.clear();
            fitHostedEditor();
        }
        else if (hosting)
        {
            if (hostedEditor != nullptr)
            {
                hostedEditor->removeComponentListener (this);
                hostedEditor.reset();
            }

            if (pluginWindow == nullptr && canShowHostedEditor)
                pluginWindow = std::make_unique<PluginWindow> (PluginWindow::titleFor (desc.name), createHostedEditor(),
                                                               [this, weak = std::weak_ptr<bool> (alive)] {
                                                                   if (weak.lock() != nullptr)
                                                                       windowClosed();
                                                               });

            bodyText = editorText::detachedBody (desc.name);
            setSize (minWidth, detachedHeight);
        }
        else
        {
            dropHostedEditor();
            bodyText = proc.status();

            if (! proc.isLoading() && ! showsUnhosted && ! faulted)
            {
                showBrowser (true);
                return;
            }

            setSize (minWidth, loadingHeight);
        }
    }

    resized();
    repaint();
}

void HostEditor::showBrowser (bool show)
{
    if (! show)
    {
        closeBrowser();
        return;
    }

    if (browser != nullptr)
        return;

    browser = std::make_unique<BrowserPanel> (proc);

    // The panel calls these from inside its own event handling, and both delete it: defer.
    browser->onChoose = [this] (const juce::PluginDescription& chosen) {
        postIfAlive ([this, chosen] {
            proc.setPresetName ({});
            proc.loadPlugin (chosen, juce::MemoryBlock());
            closeBrowser();
        });
    };
    browser->onClose = [this] { postIfAlive ([this] { closeBrowser(); }); };

    // Off the window, not just invisible: a hosted plug-in's own native window (an embedded X11
    // window on Linux) would stay on top of the browser otherwise. It stays alive meanwhile.
    if (hostedEditor != nullptr)
        removeChildComponent (hostedEditor.get());

    hostedPluginChanged = false;
    addAndMakeVisible (*browser);
    setSize (juce::jmax (minWidth, getWidth()), juce::jmax (browserMinHeight, getHeight()));
    resized();
}

void HostEditor::closeBrowser()
{
    browser.reset();
    showHostedEditorAgain();
    rebuild();
}

void HostEditor::showHostedEditorAgain()
{
    if (hostedEditor != nullptr && hostedEditor->getParentComponent() != this)
        addAndMakeVisible (*hostedEditor);
}

void HostEditor::clicked (const juce::MouseEvent& e)
{
    // Under a window manager a JUCE-based DAW hands the keyboard back to a key window of its own
    // whenever its window is focused again, whatever the click inside the editor took.
    if (takesTyping (e.eventComponent))
        platform::requestKeyboardFocus (*this);

    fieldKeeper.clicked (e.eventComponent);
}

void HostEditor::windowClosed()
{
    proc.setWindowMode (false);
    dropHostedEditor();
    rebuild();
}

//==============================================================================
bool HostEditor::onScreen() const
{
    return getPeer() != nullptr || assumedOnScreen;
}

void HostEditor::parentHierarchyChanged()
{
    // Later, not inside the DAW's attaching of our window (JUCE calls this from addToDesktop).
    const auto nowOnScreen = onScreen();
    const auto arrived = nowOnScreen && ! wasOnScreen;
    wasOnScreen = nowOnScreen;

    if (arrived)
        triggerAsyncUpdate();
}

void HostEditor::handleAsyncUpdate()
{
    if (onScreen())
        rebuild();
}

std::unique_ptr<juce::AudioProcessorEditor> HostEditor::createHostedEditor()
{
    auto& instance = *proc.hostedInstance();

    if (instance.hasEditor())
        if (auto* own = instance.createEditorIfNeeded())
            return std::unique_ptr<juce::AudioProcessorEditor> (own);

    auto generic = std::make_unique<juce::GenericAudioProcessorEditor> (instance);
    generic->setSize (genericEditorWidth, genericEditorHeight);
    return generic;
}

void HostEditor::dropHostedEditor()
{
    if (hostedEditor != nullptr)
    {
        hostedEditor->removeComponentListener (this);
        hostedEditor.reset();
    }

    pluginWindow.reset();
}

void HostEditor::fitHostedEditor()
{
    if (hostedEditor == nullptr)
        return;

    const juce::ScopedValueSetter<bool> applying (applyingSize, true);
    setSize (juce::jmax (minWidth, hostedEditor->getWidth()),
             headerHeight + juce::jmax (minHostedHeight, hostedEditor->getHeight()));
    resized();
}

void HostEditor::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (wasResized && &component == hostedEditor.get() && ! applyingSize)
        fitHostedEditor();
}

//==============================================================================
void HostEditor::parentSizeChanged()
{
    // When the editor grows, its own repaint comes while the plug-in's window still has the old
    // size, and is cut to it; the DAW's resize of that window lands here, after. Without this
    // what the window grew by can stay unpainted (black, or white) until something else repaints.
    repaint();
}

int HostEditor::leftReserve() const
{
    const auto logoReserve = logo.isValid() ? (int) (logo.getWidth() * (double) logoHeight / logo.getHeight()) + logoReserveExtra
                                            : logoReserveExtra;
    const auto titleRight = titleX (logo) + textWidth (editorFont (titleFontHeight, FontStyle::bold), proc.getName());
    return juce::jmax (logoReserve, (int) std::ceil (titleRight) + titleGap - headerInset);
}

void HostEditor::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();

    juce::Rectangle<int> row (headerInset, headerInset, juce::jmax (0, width - 2 * headerInset),
                              juce::jmax (0, juce::jmin (height, headerHeight) - 2 * headerInset));

    row.removeFromLeft (leftReserve());

    unloadButton.setBounds (row.removeFromRight (unloadButtonWidth));
    row.removeFromRight (buttonGap);
    windowButton.setBounds (row.removeFromRight (windowButtonWidth));
    row.removeFromRight (buttonGap);
    const auto presetWidth = juce::jmin (presetButtonMaxWidth,
                                         juce::jmax (presetButtonMinWidth, presetButton.getBestWidthForHeight (row.getHeight())));
    presetButton.setBounds (row.removeFromRight (presetWidth));
    row.removeFromRight (buttonGap);
    isolatedButton.setBounds (row.removeFromRight (isolatedButtonWidth));
    row.removeFromRight (buttonGap);
    pluginButton.setBounds (row);

    // Below the body text, which makes room for it.
    restartButton.setBounds (juce::jmax (0, (width - restartButtonWidth) / 2),
                             juce::jmax (headerHeight, height - bodyMargin - restartButtonHeight - restartButtonGap / 2),
                             restartButtonWidth, restartButtonHeight);

    if (browser != nullptr)
        browser->setBounds (0, headerHeight, width, juce::jmax (0, height - headerHeight));

    if (hostedEditor != nullptr)
        hostedEditor->setTopLeftPosition (juce::jmax (0, (width - hostedEditor->getWidth()) / 2), headerHeight);
}

void HostEditor::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();

    g.fillAll (col::bg);

    g.setColour (col::bar);
    g.fillRect (0, 0, width, juce::jmin (height, headerHeight));
    g.setColour (headerLine);
    g.fillRect (0, headerHeight - 1, width, 1);

    if (logo.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (logo, juce::Rectangle<float> (10.0f, 9.0f, logoDrawnWidth (logo), (float) logoHeight),
                     juce::RectanglePlacement::centred);
    }

    const auto titleFont = editorFont (titleFontHeight, FontStyle::bold);
    const auto title = proc.getName();
    g.setColour (col::text);
    g.setFont (titleFont);
    g.drawText (title,
                juce::Rectangle<float> (titleX (logo), 0.0f, juce::jmax (titleBoxWidth, std::ceil (textWidth (titleFont, title))),
                                        (float) headerHeight),
                juce::Justification::centredLeft, true);

    if (bodyText.isNotEmpty() && browser == nullptr && hostedEditor == nullptr)
    {
        g.setColour (col::dim);
        g.setFont (editorFont (14.0f, FontStyle::plain));
        const auto textBottom = restartButton.isVisible() ? restartButton.getY() - restartButtonGap : height - bodyMargin;
        g.drawFittedText (bodyText,
                          juce::Rectangle<int> (bodyMargin, bodyTextTop, juce::jmax (0, width - 2 * bodyMargin),
                                                juce::jmax (0, textBottom - bodyTextTop)),
                          juce::Justification::centred, 3);
    }
}
} // namespace brellin
