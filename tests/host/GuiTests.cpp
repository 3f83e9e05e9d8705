// The editor as a DAW shows it. brellin-host opens a built bundle's editor through the VST3 view
// in a window of its own on an X display, runs audio through it, clicks and types with xdotool and
// takes screenshots with ImageMagick; these tests script it and read what it printed and what the
// screenshots show. ctest runs them under xvfb-run twice, once with the openbox window manager
// and once without any (BRELLIN_GUI_WM says which); anywhere else they skip.
//
// The hosted plug-in is Face Plate, whose own editor lives in an X11 window of its own and paints
// it in one colour that Brellin never uses: a screenshot shows exactly where its GUI is visible.
// A few screenshots are compared with reference PNGs in gui-references/ (remade by
// BRELLIN_REMAKE_GUI_REFERENCES=1, see the README).
#include "BuildPaths.h"
#include "GuiPaths.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

namespace brellin::test
{
namespace
{
juce::String env (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

bool onPath (const juce::String& program)
{
    for (const auto& dir : juce::StringArray::fromTokens (env ("PATH"), ":", {}))
        if (dir.isNotEmpty() && juce::File (dir).getChildFile (program).existsAsFile())
            return true;

    return false;
}

juce::File fixture (const char* target)
{
    for (const auto& f : paths::fixtures)
        if (f.target != nullptr && std::strcmp (f.target, target) == 0)
            return juce::File (f.bundle);

    return {};
}

juce::String quoted (const juce::File& f)
{
    return f.getFullPathName().quoted();
}

//==============================================================================
// What the screenshots are checked for.
const juce::Rectangle<int> faceArea { 140, 44, 480, 300 }; // its 480 x 300 centred under the header
constexpr int editorWidth = 760, browserHeight = 484, faceHeight = 44 + 300;

/** Face Plate's editor colour (FacePlate::faceColour, pure magenta). */
bool isFace (juce::Colour c)
{
    return c.getRed() >= 240 && c.getGreen() <= 15 && c.getBlue() >= 240;
}

bool isPureBlackOrWhite (juce::Colour c)
{
    const auto rgb = c.getARGB() & 0xFFFFFFu;
    return rgb == 0 || rgb == 0xFFFFFFu;
}

/** The smallest rectangle holding every pixel of Face Plate's colour (empty when there is none). */
juce::Rectangle<int> faceBounds (const juce::Image& image)
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isFace (image.getPixelAt (x, y)))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

int countFace (const juce::Image& image)
{
    int n = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += isFace (image.getPixelAt (x, y)) ? 1 : 0;

    return n;
}

/** Rows that are mostly pure black or pure white: what an X window shows where nobody painted. */
juce::String unpaintedRows (const juce::Image& image)
{
    juce::Range<int> band;
    juce::StringArray bands;

    for (int y = 0; y <= image.getHeight(); ++y)
    {
        int bare = 0;

        for (int x = 0; y < image.getHeight() && x < image.getWidth(); ++x)
            bare += isPureBlackOrWhite (image.getPixelAt (x, y)) ? 1 : 0;

        if (y < image.getHeight() && bare * 10 >= image.getWidth() * 9)
            band = band.isEmpty() ? juce::Range<int> (y, y + 1) : band.withEnd (y + 1);
        else if (! band.isEmpty())
            bands.add ("rows " + juce::String (band.getStart()) + "-" + juce::String (band.getEnd() - 1)), band = {};
    }

    return bands.joinIntoString (", ");
}

juce::String differenceBetween (const juce::Image&, const juce::Image& reference, const juce::String& referenceName);

/** Compares image with the reference PNG of that name, pixel by pixel with a colour tolerance;
    returns what differs. BRELLIN_REMAKE_GUI_REFERENCES=1 writes the reference instead. */
juce::String differenceFromReference (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (paths::guiReferences).getChildFile (name + ".png");

    if (env ("BRELLIN_REMAKE_GUI_REFERENCES") == "1")
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return {};
    }

    const auto reference = juce::ImageFileFormat::loadFrom (file);

    if (! reference.isValid())
        return "no reference " + file.getFullPathName();

    return differenceBetween (image, reference, file.getFileName());
}

/** Compares two images pixel by pixel with a colour tolerance; returns what differs. */
juce::String differenceBetween (const juce::Image& image, const juce::Image& reference, const juce::String& referenceName)
{
    constexpr int tolerance = 40;     // per channel: the same layout drawn with slightly other text rendering passes
    constexpr int allowedPixels = 40; // a few stray pixels, not a moved button or line of text

    if (reference.getBounds() != image.getBounds())
        return "size " + image.getBounds().toString() + ", " + referenceName + "'s " + reference.getBounds().toString();

    int differing = 0;
    juce::Rectangle<int> where;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (x, y), b = reference.getPixelAt (x, y);

            if (std::abs (a.getRed() - b.getRed()) > tolerance || std::abs (a.getGreen() - b.getGreen()) > tolerance
                || std::abs (a.getBlue() - b.getBlue()) > tolerance)
            {
                where = differing++ == 0 ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
            }
        }

    if (differing <= allowedPixels)
        return {};

    return juce::String (differing) + " pixels differ from " + referenceName + ", within " + where.toString();
}

//==============================================================================
/** HOME at a fresh folder for the host program, with a plug-in catalog listing plugins. */
class CatalogHome
{
public:
    explicit CatalogHome (const juce::Array<juce::File>& plugins)
        : previous (env ("HOME"))
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("brellin-gui-home-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        dir = juce::File (juce::String::fromUTF8 (mkdtemp (pattern.data())));
        setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);

        juce::KnownPluginList list;

        for (const auto& bundle : plugins)
            list.addType (host::describeBundle (bundle));

        const auto catalog = dir.getChildFile (".config/Ardmoor/Brellin/plugin.xml");
        catalog.getParentDirectory().createDirectory();
        list.createXml()->writeTo (catalog);
    }

    ~CatalogHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        dir.deleteRecursively();
    }

    juce::File dir;

private:
    juce::String previous;
};

struct HostRun
{
    int exitCode = -1;
    juce::String output;

    /** The rest of the first line of output that starts with prefix + " ". */
    juce::String line (const juce::String& prefix) const
    {
        for (const auto& l : juce::StringArray::fromLines (output))
            if (l.startsWith (prefix + " "))
                return l.substring (prefix.length() + 1);

        return {};
    }

    juce::StringArray lines (const juce::String& prefix) const
    {
        juce::StringArray found;

        for (const auto& l : juce::StringArray::fromLines (output))
            if (l.startsWith (prefix + " "))
                found.add (l.substring (prefix.length() + 1));

        return found;
    }
};

class Gui : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (env ("BRELLIN_GUI_WM") == "openbox" && env ("DISPLAY").isNotEmpty() && onPath ("openbox"))
            startWindowManager();
    }

    static void TearDownTestSuite()
    {
        if (windowManager != nullptr)
            windowManager->kill();

        windowManager.reset();
    }

