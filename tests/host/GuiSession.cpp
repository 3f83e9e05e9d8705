/*
 * Plays a DAW and its user for a hosted plug-in, driven by a text script with one command per
 * line. An audio thread processes blocks in real time from the session's start to its end, while
 * the commands run one after another on the calling thread and keep the message loop going as they
 * wait. A command reports failure as a non-empty string, and the first one ends the run with exit
 * code 1. Pointer, keyboard, focus and screenshots go through the external programs xdotool and
 * import, so those commands need both programs and an X display.
 */
#include "GuiSession.h"

#include "Vst3Host.h"

#include "engine/ProjectState.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace brellin::host
{
namespace
{
// Flushed line by line: stdout to a pipe is buffered in blocks, and what is still in the buffer is
// lost when the "kill" command ends the process.
void say (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

// Compared with /proc's "comm", which Linux cuts to 15 characters. This name has 12; one longer
// than 15 would never match.
constexpr const char* catalogWorkerThread = "Brellin: LV2"; // the bundle's catalog describing LV2 plug-ins

/** Whether a thread of this process has that name. */
bool hasThreadNamed (const juce::String& name)
{
    // A thread may end between the listing and the read. Its "comm" then reads as empty and does
    // not match. trim() takes off the newline that "comm" ends with.
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            return true;

    return false;
}

/** The brellin-guest processes this process started (the hosted plug-ins' guests). */
juce::Array<int> guestProcesses()
{
    // Rebuilt from /proc at each call, so the result is a snapshot: a guest can start or end right
    // after it. Just direct children count, since the parent pid has to be this process.
    juce::Array<int> found;

    for (const auto& dir : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        // /proc also holds directories that are no processes; those of processes are named by the
        // pid, digits alone.
        if (! dir.getFileName().containsOnly ("0123456789"))
            continue;

        // "pid (comm) state ppid ...": the name may hold spaces, so the fields after its last ')'.
        // Read as a stream: the sizes /proc gives are 0.
        std::ifstream in (dir.getChildFile ("stat").getFullPathName().toStdString());
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const juce::String stat (std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>()));
        // From "4321 (brellin-guest) S 4300 ..." this leaves "S 4300 ...", so fields[0] is the
        // state "S" and fields[1] the parent's pid 4300.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        const auto program = dir.getChildFile ("exe").getLinkedTarget();

        // A killed child stays in /proc as a zombie (state Z) until its parent reaps it, and must
        // not count as running. The size test covers a process that ended before its stat was
        // read, which leaves no fields.
        if (program.getFileName() == "brellin-guest" && fields.size() > 1 && fields[0] != "Z" && fields[1].getIntValue() == (int) ::getpid())
            found.add (dir.getFileName().getIntValue());
    }

    return found;
}

void pumpFor (int ms)
{
    // The condition never holds, so the loop runs for the full time; the false that a timeout
    // gives is expected here.
    pumpUntil ([] { return false; }, ms);
}

/** What a DAW's audio thread does: one block of the test tone after another, in real time. */
class AudioThread final : public juce::Thread
{
public:
    // One buffer serves for input and output, so it needs the larger of the two channel counts,
    // and at least 2: a plug-in with 1 input and 6 outputs gets 6 channels. Size and block length
    // are taken once, here, so the plug-in must already have its block size and channel layout.
    explicit AudioThread (juce::AudioPluginInstance& p)
        : juce::Thread ("brellin-host audio"),
          plugin (p),
          buffer (juce::jmax (2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), p.getBlockSize())
    {
    }

    // Has to happen in this class's destructor: run() uses the buffer and the atomics, which are
    // gone by the time the base class is destroyed.
    ~AudioThread() override { stopThread (4000); }

    void run() override
    {
        // 512 samples at 48000 Hz last 10.67 ms.
        const auto blockMs = 1000.0 * buffer.getNumSamples() / plugin.getSampleRate();
        // The deadline is an absolute time that moves on by exactly one block per round. Waits are
        // cut to whole milliseconds, and the rest carries over into the next round instead of
        // adding up to drift.
        auto due = juce::Time::getMillisecondCounterHiRes();

        for (int64_t sample = 0; ! threadShouldExit(); sample += buffer.getNumSamples())
        {
            // The running sample position goes along with each block, so the tone can continue
            // where the last block ended.
            processTone (plugin, buffer, sample);
            // The level is stored before the count goes up: whoever sees a new count finds a level
            // at least as recent. The "level" command relies on this order.
            lastRms.store (rmsOf (buffer));
            ++blocks;

            due += blockMs;
            const auto waitMs = due - juce::Time::getMillisecondCounterHiRes();

            // A thread that is late gets a negative wait and goes straight on to the next block
            // until it has caught up. stopThread() wakes it from this wait, so ending the session
            // does not have to sit it out.
            if (waitMs >= 1.0)
                wait ((int) waitMs);
        }
    }

    std::atomic<float> lastRms { 0.0f };
    std::atomic<int64_t> blocks { 0 };

private:
    // Not owned: the plug-in must outlive this thread.
    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> buffer;
};

/** The DAW's window around the plug-in's editor; its close button is the script's business. */
class HostWindow final : public juce::DocumentWindow
{
public:
    explicit HostWindow (const juce::String& name)
        : juce::DocumentWindow (name, juce::Colours::black, juce::DocumentWindow::closeButton, true)
    {
    }

    // Does nothing on purpose: the base class's version asserts, and Session owns the window, so
    // deleting it here would leave Session with a dangling pointer.
    void closeButtonPressed() override {}
};

/** A Brellin project state naming no plug-in (what a project saved with nothing hosted holds). */
juce::MemoryBlock emptyBrellinState()
{
    // copyXmlToBinary wraps the XML in JUCE's own binary form, which getXmlFromBinary reads back;
    // plain XML text would not do in its place.
    juce::XmlElement root ("BRELLIN");
    root.setAttribute ("version", "1");
    root.setAttribute ("window", 0);
    root.setAttribute ("preset", "");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

// Keeps what outlasts a single command: the audio thread, the plug-in's window and the DAW's other
// window. Its methods create components and run the message loop, so they belong on the message
// thread. The audio thread runs beside them and passes its results over through atomics.
class Session
{
public:
    explicit Session (juce::AudioPluginInstance& p) : plugin (p), audio (p)
    {
        // Started in the body, when all members exist. From here on the plug-in is processing,
        // also while commands change its state or open its editor.
        audio.startThread (juce::Thread::Priority::highest);
    }

    ~Session()
    {
        // The windows go first, so the editor is deleted while the plug-in still exists and audio
        // still runs, as when a DAW closes an editor during playback. After stopThread() nothing
        // here touches the plug-in any more, and the caller may release it.
        otherWindow.reset();
        window.reset();
        audio.stopThread (4000);
    }

    /** Runs one command; returns what went wrong, or an empty string. */
    juce::String run (const juce::StringArray& words)
    {
        // StringArray gives an empty string for an index past its end, so a left-out argument
        // reads as "" and as the number 0: "pause" alone pumps for 0 ms.
        const auto& command = words[0];
        const auto number = [&words] (int i) { return words[i].getIntValue(); };

        if (command == "open")
            return open();

        if (command == "close")
        {
            if (window == nullptr)
                return "no editor is open";

            window.reset(); // deletes the editor with it
            pumpFor (settleMs);
            say ("closed");
            return {};
        }

        if (command == "state")
        {
            if (words[1] == "-")
            {
                setComponentState (plugin, emptyBrellinState());
                say ("state: nothing hosted");
                return {};
            }

            // A relative path counts from the working directory; getChildFile takes an absolute
            // one as it is.
            const auto desc = describeBundle (juce::File::getCurrentWorkingDirectory().getChildFile (words[1]));

            if (desc.fileOrIdentifier.isEmpty())
                return "no VST3 plug-in in " + words[1];

            // "isolated": with PROTETTO on, the plug-in in a guest process of its own.
            ProjectState state;
            state.hasPlugin = true;
            state.plugin = desc;
            // Just the exact word turns this on; a left-out third word reads as empty and leaves
            // it off.
            state.isolated = words[2] == "isolated";
            setComponentState (plugin, writeProjectState (state));
            say ("state: hosting \"" + desc.name + "\"" + (state.isolated ? " isolated" : ""));
            return {};
        }

        if (command == "project")
        {
            juce::MemoryBlock block;

            if (! juce::File::getCurrentWorkingDirectory().getChildFile (words[1]).loadFileAsData (block))
                return "cannot read " + words[1];

            setComponentState (plugin, block);
            say ("project: " + juce::String ((int) block.getSize()) + " bytes");
            return {};
        }

        if (command == "has-editor")
        {
            // JUCE's VST3 hosting answers this by creating the bundle's view and releasing it unattached.
            say (juce::String ("has an editor: ") + (plugin.hasEditor() ? "yes" : "no"));
            return {};
        }

        if (command == "wait-slot1")
        {
            // The timeout is an optional last word: "wait-slot1 Gain 500" has 3 words and waits
            // 500 ms, "wait-slot1 Gain" has 2 and waits 15000. The other wait commands do the
            // same, with the index moved by their number of arguments.
            const auto timeoutMs = words.size() > 2 ? number (2) : defaultTimeoutMs;

            if (! pumpUntil ([&] { return slot1() == words[1]; }, timeoutMs))
                return "slot 1 is \"" + slot1() + "\", not \"" + words[1] + "\", after " + juce::String (timeoutMs) + " ms";

            pumpFor (settleMs);
            say ("slot1 " + slot1());
            return {};
        }

        if (command == "wait-file")
        {
            const auto timeoutMs = words.size() > 3 ? number (3) : defaultTimeoutMs;
            const juce::File file (words[1]);

            // The file is read afresh at each check. One that does not exist yet reads as empty
            // text, so the wait simply goes on until it appears.
            if (! pumpUntil ([&] { return file.loadFileAsString().contains (words[2]); }, timeoutMs))
                return words[1] + " does not hold \"" + words[2] + "\" after " + juce::String (timeoutMs) + " ms";

            say ("file holds " + words[2]);
            return {};
        }

        if (command == "wait-lines")
        {
            const auto timeoutMs = words.size() > 3 ? number (3) : defaultTimeoutMs;
            const juce::File file (words[1]);
            // Without trimEnd() a final newline would count as one more line: "a\\nb\\n" would
            // give 3 instead of 2.
            const auto lines = [&file] { return juce::StringArray::fromLines (file.loadFileAsString().trimEnd()).size(); };

            // An empty file and a missing one both count 0 lines, so the existence test is what
            // makes "wait-lines f 0" wait for the file.
            if (! pumpUntil ([&] { return file.existsAsFile() && lines() >= number (2); }, timeoutMs))
                return words[1] + " holds " + juce::String (lines()) + " lines, not " + words[2] + ", after " + juce::String (timeoutMs) + " ms";

            say ("file has " + words[2] + " lines");
            return {};
        }

        if (command == "kill")
        {
            // The DAW ends as the user or the system kills it: no destructor runs, nothing is saved.
            say ("killed");
            ::kill (::getpid(), SIGKILL);
            return "still alive";
        }

        if (command == "kill-guest")
        {
            // The hosted plug-in's process dies as a crashing plug-in takes it down.
            const auto guests = guestProcesses();

            // An error rather than a silent success, so that a script cannot go on as if a crash
            // had taken place.
            if (guests.isEmpty())
                return "no guest process runs";

            for (const auto pid : guests)
                ::kill ((pid_t) pid, SIGKILL);

            // The signal has been sent, but the process's end is not waited for; a script that
            // depends on it follows with "wait-guests".
            say ("killed the guest");
            return {};
        }

        if (command == "guests")
        {
            say ("guests " + juce::String (guestProcesses().size()));
            return {};
        }

        if (command == "wait-guests")
        {
            const auto timeoutMs = words.size() > 2 ? number (2) : defaultTimeoutMs;

            // The number must match exactly, so more guests than asked for keep it waiting too.
            // Each check walks through /proc again.
            if (! pumpUntil ([&] { return guestProcesses().size() == number (1); }, timeoutMs))
                return juce::String (guestProcesses().size()) + " guest processes run, not " + words[1];

            pumpFor (shotSettleMs);
            say ("guests " + words[1]);
            return {};
        }

        if (command == "wait-size")
        {
            const auto timeoutMs = words.size() > 3 ? number (3) : defaultTimeoutMs;

            // The condition below and sizeText() use editor() without a test of their own, so this
            // one has to come first.
            if (editor() == nullptr)
                return "no editor is open";

            if (! pumpUntil ([&] { return editor()->getWidth() == number (1) && editor()->getHeight() == number (2); },
                             timeoutMs))
                return "the editor is " + sizeText() + ", not " + words[1] + "x" + words[2];

            pumpFor (settleMs);
            say ("size " + sizeText());
            return {};
        }

        if (command == "slot1")
        {
            say ("slot1 " + slot1());
            return {};
        }

        if (command == "size")
        {
            if (editor() == nullptr)
                return "no editor is open";

            say ("size " + sizeText());
            return {};
        }

        if (command == "level")
        {
            // A few blocks, so that what was just changed is heard.
            const auto from = audio.blocks.load();
            // The block under way when the count was read may have begun before the last change.
            // With a count of 100 this waits for 104: block 101 may be an old one, 102 to 104
            // began afterwards. If audio stalls, the wait ends after 2 s and the last level
            // measured is printed.
            pumpUntil ([&] { return audio.blocks.load() >= from + 4; }, 2000);
            // An RMS of 0.1 prints as -20.0 dBFS. Silence has no finite level in decibels and
            // prints as the floor, -120.0.
            say ("level " + juce::String (juce::Decibels::gainToDecibels (audio.lastRms.load(), -120.0f), 1) + " dBFS");
            return {};
        }

        if (command == "slots")
        {
            juce::StringArray values;

            // Asking for more slots than there are parameters prints those there are. The values
            // are JUCE's normalised ones, 0 to 1, not the plug-in's own units.
            for (int i = 0; i < number (1) && i < plugin.getParameters().size(); ++i)
                values.add (juce::String (plugin.getParameters()[i]->getValue(), 6));

            say ("slots " + values.joinIntoString (" "));
            return {};
        }

        if (command == "save")
        {
            const auto block = getComponentState (plugin);
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (words[1]);

            if (! file.replaceWithData (block.getData(), block.getSize()))
                return "cannot write " + words[1];

            say ("saved " + juce::String ((int) block.getSize()) + " bytes");
            return {};
        }

        if (command == "settle")
        {
            const auto timeoutMs = words.size() > 1 ? number (1) : 120000;

            // The worker's absence is what counts as done, so the condition also holds at once
            // when no such thread has been started.
            if (! pumpUntil ([] { return ! hasThreadNamed (catalogWorkerThread); }, timeoutMs))
                return "the catalog still describes its LV2 plug-ins after " + juce::String (timeoutMs) + " ms";

            pumpFor (settleMs);
            return {};
        }

        if (command == "pause")
        {
            pumpFor (number (1));
            return {};
        }

        if (command == "move" || command == "click" || command == "dclick")
        {
            if (window == nullptr)
                return "no editor is open";

            // No --sync: it waits for a motion that never comes when the pointer is already there.
            const auto at = editorOrigin() + juce::Point<int> (number (1), number (2));
            // The script counts from the editor's corner, xdotool from the window's. With the
            // editor at (4, 26) in the window, "click 10 20" goes to 14, 46.
            juce::StringArray args { "xdotool", "mousemove", "--window", windowId(), juce::String (at.x), juce::String (at.y) };

            // xdotool runs commands chained on one command line in order, so the press comes after
            // the motion without a second process.
            if (command == "click")
                args.addArray ({ "click", "1" });
            else if (command == "dclick")
                args.addArray ({ "click", "--repeat", "2", "--delay", "60", "1" });

            return tool (args);
        }

        // "--" ends the options, so a text starting with "-" is typed too. The keys go to
        // whichever window has the focus, for "key" as well, so a script has to see to the focus
        // first.
        if (command == "type")
            return tool ({ "xdotool", "type", "--delay", "30", "--", words[1] });

        if (command == "key")
            return tool ({ "xdotool", "key", "--delay", "30", words[1] });

        if (command == "away" || command == "back")
            return moveFocus (command == "away");

        if (command == "shot")
            return shot (juce::File::getCurrentWorkingDirectory().getChildFile (words[1]));

        if (command == "shot-window")
            return shotOfWindowTitled (words[1], juce::File::getCurrentWorkingDirectory().getChildFile (words[2]));

        if (command == "size-window" || command == "wait-window-size")
        {
            juce::String id;

            if (const auto error = windowTitled (words[1], id); error.isNotEmpty())
                return error;

            // As a user's drag of its corner ends: through the window manager, when there is one.
            // From the screen's top left corner, so that any size up to the screen's fits.
            if (command == "size-window")
            {
                if (const auto error = tool ({ "xdotool", "windowmove", id, "0", "0" }); error.isNotEmpty())
                    return error;

                // Asks for the size without waiting for it, and a window may settle on another
                // one; "wait-window-size" checks what came of it.
                return tool ({ "xdotool", "windowsize", id, words[2], words[3] });
            }

            const auto wanted = words[2] + "x" + words[3];
            const auto timeoutMs = words.size() > 4 ? number (4) : defaultTimeoutMs;
            juce::String size;

            // The condition stores each reading in size, so the messages below can name the last
            // one. A size that cannot be read is empty and never equals the wanted text. Each
            // check starts a process of its own.
            if (! pumpUntil ([&] { return (size = windowSize (id)) == wanted; }, timeoutMs))
                return "the window is " + size + ", not " + wanted;

            pumpFor (settleMs);
            say ("window-size " + size);
            return {};
        }

        return "unknown command \"" + command + "\"";
    }

private:
    static constexpr int settleMs = 150;          // the plug-ins handle what just happened and repaint
    static constexpr int shotSettleMs = 350;      // ... and every repaint has reached the screen
    static constexpr int captureIntervalMs = 100; // between the captures of one screenshot
    static constexpr int defaultTimeoutMs = 15000;
    static constexpr int windowX = 40, windowY = 40;

    // Null when no window is open, which the commands use as their test. The window owns the
    // editor, so the pointer must not be kept beyond a "close".
    juce::AudioProcessorEditor* editor() const
    {
        return window != nullptr ? dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent()) : nullptr;
    }

    // Needs an open editor: callers test for one first.
    juce::String sizeText() const
    {
        return juce::String (editor()->getWidth()) + "x" + juce::String (editor()->getHeight());
    }

    // Asks the plug-in at each call, so a wait sees a name that changes. Empty when the plug-in
    // has no parameters; longer names are cut to 64 characters.
    juce::String slot1() const
    {
        const auto& params = plugin.getParameters();
        return params.isEmpty() ? juce::String() : params[0]->getName (64);
    }

    /** Where the editor sits in the window (a title bar or border of the host's own may come first). */
    juce::Point<int> editorOrigin() const
    {
        return window->getLocalPoint (editor(), juce::Point<int>());
    }

    static juce::String idOf (juce::Component& c)
    {
        auto* peer = c.getPeer();
        // On X11 the native handle is the window's id, and xdotool and import take it as a decimal
        // number. A component that is not on the desktop has no peer and gives "0".
        return peer != nullptr ? juce::String ((juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle()) : "0";
    }

    juce::String windowId() const { return idOf (*window); }

    juce::String open()
    {
        // Makes the DAW's other window the first time, then the editor and a window to hold it,
        // and returns once that window shows and has had time to paint.
        if (window != nullptr)
            return "the editor is already open";

        // A DAW's own window is there before any plug-in's.
        if (otherWindow == nullptr)
        {
            otherWindow = std::make_unique<HostWindow> ("Mixer");
            otherWindow->setUsingNativeTitleBar (true);
            // Its left edge at 40 + 900 = 940 leaves 900 pixels beside it for the plug-in's
            // window.
            otherWindow->setBounds (windowX + 900, windowY, 200, 120);
            otherWindow->setVisible (true);
            pumpUntil ([this] { return otherWindow->isShowing(); }, defaultTimeoutMs);
        }

        auto* created = plugin.createEditorIfNeeded();

        // Nothing has been stored in window yet, so the session still counts as having no editor
        // open.
        if (created == nullptr)
            return "the plug-in gave no editor";

        window = std::make_unique<HostWindow> (plugin.getName());
        window->setUsingNativeTitleBar (true);
        // The window takes ownership of the editor, so resetting the window deletes both. The true
        // makes it fit the editor's size, now and whenever the editor resizes itself.
        window->setContentOwned (created, true);
        window->setTopLeftPosition (windowX, windowY);
        window->setVisible (true);
        window->toFront (true);

        // The peer is needed as well: its handle is the id that the tools are given.
        if (! pumpUntil ([this] { return window->isShowing() && window->getPeer() != nullptr; }, defaultTimeoutMs))
            return "the window did not show";

        pumpFor (shotSettleMs);
        say ("open " + sizeText());
        return {};
    }

    /** The user goes to another of the DAW's windows (away) or comes back to the plug-in's (back)
        through the window manager, which hands the focus to the window it activates. Without a
        window manager away focuses the other window itself, and there is no coming back but a
        click into the plug-in's window. */
    juce::String moveFocus (bool away)
    {
        if (window == nullptr)
            return "no editor is open";

        // otherWindow needs no test: open() makes it before window, and it stays until the session
        // ends.
        const auto id = away ? idOf (*otherWindow) : windowId();

        // Any failure counts as there being no window manager, a timeout of the tool included.
        if (const auto error = tool ({ "xdotool", "windowactivate", "--sync", id }); error.isNotEmpty())
        {
            if (! away)
                return "no window manager to come back through: " + error;

            if (const auto focusError = tool ({ "xdotool", "windowfocus", id }); focusError.isNotEmpty())
                return focusError;
        }

        // The focus has arrived in the window once the window says so; what the DAW and the
        // plug-in do with it then happens while the message loop runs on.
        auto& focused = away ? *otherWindow : *window;
        pumpUntil ([&] { return focused.getPeer() != nullptr && focused.getPeer()->isFocused(); }, defaultTimeoutMs);
        pumpFor (shotSettleMs);
        return {};
    }

    /** Runs a display tool while the message loop goes on; the tool's events are handled after. */
    juce::String tool (const juce::StringArray& args)
    {
        // Returns an empty string when the tool ended with exit code 0, otherwise a message with
        // its command line and, if it ran to its end, its output.
        juce::ChildProcess child;

        if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return "cannot run " + args[0];

        // Waiting without the message loop would freeze the plug-in's window, which has to repaint
        // and answer the window manager while a tool acts on it.
        if (! pumpUntil ([&] { return ! child.isRunning(); }, defaultTimeoutMs))
        {
            child.kill();
            return args.joinIntoString (" ") + " did not finish";
        }

        const auto output = child.readAllProcessOutput().trim();

        if (child.getExitCode() != 0)
            return args.joinIntoString (" ") + " failed: " + output;

        pumpFor (settleMs);
        return {};
    }

    /** What the editor's part of the screen shows now. */
    juce::Image capture (const juce::File& scratch, juce::String& error)
    {
        // Removes what an earlier capture may have left, so that an old picture cannot pass for a
        // new one.
        scratch.deleteFile();

        // Assigning here also clears the caller's error on success, so after the call error tells
        // about this capture alone.
        if (error = tool ({ "import", "-silent", "-window", windowId(), scratch.getFullPathName() }); error.isNotEmpty())
            return {};

        const auto whole = juce::ImageFileFormat::loadFrom (scratch);
        scratch.deleteFile();
        // import takes the whole window, and this is the editor's part of it. An editor of 600x400
        // at (0, 28) covers the rows 28 to 427, so the picture must be at least 428 high, or the
        // capture fails below.
        const auto area = juce::Rectangle<int> (editor()->getWidth(), editor()->getHeight()) + editorOrigin();

        if (! whole.isValid() || ! whole.getBounds().contains (area))
        {
            error = "no screenshot of the editor";
            return {};
        }

        // Just the editor, whatever the window puts around it.
        return whole.getClippedImage (area).createCopy();
    }

    static bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        // Keeps the loops within both images. It also tells a null image, whose bounds are empty,
        // from a real capture.
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    /** A screenshot once the screen has stopped changing: two captures in a row alike. */
    juce::String shot (const juce::File& file)
    {
        if (window == nullptr)
            return "no editor is open";

        file.getParentDirectory().createDirectory();
        // For "a.png" this is "a-window.png" in the same directory. capture() deletes it before
        // and after use, so no file worth keeping may have that name.
        const auto scratch = file.getSiblingFile (file.getFileNameWithoutExtension() + "-window.png");
        juce::String error;
        juce::Image image;

        // image starts out null, so the first capture never counts as settled and at least two are
        // taken. They lie 250 ms or more apart: the 100 here and the 150 at the end of tool(). An
        // editor that never stands still gets the last of 20 captures.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            pumpFor (captureIntervalMs);
            auto next = capture (scratch, error);

            if (error.isNotEmpty())
                return error;

            const auto settled = samePixels (next, image);
            image = next;

            if (settled)
                break;
        }

        // FileOutputStream appends to an existing file, so an old picture would stay in front of
        // the new one.
        file.deleteFile();

        if (juce::FileOutputStream out (file); ! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
            return "cannot write " + file.getFullPathName();

        say ("shot " + file.getFileName() + " " + juce::String (image.getWidth()) + "x" + juce::String (image.getHeight())
             + ", editor " + sizeText());
        return {};
    }

    /** Another top-level window's id, found by its title (a regular expression): the plug-in's own windows. */
    juce::String windowTitled (const juce::String& title, juce::String& id)
    {
        // Started directly rather than through tool(), which keeps the output to itself on
        // success; here the output is the result.
        juce::ChildProcess search;

        // The anchors make the pattern cover the whole title: "Gain" does not find "Gain 2".
        // Characters special to regular expressions have to be escaped in the script.
        if (! search.start (juce::StringArray { "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }))
            return "cannot run xdotool";

        pumpUntil ([&] { return ! search.isRunning(); }, defaultTimeoutMs);
        // The first of several matches is taken. Without a match there is no line at all, index 0
        // gives an empty string, and the test below reports it.
        id = juce::StringArray::fromLines (search.readAllProcessOutput().trim())[0].trim();

        if (id.isEmpty())
            return "no window titled \"" + title + "\"";

        return {};
    }

    /** A window's size as "WxH", from the X server (empty when it cannot be read). */
    static juce::String windowSize (const juce::String& id)
    {
        juce::ChildProcess geometry;

        if (! geometry.start (juce::StringArray { "xdotool", "getwindowgeometry", id }))
            return {};

        // Blocks until the tool has ended, and the message loop rests meanwhile. From "Geometry:
        // 800x600" and a newline the cutting below leaves "800x600"; without "Geometry:" in the
        // output it leaves an empty string.
        const auto output = geometry.readAllProcessOutput();
        geometry.waitForProcessToFinish (2000);
        return output.fromFirstOccurrenceOf ("Geometry:", false, false).trim().upToFirstOccurrenceOf ("\n", false, false).trim();
    }

    /** A screenshot of another top-level window, found by its title (a regular expression). */
    juce::String shotOfWindowTitled (const juce::String& title, const juce::File& file)
    {
        juce::String id;

        if (const auto error = windowTitled (title, id); error.isNotEmpty())
            return error;

        file.getParentDirectory().createDirectory();
        file.deleteFile();
        // A single capture follows, after a fixed wait, without shot()'s comparing of captures; a
        // window that is still changing then is caught as it is.
        pumpFor (shotSettleMs);

        if (const auto error = tool ({ "import", "-silent", "-window", id, file.getFullPathName() }); error.isNotEmpty())
            return error;

        // Loaded back just for the size in the message; import has already written the file, with
        // the whole window in it.
        const auto image = juce::ImageFileFormat::loadFrom (file);
        say ("shot " + file.getFileName() + " " + juce::String (image.getWidth()) + "x" + juce::String (image.getHeight()));
        return {};
    }

    // The caller's; it must outlive the session.
    juce::AudioPluginInstance& plugin;
    AudioThread audio;
    // Set exactly while the plug-in's window exists, and the owner of the editor in it.
    std::unique_ptr<HostWindow> window;
    // Made by the first "open" and kept through every "close", so that "away" has a window to go
    // to.
    std::unique_ptr<HostWindow> otherWindow;
};

juce::StringArray wordsOf (const juce::String& line)
{
    juce::StringArray words;
    // Spaces and tabs inside double quotes do not split, but the quotes stay on the word until
    // unquoted() below takes them off.
    words.addTokens (line, " \t", "\"");
    // Drops what runs of spaces leave behind. It comes before the unquoting, so a written ""
    // survives as an empty argument.
    words.removeEmptyStrings();

    for (auto& w : words)
        w = w.unquoted();

    return words;
}
} // namespace

// Nothing ties this text to the comparisons in Session::run(), so a command added or changed there
// has to be changed here by hand.
const char* guiScriptUsage()
{
    return "  open                   open the editor through the VST3 view, in a window of its own\n"
           "  close                  close the window (the editor is deleted)\n"
           "  state <bundle.vst3> [isolated]  hand the plug-in a Brellin project state naming that plug-in\n"
           "                         (\"-\": none; isolated: with protected hosting on)\n"
           "  project <file>         hand the plug-in the Brellin project state the file holds, byte for byte\n"
           "  has-editor             ask the plug-in whether it has an editor, as a DAW does, without opening one\n"
           "  wait-slot1 <name> [ms] run until parameter 1 is called name\n"
           "  wait-size <w> <h> [ms] run until the editor is w x h\n"
           "  wait-file <file> <text> [ms]  run until the file holds text\n"
           "  wait-lines <file> <n> [ms]    run until the file holds n lines or more\n"
           "  slot1 | size | level   print parameter 1's name, the editor's size, the output level\n"
           "  slots <n>              print the first n parameters' values\n"
           "  guests                 print how many brellin-guest processes the host runs\n"
           "  wait-guests <n> [ms]   run until the host runs n of them\n"
           "  save <file>            write the Brellin project state a DAW would save to the file\n"
           "  move|click|dclick <x> <y>   the pointer at x, y of the editor (and a click, a double click)\n"
           "  type <text>            type text on the keyboard (\"quoted\" for spaces)\n"
           "  key <key>              press a key (xdotool's names: Return, ctrl+a, ...)\n"
           "  away | back            the user goes to another of the DAW's windows, and back to this one\n"
           "                         through the window manager (back needs one)\n"
           "  settle [ms]            run until the bundle's catalog has described its LV2 plug-ins\n"
           "  pause <ms>             run the message loop for ms\n"
           "  shot <file.png>        a screenshot of the editor's window\n"
           "  shot-window <title> <file.png>  a screenshot of another window, by its title (a regular expression)\n"
           "  size-window <title> <w> <h>     that window moved to the screen's top left and resized\n"
           "  wait-window-size <title> <w> <h> [ms]  run until that window is w x h\n"
           "  kill                   the host ends at once, killed (SIGKILL)\n"
           "  kill-guest             the hosted plug-in's guest process is killed (SIGKILL)\n"
           "  guests                 print how many guest processes run\n"
           "  wait-guests <n> [ms]   run until n guest processes run\n";
}

// Reads the whole script first, then runs it line by line up to the first failure. Progress goes
// to stdout and the failure to stderr. Returns 0 when every line succeeded and 1 otherwise, also
// when the script does not exist.
int runGuiSession (juce::AudioPluginInstance& plugin, const juce::File& script)
{
    if (! script.existsAsFile())
    {
        std::fprintf (stderr, "FAILED: no script %s\n", script.getFullPathName().toRawUTF8());
        return 1;
    }

    // Made after the script was found, so a wrong path starts no audio. Every return below
    // destroys it, which closes the windows and stops the audio before the caller has the plug-in
    // back.
    Session session (plugin);
    int lineNumber = 0;

    for (const auto& rawLine : juce::StringArray::fromLines (script.loadFileAsString()))
    {
        // Counts blank lines and comments too, so the number in a failure message is the one an
        // editor shows.
        ++lineNumber;
        const auto line = rawLine.trim();

        // A "#" starts a comment at the beginning of a line alone; further on it is part of an
        // argument.
        if (line.isEmpty() || line.startsWith ("#"))
            continue;

        // Printed before the command runs, so the output names the command even when the process
        // hangs or dies in it.
        say ("> " + line);

        if (const auto error = session.run (wordsOf (line)); error.isNotEmpty())
        {
            std::fprintf (stderr, "FAILED: %s line %d (%s): %s\n", script.getFileName().toRawUTF8(), lineNumber,
                          line.toRawUTF8(), error.toRawUTF8());
            return 1;
        }
    }

    say ("ok");
    return 0;
}
} // namespace brellin::host
