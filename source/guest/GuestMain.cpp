// brellin-guest: hosts one plug-in for one Brellin instance in a process of its own, so that a
// plug-in that crashes or hangs takes only this process with it. Shipped in each Brellin bundle
// next to its module and brellin-scan; the instance starts it (engine/GuestProtocol.h says how
// the two talk) and it ends with it. It writes none of Brellin's files.
//
//   brellin-guest --serve      (descriptor 3: the shared block; 4: the control channel)
#include "engine/GuestProtocol.h"
#include "guest/GuestServer.h"
#include "platform/ChildProgram.h"
#include "platform/GuestProcess.h"

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    using namespace brellin;

    // Neither this process nor anything the plug-in starts outlives the instance's Brellin.
    platform::endWithCaller();

    if (argc != 2 || std::strcmp (argv[1], guest::serveOption) != 0)
    {
        std::fprintf (stderr, "usage: %s %s (started by Brellin)\n", guest::programName, guest::serveOption);
        return 2;
    }

    auto memory = platform::SharedMemory::map (platform::GuestProcess::memoryDescriptor, sizeof (guest::Block));

    if (! memory.isValid())
        return 3;

    // JUCE handles the X errors of an application of its own (a bare X server lacks atoms it
    // asks for, and a window embedded in Brellin's may go at any time); elsewhere Xlib's handler
    // ends the process.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

    // The plug-in's message thread, as in a DAW: this process's main thread.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    auto* server = new guest::Server (std::move (memory), platform::GuestProcess::controlDescriptor);
    server->start();
    juce::MessageManager::getInstance()->runDispatchLoop();
    ::_exit (0); // what the plug-in does while its module unloads is none of ours
}