protected:
    void SetUp() override
    {
        const auto wm = env ("BRELLIN_GUI_WM");

        if (wm.isEmpty())
            GTEST_SKIP() << "runs from ctest under xvfb-run (bundle.Gui.underXvfb, bundle.Gui.underXvfbWithOpenbox)";

        if (env ("DISPLAY").isEmpty())
        {
            if (env ("BRELLIN_REQUIRE_DISPLAY").isNotEmpty())
                FAIL() << "no X display";

            GTEST_SKIP() << "needs an X display";
        }

        juce::StringArray tools { "xdotool", "import" };

        if (wm == "openbox")
            tools.add ("openbox");

        for (const auto& tool : tools)
            if (! onPath (tool))
                GTEST_SKIP() << tool << " is not installed (tools/deps.sh installs it)";

        if (wm == "openbox" && windowManager == nullptr)
            FAIL() << "openbox did not start";

        // A folder of its own, emptied: no screenshot of an earlier run is mistaken for this one's.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        shots = juce::File (paths::guiRenders).getChildFile (wm).getChildFile (test->name());
        shots.deleteRecursively();
        shots.createDirectory();
    }

    /** Runs brellin-host's window mode on bundle with these script lines; the screenshots named in
        "shot" lines land in shots, next to the script. */
    HostRun runHost (const juce::File& bundle, const juce::StringArray& script)
    {
        const auto scriptFile = shots.getChildFile ("script.txt");
        // First the bundle's catalog describes the installed LV2 plug-ins, so that the browser's
        // rows no longer change under the script.
        scriptFile.replaceWithText ("settle\n" + script.joinIntoString ("\n") + "\n");

        juce::ChildProcess child;
        HostRun run;

        if (! child.start (juce::StringArray { paths::hostProgram, "--gui", bundle.getFullPathName(), scriptFile.getFullPathName() }))
            return run;

        // The host gives up on every step by itself; this only guards against a hang.
        std::mutex m;
        std::condition_variable cv;
        bool finished = false;
        std::thread watchdog ([&] {
            std::unique_lock<std::mutex> lock (m);

            if (! cv.wait_for (lock, std::chrono::seconds (90), [&] { return finished; }))
                child.kill();
        });

        run.output = child.readAllProcessOutput();
        child.waitForProcessToFinish (10000); // the output can end before the exit code is there
        {
            const std::lock_guard<std::mutex> lock (m);
            finished = true;
        }
        cv.notify_one();
        watchdog.join();
        run.exitCode = (int) child.getExitCode();
        return run;
    }

    juce::Image shot (const juce::String& name) const
    {
        return juce::ImageFileFormat::loadFrom (shots.getChildFile (name + ".png"));
    }

    juce::String shotLine (const juce::String& name) const
    {
        return "shot " + quoted (shots.getChildFile (name + ".png"));
    }

    juce::File shots;

private:
    static void startWindowManager()
    {
        windowManager = std::make_unique<juce::ChildProcess>();

        if (! windowManager->start ("openbox", 0))
        {
            windowManager.reset();
            return;
        }

        // Managing once it has announced itself on the root window.
        for (int i = 0; i < 100; ++i)
        {
            juce::ChildProcess probe;

            if (probe.start (juce::StringArray { "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" })
                && probe.readAllProcessOutput().contains ("window id"))
                return;

            juce::Thread::sleep (50);
        }

        windowManager->kill();
        windowManager.reset();
    }

    static inline std::unique_ptr<juce::ChildProcess> windowManager;
};

// Where things are in the editor, 760 pixels wide (see the editor's layout).
constexpr const char* chooserButton = "300 21"; // left of PROTETTO, after the instrument's longer title
constexpr const char* unloadButton = "716 21";
constexpr const char* searchBox = "300 71";
constexpr const char* restingPlace = "60 20"; // over the logo: no button drawn as under the mouse
// The browser's rows (26 high from y 94), sorted by maker and name: the installed LV2 plug-ins
// come first (Damien Zammit's, from zam-plugins: ZamAutoSat, ZaMaximX2, ZamComp, ...).
constexpr const char* secondRow = "400 159"; // where Face Plate's window was before the browser opened
constexpr const char* rowUnderTheFirst = "400 133";
constexpr const char* refreshButton = "72 457"; // AGGIORNA LV2
constexpr const char* loadButton = "595 457";   // CARICA: with no row selected it does nothing

juce::Array<juce::File> effectCatalog()
{
    return { fixture ("fixture_faceplate"), fixture ("fixture_manyknobs"), fixture ("fixture_trigain") };
}
} // namespace

//==============================================================================
TEST_F (Gui, TheBrowserCoversAHostedGuiAndBringsItBackAtItsSize)
{
    const CatalogHome home (effectCatalog());
    const auto run = runHost (juce::File (paths::fxBundle), {
                                                                // A project reopened: its state first, then the DAW opens the editor.
                                                                "state " + quoted (fixture ("fixture_faceplate")),
                                                                "wait-slot1 \"Face Gain\"",
                                                                "open",
                                                                "move " + juce::String (restingPlace),
                                                                shotLine ("embedded"),
                                                                "click " + juce::String (chooserButton),
                                                                "wait-size 760 484",
                                                                "move " + juce::String (restingPlace),
                                                                shotLine ("browser-over-face"),
                                                                "click " + juce::String (chooserButton),
                                                                "wait-size 760 344",
                                                                shotLine ("face-again"),
                                                                // A double click on a row where Face Plate's window was reaches the browser.
                                                                "click " + juce::String (chooserButton),
                                                                "wait-size 760 484",
                                                                "dclick " + juce::String (secondRow),
                                                                "wait-slot1 Attack", // ZamComp (LV2), the second row
                                                            });
    EXPECT_EQ (run.exitCode, 0) << run.output; // the screenshots it did take still tell

    const auto embedded = shot ("embedded"), browser = shot ("browser-over-face"), again = shot ("face-again");
    ASSERT_TRUE (embedded.isValid() && browser.isValid() && again.isValid());

    EXPECT_EQ (embedded.getBounds(), juce::Rectangle<int> (editorWidth, faceHeight));
    EXPECT_EQ (faceBounds (embedded), faceArea) << "the hosted GUI, centred under the header";
    EXPECT_EQ (differenceFromReference (embedded, "fx-face-plate-embedded"), juce::String());

    EXPECT_EQ (browser.getBounds(), juce::Rectangle<int> (editorWidth, browserHeight));
    EXPECT_EQ (countFace (browser), 0) << "the hosted GUI shows through the browser at " << faceBounds (browser).toString();
    EXPECT_EQ (differenceFromReference (browser, "fx-browser-over-face-plate"), juce::String());

    EXPECT_EQ (faceBounds (again), faceArea) << "back, at the same size and place";
    EXPECT_EQ (again.getBounds(), embedded.getBounds());
}

TEST_F (Gui, AProjectStateArrivingUnderTheBrowserShowsItsPlugin)
{
    const CatalogHome home (effectCatalog());
    const auto run = runHost (juce::File (paths::fxBundle), {
                                                                "open", // nothing hosted: the browser
                                                                "level",
                                                                "state " + quoted (fixture ("fixture_faceplate")),
                                                                "wait-slot1 \"Face Gain\"",
                                                                "wait-size 760 344",
                                                                "move " + juce::String (restingPlace),
                                                                shotLine ("state-arrived"),
                                                                "level",
                                                                // And a project with nothing hosted brings the browser back.
                                                                "state -",
                                                                "wait-slot1 \"- 1\"",
                                                                "wait-size 760 484",
                                                                shotLine ("state-emptied"),
                                                            });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto arrived = shot ("state-arrived");
    ASSERT_TRUE (arrived.isValid());
    EXPECT_EQ (faceBounds (arrived), faceArea) << "the body switched to the hosted GUI";
    EXPECT_EQ (differenceFromReference (arrived, "fx-face-plate-embedded"), juce::String()) << "header and body as when it is loaded";
    EXPECT_EQ (countFace (shot ("state-emptied")), 0);

    // The audio goes through it: Face Plate at its default gain halves the tone (-6 dB; the
    // tone's level from one block to another varies by less than the tolerance).
    const auto levels = run.lines ("level");
    ASSERT_EQ (levels.size(), 2) << run.output;
    EXPECT_NEAR (levels[1].getFloatValue() - levels[0].getFloatValue(), -6.02f, 1.0f) << run.output;
}

