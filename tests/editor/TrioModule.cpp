// A VST3 module with three audio-effect classes in one bundle, for the browser's "open a file"
// path (JUCE's VST3 wrapper puts one plug-in in each bundle). Written against the SDK's interface
// headers only: a factory and a component that answers what a host asks while describing a class.
// It cannot process audio and is never loaded as a hosted plug-in.
#define INIT_CLASS_IID
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <atomic>
#include <cstring>

using namespace Steinberg;

namespace
{
// One row of the table that both getClassInfo and createInstance read, so what a host is told and
// what it can create come from the same ids.
struct ClassEntry
{
    TUID cid;
    const char* name;
};

// Class order is what a host reports; the first one is "Trio Alba".
const ClassEntry classes[] = {
    { INLINE_UID (0x7A1B0001, 0x54524941, 0x4F464958, 0x00000001), "Trio Alba" },
    { INLINE_UID (0x7A1B0002, 0x54524941, 0x4F464958, 0x00000002), "Trio Brina" },
    { INLINE_UID (0x7A1B0003, 0x54524941, 0x4F464958, 0x00000003), "Trio Cielo" },
};

// Widens each char by a plain cast, which gives the right character only for ASCII. String128
// holds 128 units, so at most 127 are copied and the last place is kept for the terminator:
// "Input" fills 0 to 4 and the zero goes to 5.
void copyAscii (Vst::String128 dest, const char* text)
{
    int i = 0;
    for (; text[i] != 0 && i < 127; ++i)
        dest[i] = (Vst::TChar) text[i];
    dest[i] = 0;
}

// Reference-counted and deleted by its own release, so it must live on the heap. The count is its
// only state; the other answers are fixed.
class DescribedComponent final : public Vst::IComponent
{
public:
    tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
    {
        // These three interfaces form a single inheritance chain, so one pointer serves for each
        // of them. An interface added as a second base would need its own cast.
        if (FUnknownPrivate::iidEqual (queryIid, FUnknown::iid) || FUnknownPrivate::iidEqual (queryIid, IPluginBase::iid)
            || FUnknownPrivate::iidEqual (queryIid, Vst::IComponent::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++refCount; }

    uint32 PLUGIN_API release() override
    {
        // The new count is kept in a local because no member may be read after the delete. The
        // atomic decrement lets just one caller see zero.
        const auto left = --refCount;
        if (left == 0)
            delete this;
        return (uint32) left;
    }

    tresult PLUGIN_API initialize (FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }

    tresult PLUGIN_API getControllerClassId (TUID) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode (Vst::IoMode) override { return kResultOk; }

    // The direction is ignored: one audio bus in and one out, and no event buses.
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection) override
    {
        return type == Vst::kAudio ? 1 : 0;
    }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        // Has to agree with getBusCount: index 0 of the audio type is the one bus there is. A
        // refused call leaves bus untouched.
        if (type != Vst::kAudio || index != 0)
            return kInvalidArgument;

        bus.mediaType = type;
        bus.direction = dir;
        bus.channelCount = 2;
        copyAscii (bus.name, dir == Vst::kInput ? "Input" : "Output");
        bus.busType = Vst::kMain;
        bus.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus (Vst::MediaType, Vst::BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive (TBool) override { return kResultOk; }
    tresult PLUGIN_API setState (IBStream*) override { return kResultOk; }
    // Reports success without writing to the stream, as the component has no settings to keep.
    tresult PLUGIN_API getState (IBStream*) override { return kResultOk; }

private:
    // Starts at 1 for whoever calls new; createInstance gives that reference back.
    std::atomic<int> refCount { 1 };
};

class TrioFactory final : public IPluginFactory
{
public:
    tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
    {
        // The later factory interfaces are refused, so a host has to describe the classes through
        // getClassInfo.
        if (FUnknownPrivate::iidEqual (queryIid, FUnknown::iid) || FUnknownPrivate::iidEqual (queryIid, IPluginFactory::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // One static factory for the module's lifetime.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        *info = PFactoryInfo ("Fixture Audio", "", "", PFactoryInfo::kNoFlags);
        return kResultOk;
    }

    // Taken from the table, 3 at present, so a new row needs no change here.
    int32 PLUGIN_API countClasses() override { return (int32) (sizeof (classes) / sizeof (classes[0])); }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (index < 0 || index >= countClasses())
            return kInvalidArgument;

        *info = PClassInfo (classes[index].cid, PClassInfo::kManyInstances, kVstAudioEffectClass, classes[index].name);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString queryIid, void** obj) override
    {
        *obj = nullptr;

        for (const auto& entry : classes)
        {
            // Despite its string type, cid is 16 raw bytes that may contain zeros; it must not be
            // handled as text.
            if (FUnknownPrivate::iidEqual (cid, entry.cid))
            {
                auto* component = new DescribedComponent();
                // On success the count goes from 1 to 2, and the release below leaves the host
                // holding the one reference. If the interface is refused the count stays 1, so
                // that release deletes the component and obj stays null.
                const auto result = component->queryInterface (queryIid, obj);
                component->release();
                return result;
            }
        }

        return kNoInterface;
    }
};

TrioFactory factory;
} // namespace

extern "C"
{
    // Hosts look these three functions up by name, hence the C linkage and the default visibility,
    // which keeps them exported even from a build that hides symbols.
    __attribute__ ((visibility ("default"))) IPluginFactory* PLUGIN_API GetPluginFactory() { return &factory; }
    __attribute__ ((visibility ("default"))) bool ModuleEntry (void*) { return true; }
    __attribute__ ((visibility ("default"))) bool ModuleExit() { return true; }
}
