/*
 * Keeps the keyboard on the field clicked last. A click picks its target by walking up the
 * parents, listens for that field's keys and focuses it; later focus changes inside the editor are
 * undone until a key arrives or another click replaces the claim.
 */
#include "editor/KeyboardTargets.h"

namespace brellin
{
void keepsNoKeys (juce::Button& button)
{
    button.setWantsKeyboardFocus (false);
    button.setMouseClickGrabsKeyboardFocus (false);
}

void buttonsKeepNoKeys (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
            keepsNoKeys (*button);
}

juce::Component* clickedKeyTarget (juce::Component* c, const juce::Component& top)
{
    // A component that refuses focus on clicks ends the search, even if a parent wants the keys.
    if (c == nullptr || ! c->getMouseClickGrabsKeyboardFocus())
        return nullptr;

    // The nearest component wanting focus decides: if it is disabled the result is null, and no
    // parent further up is tried.
    for (; c != nullptr && c != &top; c = c->getParentComponent())
        if (c->getWantsKeyboardFocus())
            return c->isEnabled() ? c : nullptr;

    return nullptr;
}

//==============================================================================
ClickedFieldKeeper::ClickedFieldKeeper (juce::Component& e) : editor (e)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

ClickedFieldKeeper::~ClickedFieldKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    forgetField();
}

void ClickedFieldKeeper::clicked (juce::Component* c)
{
    forgetField();
    field = clickedKeyTarget (c, editor);

    if (field != nullptr)
    {
        field->addKeyListener (this);
        giveFocusToField();
    }
}

void ClickedFieldKeeper::globalFocusChanged (juce::Component* focused)
{
    // Only a focus that stays inside the editor: one leaving it (another window) is the user's.
    if (field != nullptr && focused != nullptr && focused != field && editor.isParentOf (focused))
        giveFocusToField();
}

bool ClickedFieldKeeper::keyPressed (const juce::KeyPress&, juce::Component*)
{
    forgetField();
    return false; // the field handles the key as always
}

void ClickedFieldKeeper::giveFocusToField()
{
    // The focus test keeps a field that already has the keys from grabbing them again.
    if (field != nullptr && field->isShowing() && ! field->hasKeyboardFocus (false))
        field->grabKeyboardFocus();
}

void ClickedFieldKeeper::forgetField()
{
    // The listener comes off before the pointer is cleared, or the old field would go on reporting
    // keys here.
    if (field != nullptr)
        field->removeKeyListener (this);

    field = nullptr;
}
} // namespace brellin