TEST_F (Gui, EveryResizePaintsTheWholeWindow)
{
    // Whether what the window grew by stays unpainted depends on event timing (without the fixes
    // anything from none to all of six growths here), so the shrink and the growth are repeated.
    constexpr int cycles = 6;
    const CatalogHome home (effectCatalog());
    juce::StringArray script { "open" };

    for (int i = 0; i < cycles; ++i)
        script.addArray ({ "state " + quoted (fixture ("fixture_faceplate")),
                           "wait-size 760 344",
                           "click " + juce::String (unloadButton), // TOGLI: the browser, 140 pixels taller
                           "wait-size 760 484",
                           shotLine ("grown-" + juce::String (i)) });

    const auto run = runHost (juce::File (paths::fxBundle), script);
    EXPECT_EQ (run.exitCode, 0) << run.output;

    for (int i = 0; i < cycles; ++i)
    {
        const auto grown = shot ("grown-" + juce::String (i));
        ASSERT_EQ (grown.getBounds(), juce::Rectangle<int> (editorWidth, browserHeight)) << i;
        EXPECT_EQ (unpaintedRows (grown), juce::String()) << "after unloading, time " << i + 1;
        EXPECT_EQ (countFace (grown), 0) << i;
    }
}

TEST_F (Gui, SearchAndReturnLoadAfterResizesAndALeaveAndComeBack)
{
    const CatalogHome home (effectCatalog());
    // The user types into the search box, goes to another of the DAW's windows and comes back:
    // the window manager gives the DAW's window the focus again. Without one the way back is a
    // click into the search box.
    const auto comeBack = env ("BRELLIN_GUI_WM") == "openbox" ? juce::String ("back")
                                                              : "click " + juce::String (searchBox);
    const auto run = runHost (juce::File (paths::fxBundle), {
                                                                "open",
                                                                "click " + juce::String (searchBox),
                                                                "type Face",
                                                                "key Return", // one row left: Return in the search box loads it
                                                                "wait-slot1 \"Face Gain\"",
                                                                "wait-size 760 344",
                                                                "click " + juce::String (unloadButton), // resized twice by now
                                                                "wait-size 760 484",
                                                                "click " + juce::String (searchBox),
                                                                "away",
                                                                comeBack,
                                                                "type \"Tri Gain\"", // "Tri" alone finds LV2 plug-ins too
                                                                "key Return",
                                                                "wait-slot1 Gain 5000",
                                                                "wait-size 760 464", // Tri Gain has no editor of its own: a generic one, 560 x 420
                                                            });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.lines ("slot1").joinIntoString ("; "), "Face Gain; Gain") << run.output;
}

TEST_F (Gui, KeysGoToTheFieldClickedWhateverHadTheFocusBefore)
{
    // Under a window manager every press moves the X focus off the editor's window first, and
    // JUCE gives the keyboard back to what held it then: a button pressed before, or the other
    // field. Each load below needs the keys in the field clicked last.
    const CatalogHome home (effectCatalog());
    const auto click = [] (const char* where) { return "click " + juce::String (where); };
    const auto reopenBrowser = [&] { return juce::StringArray { click (chooserButton), "wait-size 760 484" }; };

    juce::StringArray script { "open" };
    // A button, then the search box: the typed name and Return go there.
    script.addArray ({ click (refreshButton), "settle", click (searchBox), "type Face", shotLine ("typed-after-button"),
                       "key Return", "wait-slot1 \"Face Gain\" 5000" });
    // The plug-in chooser, a row (the list has the keys), then the search box.
    script.addArray (reopenBrowser());
    script.addArray ({ click (secondRow), click (searchBox), "type \"Tri Gain\"", "key Return", "wait-slot1 Gain 5000" });
    // Typed into the search box, then a row of what it found: Return loads the row.
    script.addArray (reopenBrowser());
    script.addArray ({ click (searchBox), "type Zam", click (rowUnderTheFirst), shotLine ("row-after-search"), "key Return",
                       "wait-slot1 Release 5000" }); // ZaMaximX2 (LV2), the second of the Zam plug-ins
    // A button of the browser, then a row.
    script.addArray (reopenBrowser());
    script.addArray ({ click (loadButton), click (secondRow), "key Return", "wait-slot1 Attack 5000" }); // ZamComp

    const auto run = runHost (juce::File (paths::fxBundle), script);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.lines ("slot1").joinIntoString ("; "), "Face Gain; Gain; Release; Attack") << run.output;
}

TEST_F (Gui, CercaVst3ProbesEachBundleOutsideTheDaw)
{
    // The DAW (the host program) survives a bundle that crashes when it is loaded: the built
    // bundle's catalog finds the scanner program next to its module and probes every bundle of
    // the VST3 folders (~/.vst3 here, and the system's) with it, in a process of its own.
    const CatalogHome home ({});
    const auto userFolder = home.dir.getChildFile (".vst3");
    for (const char* target : { "fixture_crashprobe", "fixture_trigain" })
        ASSERT_TRUE (fixture (target).copyDirectoryTo (userFolder.getChildFile (fixture (target).getFileName())));

    const auto catalogFile = home.dir.getChildFile (".config/Ardmoor/Brellin/plugin.xml");
    const auto run = runHost (juce::File (paths::fxBundle), {
                                                                "open",
                                                                "click 195 457", // CERCA VST3
                                                                // the scan saves when it ends: every bundle probed by then
                                                                "wait-file " + catalogFile.getFullPathName() + " \"Tri Gain\" 60000",
                                                                "wait-file " + catalogFile.getFullPathName() + " BLACKLISTED 5000",
                                                                "close",
                                                            });
    EXPECT_EQ (run.exitCode, 0) << run.output;

    juce::KnownPluginList saved;
    const auto xml = juce::parseXML (catalogFile);
    ASSERT_NE (xml, nullptr);
    saved.recreateFromXml (*xml);

    const auto crash = userFolder.getChildFile (fixture ("fixture_crashprobe").getFileName()).getFullPathName();
    EXPECT_NE (saved.getTypeForFile (userFolder.getChildFile ("Tri Gain.vst3").getFullPathName()), nullptr);
    EXPECT_EQ (saved.getBlacklistedFiles(), juce::StringArray (crash));

    const auto* blacklisted = xml->getChildByName ("BLACKLISTED");
    ASSERT_NE (blacklisted, nullptr);
    EXPECT_TRUE (blacklisted->getStringAttribute ("reason").contains ("segnale 11")) << blacklisted->toString();
}

//==============================================================================
// CERCA VST3 as the DAW meets it, through both built bundles: the scan probes each bundle with
// the brellin-scan its bundle ships. Without a window manager only: it plays no part in a scan.
constexpr const char* scanButton = "click 195 457"; // CERCA VST3

/** Copies a fixture bundle into folder as "<name>.vst3", its module renamed to match (JUCE looks
    for Contents/<arch>-linux/<bundle name>.so). */
