/*
 * Holds one flag per thread, so guards need no lock.
 */
#include "engine/ForwardGuard.h"

namespace brellin
{
bool& ForwardGuard::active() noexcept
{
    thread_local bool flag = false;
    return flag;
}
} // namespace brellin
