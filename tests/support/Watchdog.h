// Ends the test process when a scope outlives its deadline: a deadlock cannot be failed any other way.
#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace brellin::test
{
class Watchdog
{
public:
    Watchdog (const char* what, int seconds)
        : thread ([this, what, seconds] {
              if (! done.wait (seconds * 1000))
              {
                  std::fprintf (stderr, "%s did not finish within %d s: a thread waits for another\n", what, seconds);
                  std::_Exit (3);
              }
          })
    {
    }

    ~Watchdog()
    {
        done.signal();
        thread.join();
    }

private:
    juce::WaitableEvent done;
    std::thread thread;
};
} // namespace brellin::test