juce::File installAs (const char* target, const juce::File& folder, const juce::String& name)
{
    const auto copy = folder.getChildFile (name + ".vst3");
    folder.createDirectory();

    if (! fixture (target).copyDirectoryTo (copy))
        ADD_FAILURE() << "cannot copy " << target << " to " << copy.getFullPathName();

    for (const auto& module : copy.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so"))
        module.moveFileTo (module.getSiblingFile (name + ".so"));

    return copy;
}

/** An environment variable for the scope: the host program, and the probes it starts, inherit it. */
struct ScopedVariable
{
    ScopedVariable (const char* variable, const juce::String& value) : name (variable) { setenv (name, value.toRawUTF8(), 1); }
    ~ScopedVariable() { unsetenv (name); }
    const char* const name;
};

/** The bundle a scan of the default VST3 folders probes last: its path reaches plugin.xml (listed or
    blacklisted) once every bundle has been probed. */
juce::String lastBundleOfTheScan (const juce::File& userFolder)
{
    juce::String last;

    for (const auto& folder : { userFolder, juce::File ("/usr/lib/vst3"), juce::File ("/usr/local/lib/vst3") })
    {
        juce::StringArray names;

        for (const auto& bundle : folder.findChildFiles (juce::File::findDirectories, false, "*.vst3"))
            if (! bundle.isSymbolicLink() && ! bundle.getFileName().startsWith ("Brellin"))
                names.add (bundle.getFileName());

        std::sort (names.begin(), names.end());

        if (! names.isEmpty())
            last = folder.getChildFile (names[names.size() - 1]).getFullPathName();
    }

    return last;
}

/** Whether the process is there and not a zombie; its state follows its name, which ends with the last ')'. */
bool isRunning (const juce::String& pid)
{
    const auto state = juce::File ("/proc/" + pid + "/stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim();
    return state.isNotEmpty() && ! state.startsWithChar ('Z');
}

/** The processes still running whose command line mentions text, as "<pid> <command line>". */
juce::StringArray processesMentioning (const juce::String& text)
{
    juce::StringArray found;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName();

        if (! pid.containsOnly ("0123456789"))
            continue;

        // The arguments, each ended by a NUL, read as one text.
        juce::MemoryBlock bytes;
        entry.getFile().getChildFile ("cmdline").loadFileAsData (bytes);
        auto* chars = static_cast<char*> (bytes.getData());
        std::replace (chars, chars + bytes.getSize(), '\0', ' ');
        const auto arguments = juce::String::fromUTF8 (chars, (int) bytes.getSize());

        if (arguments.contains (text) && isRunning (pid))
            found.add (pid + " " + arguments);
    }

    return found;
}

/** Whether, within a few seconds, no process mentioning text and none of the process ids listed
    in pidFile is left; what is left is killed, so that it does not outlive the test. */
::testing::AssertionResult noProcessLeft (const juce::String& text, const juce::File& pidFile)
{
    const auto left = [&] {
        auto found = processesMentioning (text);

        for (const auto& pid : juce::StringArray::fromLines (pidFile.loadFileAsString().trim()))
            if (pid.isNotEmpty() && isRunning (pid))
                found.add (pid + " (forked)");

        return found;
    };

    for (int i = 0; i < 100 && ! left().isEmpty(); ++i)
        juce::Thread::sleep (50);

    const auto still = left();

    if (still.isEmpty())
        return ::testing::AssertionSuccess();

    for (const auto& p : still)
        ::kill ((pid_t) p.getIntValue(), SIGKILL);

    return ::testing::AssertionFailure() << "still running: " << still.joinIntoString ("; ");
}

/** How long removing the plug-in took the host, in ms; -1 when it did not say. */
int removalMs (const HostRun& run)
{
    const auto said = run.line ("removed in");
    return said.isEmpty() ? -1 : said.getIntValue();
}

/** What plugin.xml holds now, and its blacklist with the reasons. */
struct SavedCatalog
{
    explicit SavedCatalog (const juce::File& home)
    {
        if (const auto xml = juce::parseXML (home.getChildFile (".config/Ardmoor/Brellin/plugin.xml")))
        {
            list.recreateFromXml (*xml);

            for (const auto* e : xml->getChildWithTagNameIterator ("BLACKLISTED"))
                reasons[e->getStringAttribute ("id")] = e->getStringAttribute ("reason");
        }
    }

    bool lists (const juce::File& bundle) const { return list.getTypeForFile (bundle.getFullPathName()) != nullptr; }

    juce::KnownPluginList list;
    std::map<juce::String, juce::String> reasons;
};

TEST_F (Gui, CercaVst3ThroughLinkLoopsEndsListsEachBundleOnceAndTheDawClosesAtOnce)
{
    if (env ("BRELLIN_GUI_WM") == "openbox")
        GTEST_SKIP() << "the scan does not depend on a window manager";

    const CatalogHome home ({});
    const auto vst3 = home.dir.getChildFile (".vst3");
    const auto triGain = installAs ("fixture_trigain", vst3, "Tri Gain");
    const auto toneBox = installAs ("fixture_tonebox", vst3, "Tone Box");
    const auto probe = installAs ("fixture_scanprobe", vst3, "Scan Probe");
    ASSERT_TRUE (vst3.getChildFile ("Vendor").createDirectory());

    // Links to the folder itself (twice), to its parent, to /; Tri Gain reached three ways, the
    // Scan Probe two. Alias.vst3 comes first: the scan probes Tri Gain there, under its own name.
    const std::pair<const char*, const char*> links[] = { { "loop", "." },
                                                          { "loop 2", "." },
                                                          { "Vendor/up", ".." },
                                                          { "everything", "/" },
                                                          { "Alias.vst3", "Tri Gain.vst3" },
                                                          { "Vendor/Again.vst3", "../Tri Gain.vst3" },
                                                          { "Vendor/Probe.vst3", "../Scan Probe.vst3" } };
    for (const auto& [at, target] : links)
        ASSERT_EQ (symlink (target, vst3.getChildFile (at).getFullPathName().toRawUTF8()), 0) << at;

    const auto probeLog = home.dir.getChildFile ("probe-loads.txt");
    const auto gate = home.dir.getChildFile ("gate");
    ASSERT_TRUE (gate.create());
    const ScopedVariable logVariable ("BRELLIN_SCAN_PROBE_LOG", probeLog.getFullPathName());
    const ScopedVariable gateVariable ("BRELLIN_SCAN_PROBE_GATE", gate.getFullPathName());
    const auto catalogFile = quoted (home.dir.getChildFile (".config/Ardmoor/Brellin/plugin.xml"));

    // The DAW removes Brellin Instrument while its scan holds the Scan Probe at the gate: at once.
    const auto held = runHost (juce::File (paths::instrumentBundle), {
                                                                         "open",
                                                                         scanButton,
                                                                         "wait-lines " + quoted (probeLog) + " 1 30000",
                                                                         "wait-file " + catalogFile + " \"Tri Gain.vst3\" 5000",
                                                                         "close",
                                                                     });
    ASSERT_EQ (held.exitCode, 0) << held.output;
    EXPECT_GE (removalMs (held), 0) << held.output;
    EXPECT_LT (removalMs (held), 5000) << held.output;

    {
        const SavedCatalog saved (home.dir);
        EXPECT_TRUE (saved.lists (triGain)) << "probed before the DAW went, and kept";
        EXPECT_TRUE (saved.reasons.empty()) << "the probe the DAW cut short is not blamed";
    }

    // Brellin FX's scan, let through, ends with every bundle probed once.
    gate.deleteFile();
    const auto last = lastBundleOfTheScan (vst3);
    const auto whole = runHost (juce::File (paths::fxBundle), {
                                                                  "open",
                                                                  scanButton,
                                                                  "wait-file " + catalogFile + " " + last.quoted() + " 60000",
                                                                  "close",
                                                              });
    ASSERT_EQ (whole.exitCode, 0) << whole.output;
    EXPECT_GE (removalMs (whole), 0) << whole.output;
    EXPECT_LT (removalMs (whole), 5000) << whole.output;

    // The Scan Probe was loaded once by each scan, under its own name; Tri Gain, listed by the
    // first, was not probed again.
    const auto probeModule = probe.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so")[0].getFullPathName();
    EXPECT_EQ (juce::StringArray::fromLines (probeLog.loadFileAsString().trim()), juce::StringArray (probeModule, probeModule));

    const SavedCatalog saved (home.dir);
    EXPECT_TRUE (saved.reasons.empty());
    EXPECT_TRUE (saved.lists (triGain));
    EXPECT_TRUE (saved.lists (toneBox));

    // Each bundle under one path: ours under ~/.vst3 by their own names, the system's where they are.
    std::map<juce::String, juce::String> pathOf; // resolved path: identifier
    for (const auto& d : saved.list.getTypes())
    {
        if (d.pluginFormatName != "VST3")
            continue;

        char resolved[PATH_MAX] = {};
        ASSERT_NE (realpath (d.fileOrIdentifier.toRawUTF8(), resolved), nullptr) << d.fileOrIdentifier;
        const auto [it, first] = pathOf.emplace (juce::String::fromUTF8 (resolved), d.fileOrIdentifier);
        EXPECT_TRUE (first || it->second == d.fileOrIdentifier) << d.fileOrIdentifier << " and " << it->second;
        EXPECT_TRUE (d.fileOrIdentifier == triGain.getFullPathName() || d.fileOrIdentifier == toneBox.getFullPathName()
                     || ! d.fileOrIdentifier.startsWith (home.dir.getFullPathName()))
            << d.fileOrIdentifier;
    }
}

TEST_F (Gui, ADawKilledDuringCercaVst3KeepsWhatWasProbedBlamesNoOneAndLeavesNoProcess)
{
    if (env ("BRELLIN_GUI_WM") == "openbox")
        GTEST_SKIP() << "the scan does not depend on a window manager";

    // Probed in this order: two plug-ins, a bundle that crashes (its name holds a line feed), and
    // one that starts a process of its own and is held at the gate while the DAW is killed.
    const CatalogHome home ({});
    const auto vst3 = home.dir.getChildFile (".vst3");
    const auto toneBox = installAs ("fixture_tonebox", vst3, "A Tone Box");
    const auto triGain = installAs ("fixture_trigain", vst3, "B Tri Gain");
    const auto crash = installAs ("fixture_crashprobe", vst3, "Crash\nProbe");
    const auto fork = installAs ("fixture_forkprobe", vst3, "Fork Probe");

    const auto probeLog = home.dir.getChildFile ("probe-loads.txt");
    const auto forkedLog = home.dir.getChildFile ("probe-forks.txt");
    const auto gate = home.dir.getChildFile ("gate");
    ASSERT_TRUE (gate.create());
    const ScopedVariable logVariable ("BRELLIN_SCAN_PROBE_LOG", probeLog.getFullPathName());
    const ScopedVariable gateVariable ("BRELLIN_SCAN_PROBE_GATE", gate.getFullPathName());
    const ScopedVariable forkedVariable ("BRELLIN_SCAN_PROBE_FORKED", forkedLog.getFullPathName());
    const auto catalogFile = quoted (home.dir.getChildFile (".config/Ardmoor/Brellin/plugin.xml"));

    const auto killed = runHost (juce::File (paths::fxBundle), {
                                                                   "open",
                                                                   scanButton,
                                                                   "wait-lines " + quoted (forkedLog) + " 1 30000",
                                                                   // kept as the scan goes
                                                                   "wait-file " + catalogFile + " \"B Tri Gain.vst3\" 5000",
                                                                   "wait-file " + catalogFile + " BLACKLISTED 5000",
                                                                   "kill",
                                                               });
    EXPECT_TRUE (killed.output.contains ("\nkilled")) << killed.output;
    EXPECT_EQ (removalMs (killed), -1) << "killed, not closed";

    // The probe ended with the DAW, and took the process it started with it.
    EXPECT_TRUE (noProcessLeft (home.dir.getFullPathName(), forkedLog));

    const auto crashReason = [&] (const SavedCatalog& saved) {
        const auto it = saved.reasons.find (crash.getFullPathName());
        return it == saved.reasons.end() ? juce::String ("not blacklisted") : it->second;
    };

    {
        // What was probed is kept; the crash is blacklisted under its own name, and no one else.
        const SavedCatalog saved (home.dir);
        EXPECT_TRUE (saved.lists (toneBox));
        EXPECT_TRUE (saved.lists (triGain));
        EXPECT_EQ (saved.reasons.size(), 1u);
        EXPECT_TRUE (crashReason (saved).contains ("segnale 11")) << crashReason (saved);
    }

    // Brellin Instrument's scan, let through, probes the Fork Probe again, and blames it neither.
    gate.deleteFile();
    const auto whole = runHost (juce::File (paths::instrumentBundle), {
                                                                          "open",
                                                                          scanButton,
                                                                          "wait-lines " + quoted (forkedLog) + " 2 30000",
                                                                          "wait-file " + catalogFile + " " + lastBundleOfTheScan (vst3).quoted() + " 60000",
                                                                          "close",
                                                                      });
    ASSERT_EQ (whole.exitCode, 0) << whole.output;
    EXPECT_TRUE (noProcessLeft (home.dir.getFullPathName(), forkedLog));

    const auto moduleOf = [] (const juce::File& bundle) {
        return bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so")[0].getFullPathName();
    };
    // The crash's module path holds a line feed of its own: three loads, four lines.
    EXPECT_EQ (probeLog.loadFileAsString(), moduleOf (crash) + "\n" + moduleOf (fork) + "\n" + moduleOf (fork) + "\n");

    const SavedCatalog saved (home.dir);
    EXPECT_TRUE (saved.lists (toneBox));
    EXPECT_TRUE (saved.lists (triGain));
    EXPECT_EQ (saved.reasons.size(), 1u);
    EXPECT_TRUE (crashReason (saved).contains ("segnale 11")) << crashReason (saved);
    EXPECT_FALSE (home.dir.getChildFile (".config/Ardmoor/Brellin/scansione-in-corso.txt").exists());
}

TEST_F (Gui, TheInstrumentsHeaderAndBrowser)
{
    const CatalogHome home (juce::Array<juce::File> { fixture ("fixture_tonebox") });
    const auto run = runHost (juce::File (paths::instrumentBundle), {
                                                                        "open",
                                                                        "move " + juce::String (restingPlace),
                                                                        shotLine ("instrument-browser"),
                                                                    });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto browser = shot ("instrument-browser");
    ASSERT_EQ (browser.getBounds(), juce::Rectangle<int> (editorWidth, browserHeight));
    // The title ends well before the plug-in chooser's outline.
    EXPECT_EQ (differenceFromReference (browser, "instrument-browser"), juce::String());
}

TEST_F (Gui, AThirdPartyGuiIsCoveredByTheBrowserToo)
{
    const juce::File zamTube ("/usr/lib/vst3/ZamTube.vst3");

    if (! zamTube.isDirectory())
        GTEST_SKIP() << "ZamTube is not installed (Debian's zam-plugins)";

    const CatalogHome home (effectCatalog());
    const auto run = runHost (juce::File (paths::fxBundle), {
                                                                "open",
                                                                "move " + juce::String (restingPlace),
                                                                shotLine ("zam-none"),
                                                                "state " + quoted (zamTube),
                                                                "wait-slot1 \"Buffer Size\"",
                                                                shotLine ("zam-embedded"),
                                                                "click " + juce::String (chooserButton),
                                                                "wait-size 760 484",
                                                                "move " + juce::String (restingPlace),
                                                                shotLine ("zam-browser"),
                                                            });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto none = shot ("zam-none"), embedded = shot ("zam-embedded"), browser = shot ("zam-browser");
    ASSERT_TRUE (none.isValid() && embedded.isValid() && browser.isValid());

    // The list as it is with nothing hosted, pixel for pixel: nothing of ZamTube's own window on it.
    const juce::Rectangle<int> list { 12, 94, 736, 320 };
    int differing = 0;

    for (int y = list.getY(); y < list.getBottom(); ++y)
        for (int x = list.getX(); x < list.getRight(); ++x)
            differing += browser.getPixelAt (x, y) != none.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (differing, 0);
    EXPECT_GT (embedded.getHeight(), 44 + 60) << "ZamTube's own GUI is embedded under the header";
}

//==============================================================================
namespace
{
/** How many distinct colours an area of an image holds (a plain fill has one). */
int coloursIn (const juce::Image& image, juce::Rectangle<int> area)
{
    std::set<juce::uint32> colours;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());

    return (int) colours.size();
}

juce::File writeBlock (const juce::File& file, const juce::MemoryBlock& block)
{
    file.replaceWithData (block.getData(), block.getSize());
    return file;
}
} // namespace

