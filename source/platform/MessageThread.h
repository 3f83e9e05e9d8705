// The message thread as the processor sees it: whether the caller is on it, and work posted to it
// that does nothing once its target has gone.
#pragma once

#include <juce_events/juce_events.h>

#include <memory>
#include <utility>

namespace brellin
{
/** True on JUCE's message thread of this module (inside a DAW on Linux, not the DAW's UI thread
    until an editor is attached). */
inline bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** Runs f on the message thread later, unless the owner of token has gone by then. Any thread. */
template <typename Fn>
void postIfAlive (const std::shared_ptr<bool>& token, Fn&& f)
{
    juce::MessageManager::callAsync ([weak = std::weak_ptr<bool> (token), f = std::forward<Fn> (f)]() mutable {
        if (auto alive = weak.lock(); alive != nullptr && *alive)
            f();
    });
}
} // namespace brellin
