#include "platform/LazyLv2Format.h"

#include <cstdlib>

namespace brellin::platform
{
juce::FileSearchPath lv2SearchPath (juce::FileSearchPath defaultFolders)
{
    auto path = std::move (defaultFolders);

    if (const auto* env = std::getenv ("LV2_PATH"); env != nullptr)
        for (const auto& folder : juce::StringArray::fromTokens (juce::String::fromUTF8 (env), ":", ""))
            if (folder.trim().isNotEmpty())
                path.addIfNotAlreadyThere (juce::File::getCurrentWorkingDirectory().getChildFile (folder.trim()));

    return path;
}

juce::FileSearchPath lv2PathFoldersBeyond (const juce::FileSearchPath& defaultFolders)
{
    const auto all = lv2SearchPath (defaultFolders);
    juce::FileSearchPath extra;

    for (int i = defaultFolders.getNumPaths(); i < all.getNumPaths(); ++i)
        extra.add (all[i]);

    return extra;
}
} // namespace brellin::platform

#if JUCE_PLUGINHOST_LV2

    #include "platform/MessageThread.h"

    #include <condition_variable>
    #include <thread>

namespace brellin::platform
{
namespace
{
std::unique_ptr<juce::LV2PluginFormat> buildWorld()
{
    auto format = std::make_unique<juce::LV2PluginFormat>(); // reads JUCE's default folders

    // Then only what LV2_PATH adds: a bundle read twice is reloaded, with a warning per plug-in.
    if (const auto extra = lv2PathFoldersBeyond (format->getDefaultLocationsToSearch()); extra.getNumPaths() > 0)
        format->searchPathsForPlugins (extra, true, false);

    return format;
}

/** The process's one LV2 format, while some LazyLv2Format exists. Any thread. */
class SharedWorld final
{
public:
    static SharedWorld& get()
    {
        static SharedWorld world;
        return world;
    }

    ~SharedWorld() { joinBuilder(); }

    void addUser()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++users;
    }

    void removeUser()
    {
        std::shared_ptr<juce::LV2PluginFormat> last;
        {
            std::unique_lock<std::mutex> lock (mutex);

            if (--users > 0)
                return;

            built.wait (lock, [this] { return ! building; });
            last = std::move (format);
        }

        joinBuilder();
        last.reset(); // freed here, outside the lock, unless an instance made from it still lives
    }

    void buildInBackground()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (users == 0 || format != nullptr || building)
                return;

            building = true;
        }

        joinBuilder(); // an earlier builder has finished: building was false
        const std::lock_guard<std::mutex> lock (builderMutex);
        builder = std::thread ([this] { finish (buildWorld()); });
    }

    std::shared_ptr<juce::LV2PluginFormat> acquire()
    {
        {
            std::unique_lock<std::mutex> lock (mutex);
            built.wait (lock, [this] { return ! building; });

            if (format != nullptr)
                return format;

            building = true;
        }

        // Built here, without the lock held, by the first thread that needs it.
        finish (buildWorld());
        const std::lock_guard<std::mutex> lock (mutex);
        return format;
    }

    int worldsBuilt() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return builds;
    }

private:
    SharedWorld() = default;

    void finish (std::unique_ptr<juce::LV2PluginFormat> made)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        format = std::move (made);
        building = false;
        ++builds;
        built.notify_all();
    }

    void joinBuilder()
    {
        const std::lock_guard<std::mutex> lock (builderMutex);

        if (builder.joinable())
            builder.join();
    }

    mutable std::mutex mutex; // users, format, building, builds
    std::condition_variable built;
    int users = 0;
    bool building = false;
    int builds = 0;
    std::shared_ptr<juce::LV2PluginFormat> format;

    std::mutex builderMutex; // builder
    std::thread builder;
};

/** Runs fn where the shared world may be used (see the header): on the message thread, or
    holding the message-manager lock. */
template <typename Fn>
auto withWorld (Fn&& fn)
{
    if (onMessageThread())
        return fn();

    const juce::MessageManagerLock mmLock;
    return fn();
}
} // namespace

LazyLv2Format::LazyLv2Format()
{
    SharedWorld::get().addUser();
}

LazyLv2Format::~LazyLv2Format()
{
    {
        const std::lock_guard<std::mutex> lock (creationLock);
        inner.reset();
    }

    SharedWorld::get().removeUser();
}

void LazyLv2Format::prepareInBackground()
{
    SharedWorld::get().buildInBackground();
}

int LazyLv2Format::worldsBuilt()
{
    return SharedWorld::get().worldsBuilt();
}

bool LazyLv2Format::isLoaded() const
{
    const std::lock_guard<std::mutex> lock (creationLock);
    return inner != nullptr;
}

juce::LV2PluginFormat& LazyLv2Format::format()
{
    const std::lock_guard<std::mutex> lock (creationLock);

    if (inner == nullptr)
        inner = SharedWorld::get().acquire();

    return *inner;
}

void LazyLv2Format::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& id)
{
    auto& f = format();
    withWorld ([&] { f.findAllTypesForFile (results, id); });
}

bool LazyLv2Format::fileMightContainThisPluginType (const juce::String& id)
{
    // A URI's scheme: a letter, then letters, digits, '+', '-' or '.', then a colon (what serd's
    // serd_uri_string_has_scheme checks for JUCE's format).
    const auto scheme = id.upToFirstOccurrenceOf (":", false, false);

    return id.contains (":") && scheme.isNotEmpty() && juce::CharacterFunctions::isLetter (scheme[0])
           && scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}

juce::String LazyLv2Format::getNameOfPluginFromIdentifier (const juce::String& id)
{
    return format().getNameOfPluginFromIdentifier (id);
}

bool LazyLv2Format::pluginNeedsRescanning (const juce::PluginDescription& desc)
{
    return format().pluginNeedsRescanning (desc);
}

bool LazyLv2Format::doesPluginStillExist (const juce::PluginDescription& desc)
{
    auto& f = format();
    return withWorld ([&] { return f.doesPluginStillExist (desc); });
}

juce::StringArray LazyLv2Format::searchPathsForPlugins (const juce::FileSearchPath& paths, bool recursive, bool allowAsync)
{
    auto& f = format();
    return withWorld ([&] { return f.searchPathsForPlugins (paths, recursive, allowAsync); });
}

juce::FileSearchPath LazyLv2Format::getDefaultLocationsToSearch()
{
    return format().getDefaultLocationsToSearch();
}

void LazyLv2Format::createPluginInstance (const juce::PluginDescription& desc, double initialSampleRate,
                                          int initialBufferSize, PluginCreationCallback callback)
{
    // On the message thread JUCE's LV2 format creates synchronously (and uses the world there).
    JUCE_ASSERT_MESSAGE_THREAD
    juce::String error;
    auto created = format().createInstanceFromDescription (desc, initialSampleRate, initialBufferSize, error);
    callback (std::move (created), error);
}
} // namespace brellin::platform

#endif