TEST_F (Gui, AProjectWhosePluginCannotBeHostedShowsWhyWithTheBrowserOneClickAway)
{
    struct Case
    {
        const char* what;
        const char* bundle;
        juce::PluginDescription desc;
    };

    auto gone = host::describeBundle (fixture ("fixture_trigain"));
    gone.fileOrIdentifier = "/nowhere/Tri Gain.vst3";
    const Case cases[] = {
        { "fx-missing", paths::fxBundle, gone },
        { "fx-instrument", paths::fxBundle, host::describeBundle (fixture ("fixture_tonebox")) },
        { "instrument-effect", paths::instrumentBundle, host::describeBundle (fixture ("fixture_manyknobs")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const CatalogHome home (effectCatalog());
        const auto block = writeBlock (shots.getChildFile (juce::String (c.what) + ".block"), host::makeBrellinState (c.desc, {}));
        const auto run = runHost (juce::File (c.bundle), {
                                                             "project " + quoted (block), // the DAW reopens the project, then the editor
                                                             "open",
                                                             "wait-size 760 204",
                                                             "move " + juce::String (restingPlace),
                                                             shotLine (juce::String (c.what)),
                                                             "click " + juce::String (chooserButton),
                                                             "wait-size 760 484",
                                                             "click " + juce::String (chooserButton),
                                                             "wait-size 760 204",
                                                         });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // The failure in the body, in text: more than the body's one colour, nothing of a browser.
        const auto image = shot (c.what);
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (editorWidth, 204));
        EXPECT_GT (coloursIn (image, { 20, 64, 720, 120 }), 3);
    }
}

TEST_F (Gui, ADawAskingForTheEditorWhileAnLv2UiIsHostedThenOpeningIt)
{
    const juce::String hallUri = "https://github.com/michaelwillis/dragonfly-reverb";
    juce::LV2PluginFormat lv2;
    juce::OwnedArray<juce::PluginDescription> found;
    lv2.findAllTypesForFile (found, hallUri);

    if (found.isEmpty())
        GTEST_SKIP() << "dragonfly-reverb-lv2 is not installed";

    // JUCE's VST3 hosting answers hasEditor by creating the bundle's view and releasing it
    // unattached: nothing of the hosted UI may come of that.
    const CatalogHome home (effectCatalog());
    const auto block = writeBlock (shots.getChildFile ("hall.block"), host::makeBrellinState (*found.getFirst(), {}));
    const auto run = runHost (juce::File (paths::fxBundle), {
                                                                "project " + quoted (block),
                                                                "wait-slot1 \"Dry Level\"",
                                                                "has-editor",
                                                                "has-editor",
                                                                "pause 300",
                                                                "open",
                                                                "pause 1500",
                                                                "move " + juce::String (restingPlace),
                                                                shotLine ("hall"),
                                                            });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.lines ("has an editor:").size(), 2) << run.output;
    EXPECT_EQ (run.line ("has an editor:"), "yes");

    // Opened for real: Dragonfly's own UI under the header, drawn.
    const auto image = shot ("hall");
    ASSERT_TRUE (image.isValid());
    EXPECT_GT (image.getHeight(), 44 + 200);
    EXPECT_GT (coloursIn (image, image.getBounds().withTrimmedTop (44)), 50) << "the hosted UI is drawn";
}
//==============================================================================
TEST_F (Gui, ProtettoMovesTheRunningPluginWithItsSettingsAndBack)
{
    // PROTETTO, between the plug-in chooser and PRESET, in both variants' headers.
    constexpr const char* protettoButton = "390 21";

    struct Case
    {
        const char* bundle;
        const char* fixture;
        std::vector<float> settings;
        const char* firstName;
        float levelTolerance; // the level of one block: Tri Gain's varies with the tone, Tone Box's is steady
    };
    const Case cases[] = {
        { paths::fxBundle, "fixture_trigain", { 0.8f, 0.3f, 1.0f }, "Gain", 2.0f },
        { paths::instrumentBundle, "fixture_tonebox", { 0.6f }, "Level", 0.1f },
    };

    const auto blockIn = [this] (const char* name) {
        juce::MemoryBlock b;
        shots.getChildFile (name).loadFileAsData (b);
        return b;
    };
    const auto rootOf = [] (const juce::MemoryBlock& b) { return juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize()); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);

        // The fixture's settings, from a plug-in of its own in this process.
        juce::String error;
        auto settingsFrom = host::loadBundle (fixture (c.fixture), 48000.0, 256, error);
        ASSERT_NE (settingsFrom, nullptr) << error;
        for (size_t i = 0; i < c.settings.size(); ++i)
            settingsFrom->getParameters()[(int) i]->setValueNotifyingHost (c.settings[i]);
        juce::MemoryBlock state;
        settingsFrom->getStateInformation (state);
        const auto project = writeBlock (shots.getChildFile ("project.block"), host::makeBrellinState (host::describeBundle (fixture (c.fixture)), state));

        const auto slots = "slots " + juce::String ((int) c.settings.size());
        const auto run = runHost (juce::File (c.bundle), {
                                                             "open",
                                                             "project " + quoted (project),
                                                             "wait-slot1 " + juce::String (c.firstName),
                                                             "guests", slots, "level", "save " + quoted (shots.getChildFile ("before.block")),
                                                             "click " + juce::String (protettoButton), // on: into a guest
                                                             "wait-guests 1 10000",
                                                             slots, "level", "save " + quoted (shots.getChildFile ("on.block")),
                                                             "click " + juce::String (protettoButton), // off: back into the DAW's process
                                                             "wait-guests 0 10000",
                                                             slots, "level", "save " + quoted (shots.getChildFile ("off.block")),
                                                         });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // The guest runs exactly while PROTETTO is on; the slots and the sound stay as they were.
        EXPECT_EQ (run.lines ("guests"), juce::StringArray ({ "0", "1", "0" })) << run.output;
        const auto values = run.lines ("slots");
        ASSERT_EQ (values.size(), 3) << run.output;
        EXPECT_EQ (values[0], values[1]) << run.output;
        EXPECT_EQ (values[0], values[2]) << run.output;
        EXPECT_TRUE (values[0].startsWith (juce::String (c.settings[0], 6))) << run.output;
        const auto levels = run.lines ("level");
        ASSERT_EQ (levels.size(), 3) << run.output;
        EXPECT_LT (levels[0].getFloatValue(), -3.0f) << "a level of the fixture's settings: " << run.output;
        for (int i = 1; i < 3; ++i)
            EXPECT_NEAR (levels[i].getFloatValue(), levels[0].getFloatValue(), c.levelTolerance) << run.output;

        // The project says so, and keeps the plug-in and its state throughout.
        const auto before = rootOf (blockIn ("before.block")), on = rootOf (blockIn ("on.block")), off = rootOf (blockIn ("off.block"));
        ASSERT_TRUE (before != nullptr && on != nullptr && off != nullptr);
        EXPECT_FALSE (before->hasAttribute ("isolated"));
        EXPECT_EQ (on->getStringAttribute ("isolated"), "1");
        EXPECT_FALSE (off->hasAttribute ("isolated"));

        for (const auto* child : { "PLUGIN", "STATE", "SLOTS" })
        {
            ASSERT_NE (before->getChildByName (child), nullptr) << child;
            for (const auto* doc : { on.get(), off.get() })
                EXPECT_TRUE (doc->getChildByName (child) != nullptr && doc->getChildByName (child)->isEquivalentTo (before->getChildByName (child), false))
                    << child << ": " << (doc == on.get() ? "on" : "off");
        }
    }
}

