// Marks, per thread, that a slot value is being forwarded, so that the echo it may cause is not
// sent back the other way. Guards nest; each restores the flag it found.
#pragma once

namespace brellin
{
class ForwardGuard final
{
public:
    ForwardGuard() noexcept : saved (active()) { active() = true; }
    ~ForwardGuard() noexcept { active() = saved; }

    ForwardGuard (const ForwardGuard&) = delete;
    ForwardGuard& operator= (const ForwardGuard&) = delete;

    /** The calling thread's flag; false on every new thread. */
    static bool& active() noexcept;

private:
    const bool saved;
};
} // namespace brellin
