// Where the editor's keys go. Only the fields the user types into or moves through (the search box,
// the list, the format filter, a dialog's name field) take the keyboard; a button is pressed with
// the mouse and leaves the keys where they were. And a click on a field gives the keys to that
// field, whatever JUCE puts back when the window gets the focus again. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brellin
{
/** A button that never holds the keyboard focus: when the window gets the focus back after a
    click elsewhere, JUCE hands it to what held it before, and a button there takes the keys
    typed into the field clicked next. */
void keepsNoKeys (juce::Button&);

/** Every button directly inside parent (a dialog's, for one) keeps no keys. */
void buttonsKeepNoKeys (juce::Component& parent);

/** What a click on c gives the keyboard to, as JUCE's own click does: c or the nearest of its
    parents below top that wants the focus; nullptr for none, or when the click takes no focus. */
juce::Component* clickedKeyTarget (juce::Component* c, const juce::Component& top);

/** Keeps the keyboard focus on the field the user clicked last inside one editor.

    Under a window manager the editor's embedded window loses the X focus at every press, before
    the click arrives, and gets it back after: JUCE 7 then gives the keyboard to the component
    that held it when the window lost it, over the field just clicked (ComponentPeer's
    handleFocusGain). The field clicked keeps its claim until a key reaches it (it has the keys
    then, and a Tab from it moves on as usual) or another click is made; meanwhile every focus
    change that lands elsewhere in the editor gives the focus back to it. */
class ClickedFieldKeeper final : private juce::FocusChangeListener,
                                 private juce::KeyListener
{
public:
    explicit ClickedFieldKeeper (juce::Component& editor);
    ~ClickedFieldKeeper() override;

    /** A mouse press on c inside the editor (after JUCE's own focus change for it). */
    void clicked (juce::Component* c);

private:
    void globalFocusChanged (juce::Component* focused) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    /** Gives the field the focus unless it has it; nothing while the window has no focus. */
    void giveFocusToField();
    void forgetField();

    juce::Component& editor;
    juce::Component::SafePointer<juce::Component> field;

    JUCE_DECLARE_NON_COPYABLE (ClickedFieldKeeper)
};
} // namespace brellin