// With protected hosting the plug-in runs in brellin-guest, and its own GUI comes from there:
// the guest's window embedded in Brellin's, where the in-process GUI would be.
namespace
{
constexpr const char* windowButton = "626 21";   // FINESTRA / DENTRO
constexpr const char* restartButton = "380 164"; // RIAVVIA, under the status
constexpr const char* insideFace = "300 150";    // Face Plate's 160, 106

/** The part of an editor's screenshot under the header: what the hosted plug-in shows. */
juce::Image bodyOf (const juce::Image& shot)
{
    return shot.isValid() ? shot.getClippedImage (shot.getBounds().withTrimmedTop (44)).createCopy() : juce::Image();
}
} // namespace

TEST_F (Gui, AProtectedPluginsGuiShowsInBrellinsWindowAsInProcessAndGoesWithItsProcess)
{
    const CatalogHome home (effectCatalog());
    const auto log = shots.getChildFile ("face-plate.log");
    const ScopedVariable logVariable ("BRELLIN_FACE_PLATE_LOG", log.getFullPathName());
    const auto click = [] (const char* where) { return "click " + juce::String (where); };
    const auto rest = "move " + juce::String (restingPlace);
    const auto detached = shots.getChildFile ("protected-detached-window.png");

    const juce::StringArray script {
        "state " + quoted (fixture ("fixture_faceplate")) + " isolated",
        "wait-slot1 \"Face Gain\"",
        "open",
        "guests",
        rest,
        shotLine ("protected-embedded"),
        // A click and keys into the GUI: they reach the plug-in in its process, under a window
        // manager too (whose focus round after the click comes before or after the plug-in's).
        click (insideFace),
        "wait-lines " + quoted (log) + " 1",
        "type ok",
        "wait-file " + quoted (log) + " \"key k\" 5000",
        click (chooserButton),
        "wait-size 760 484",
        rest,
        shotLine ("protected-browser"),
        click (chooserButton),
        "wait-size 760 344",
        shotLine ("protected-again"),
        click (windowButton), // FINESTRA
        "wait-size 760 134",
        "shot-window \"Face Plate .+ Brellin FX\" " + quoted (detached),
        rest,
        shotLine ("protected-detached-body"),
        click (windowButton), // DENTRO
        "wait-size 760 344",
        shotLine ("protected-attached"),
        // The plug-in resizes its own editor on a key: Brellin's follows.
        click (insideFace),
        "wait-lines " + quoted (log) + " 4",
        "type +",
        "wait-size 760 394",
        rest,
        shotLine ("protected-grown"),
        // The plug-in's process dies under its GUI.
        "kill-guest",
        "wait-size 760 204",
        rest,
        shotLine ("protected-ended"),
        click (restartButton),
        "wait-size 760 344",
        "wait-guests 1",
        rest,
        shotLine ("protected-restarted"),
        click (insideFace),
        "wait-lines " + quoted (log) + " 6",
        "type z",
        "wait-file " + quoted (log) + " \"key z\" 5000",
        // Brellin's own search box takes the keys back from the plug-in's GUI: Return loads the
        // one row its text leaves.
        click (chooserButton),
        "wait-size 760 484",
        click (searchBox),
        "type \"Tri Gain\"",
        "key Return",
        "wait-slot1 Gain 5000",
    };
    const auto run = runHost (juce::File (paths::fxBundle), script);
    EXPECT_EQ (run.exitCode, 0) << run.output; // the screenshots it did take still tell
    EXPECT_EQ (run.lines ("guests").joinIntoString (" "), "1 1") << "the plug-in ran in a guest process";

    // Where the in-process GUI is, as it is (the reference is the in-process editor's).
    const auto embedded = shot ("protected-embedded");
    ASSERT_TRUE (embedded.isValid());
    EXPECT_EQ (embedded.getBounds(), juce::Rectangle<int> (editorWidth, faceHeight));
    EXPECT_EQ (faceBounds (embedded), faceArea);
    const auto inProcess = juce::ImageFileFormat::loadFrom (juce::File (paths::guiReferences).getChildFile ("fx-face-plate-embedded.png"));
    EXPECT_EQ (differenceBetween (bodyOf (embedded), bodyOf (inProcess), "the in-process editor's body"), juce::String());

    // What the GUI got, in order: the clicks and the keys; after RIAVVIA the new one's.
    EXPECT_EQ (juce::StringArray::fromLines (log.loadFileAsString().trimEnd()).joinIntoString ("; "),
               "click 160 106; key o; key k; click 160 106; key +; click 160 106; key z");

    EXPECT_EQ (countFace (shot ("protected-browser")), 0) << "the GUI shows through the browser at " << faceBounds (shot ("protected-browser")).toString();
    EXPECT_EQ (faceBounds (shot ("protected-again")), faceArea);

    // FINESTRA moves it into the separate window, whole; DENTRO brings it back.
    const auto window = juce::ImageFileFormat::loadFrom (detached);
    ASSERT_TRUE (window.isValid()) << run.output;
    EXPECT_EQ (faceBounds (window).getWidth(), 480);
    EXPECT_EQ (faceBounds (window).getHeight(), 300);
    EXPECT_EQ (countFace (window), 480 * 300);
    EXPECT_EQ (countFace (shot ("protected-detached-body")), 0);
    EXPECT_EQ (faceBounds (shot ("protected-attached")), faceArea);
    EXPECT_EQ (faceBounds (shot ("protected-grown")), juce::Rectangle<int> (90, 44, 580, 350)) << "grown, centred under the header";

    // Its process gone, nothing of its GUI stays: the status and RIAVVIA; RIAVVIA brings it back.
    const auto ended = shot ("protected-ended");
    ASSERT_EQ (ended.getBounds(), juce::Rectangle<int> (editorWidth, 204));
    EXPECT_EQ (countFace (ended), 0);
    EXPECT_EQ (differenceFromReference (ended, "fx-face-plate-protected-ended"), juce::String());
    EXPECT_EQ (faceBounds (shot ("protected-restarted")), faceArea);
}

TEST_F (Gui, AThirdPartyGuiRunsProtectedAsInProcess)
{
    const juce::File zamTube ("/usr/lib/vst3/ZamTube.vst3");

    if (! zamTube.isDirectory())
        GTEST_SKIP() << "ZamTube is not installed (Debian's zam-plugins)";

    const CatalogHome home (effectCatalog());
    const auto rest = "move " + juce::String (restingPlace);
    const auto run = runHost (juce::File (paths::fxBundle), {
                                                                "open",
                                                                rest,
                                                                shotLine ("zam-none"),
                                                                "state " + quoted (zamTube),
                                                                "wait-slot1 \"Buffer Size\"",
                                                                rest,
                                                                shotLine ("zam-in-process"),
                                                                "state " + quoted (zamTube) + " isolated",
                                                                "wait-guests 1",
                                                                rest,
                                                                shotLine ("zam-protected"),
                                                                "click " + juce::String (chooserButton),
                                                                "wait-size 760 484",
                                                                rest,
                                                                shotLine ("zam-protected-browser"),
                                                                "click " + juce::String (chooserButton),
                                                                "kill-guest",
                                                                "wait-size 760 204",
                                                                rest,
                                                                shotLine ("zam-protected-ended"),
                                                            });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto none = shot ("zam-none"), inProcess = shot ("zam-in-process"), isolated = shot ("zam-protected");
    const auto browser = shot ("zam-protected-browser"), ended = shot ("zam-protected-ended");
    ASSERT_TRUE (none.isValid() && inProcess.isValid() && isolated.isValid() && browser.isValid() && ended.isValid());

    // ZamTube's own GUI, drawn by it in its process, as it is drawn in Brellin's.
    EXPECT_GT (inProcess.getHeight(), 44 + 60);
    EXPECT_EQ (isolated.getBounds(), inProcess.getBounds());
    EXPECT_EQ (differenceBetween (bodyOf (isolated), bodyOf (inProcess), "the in-process GUI"), juce::String());

    // The browser's list as with nothing hosted, pixel for pixel: nothing of ZamTube's window on it.
    const juce::Rectangle<int> list { 12, 94, 736, 320 };
    int differing = 0;

    for (int y = list.getY(); y < list.getBottom(); ++y)
        for (int x = list.getX(); x < list.getRight(); ++x)
            differing += browser.getPixelAt (x, y) != none.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (differing, 0);

    // Killed under its GUI: the status in the body, and around it the body's plain colour, with
    // nothing of the GUI's last pixels.
    ASSERT_EQ (ended.getBounds(), juce::Rectangle<int> (editorWidth, 204));
    EXPECT_GT (coloursIn (ended, { 20, 64, 720, 80 }), 3) << "the status is written in the body";
    const auto body = ended.getPixelAt (4, 50);
    int plain = 0, all = 0;

    for (int y = 45; y < ended.getHeight(); ++y)
        for (int x = 0; x < ended.getWidth(); ++x, ++all)
            plain += ended.getPixelAt (x, y) == body ? 1 : 0;

    EXPECT_GT (plain * 10, all * 9) << "the body holds more than its text and RIAVVIA";
}

namespace
{
/** Size Plate's editor colour (SizePlate::plateColour). */
bool isPlate (juce::Colour c)
{
    return c.getRed() <= 15 && std::abs (c.getGreen() - 0xC8) <= 15 && std::abs (c.getBlue() - 0xC8) <= 15;
}

/** The smallest rectangle holding every pixel of Size Plate's colour (empty when there is none). */
juce::Rectangle<int> plateBounds (const juce::Image& image)
{
    juce::Rectangle<int> found;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isPlate (image.getPixelAt (x, y)))
                found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : found.getUnion ({ x, y, 1, 1 });

    return found;
}
} // namespace

TEST_F (Gui, AResizableGuiTakesTheDetachedWindowsSizeWithinItsLimitsProtectedAsInProcess)
{
    const CatalogHome home (effectCatalog());
    const auto title = juce::String ("\"Size Plate .+ Brellin FX\"");

    // The user drags the separate window's corner: the plug-in takes the size within its limits
    // (300 x 200 to 900 x 700), and the window follows what it took.
    struct Step
    {
        const char* name;
        int askedWidth, askedHeight, width, height;
    };
    const Step steps[] = {
        { "grown", 640, 480, 640, 480 },
        { "past-the-largest", 1200, 900, 900, 700 },
        { "past-the-smallest", 100, 100, 300, 200 },
        { "within-again", 520, 330, 520, 330 },
    };

    struct Case
    {
        const char* name;
        bool isolated;
    };
    const Case cases[] = { { "in-process", false }, { "protected", true } };
    std::map<juce::String, HostRun> runs;

    for (const auto& c : cases)
    {
        const auto shotOf = [&] (const juce::String& step) { return shots.getChildFile (juce::String (c.name) + "-" + step + ".png"); };
        juce::StringArray script { "state " + quoted (fixture ("fixture_sizeplate")) + (c.isolated ? " isolated" : ""),
                                   "wait-slot1 \"Plate Gain\"",
                                   "open",
                                   "guests",
                                   "wait-size 760 344",
                                   "click " + juce::String (windowButton), // FINESTRA
                                   "wait-size 760 134",
                                   "wait-window-size " + title + " 480 300",
                                   "shot-window " + title + " " + quoted (shotOf ("opened")) };

        for (const auto& step : steps)
            script.addArray ({ "size-window " + title + " " + juce::String (step.askedWidth) + " " + juce::String (step.askedHeight),
                               "wait-window-size " + title + " " + juce::String (step.width) + " " + juce::String (step.height),
                               "shot-window " + title + " " + quoted (shotOf (step.name)) });

        // DENTRO: back in the main editor, as a new editor at the size it opens with.
        script.addArray ({ "click " + juce::String (windowButton), "wait-size 760 344", "size" });
        runs[c.name] = runHost (juce::File (paths::fxBundle), script);
        const auto& run = runs[c.name];
        EXPECT_EQ (run.exitCode, 0) << c.name << "\n"
                                    << run.output;
        EXPECT_EQ (run.line ("guests"), c.isolated ? "1" : "0") << c.name;

        const auto check = [&] (const juce::String& step, int width, int height) {
            const auto image = juce::ImageFileFormat::loadFrom (shotOf (step));
            ASSERT_TRUE (image.isValid()) << c.name << " " << step;
            EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (width, height)) << c.name << " " << step << ": the window";
            EXPECT_EQ (plateBounds (image), juce::Rectangle<int> (width, height)) << c.name << " " << step << ": the plug-in's GUI";
        };

        check ("opened", 480, 300);

        for (const auto& step : steps)
            check (step.name, step.width, step.height);
    }

    // Protected, each size looks as in-process (the plug-in writes its size in the middle).
    for (const auto* step : { "opened", "grown", "past-the-largest", "past-the-smallest", "within-again" })
    {
        const auto inProcess = juce::ImageFileFormat::loadFrom (shots.getChildFile (juce::String ("in-process-") + step + ".png"));
        const auto isolated = juce::ImageFileFormat::loadFrom (shots.getChildFile (juce::String ("protected-") + step + ".png"));
        EXPECT_EQ (differenceBetween (isolated, inProcess, juce::String ("the in-process window, ") + step), juce::String());
    }

    EXPECT_EQ (runs["protected"].line ("size"), runs["in-process"].line ("size"));
}

TEST_F (Gui, AProtectedPluginWithoutAGuiOfItsOwnGetsTheGenericEditor)
{
    const CatalogHome home (effectCatalog());
    const auto run = runHost (juce::File (paths::fxBundle), {
                                                                "state " + quoted (fixture ("fixture_trigain")) + " isolated",
                                                                "wait-slot1 Gain",
                                                                "open",
                                                                "wait-guests 1",
                                                                "wait-size 760 464", // the generic editor, 560 x 420, under the header
                                                                "move " + juce::String (restingPlace),
                                                                shotLine ("protected-generic"),
                                                            });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Drawn by Brellin from the guest's parameters: sliders and their names.
    const auto image = shot ("protected-generic");
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (editorWidth, 464));
    EXPECT_GT (coloursIn (image, { 100, 44, 560, 420 }), 10);
}

} // namespace brellin::test
