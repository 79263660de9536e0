// The audio-device classes: the process-wide device types, the type list
// and the wrapper of one device with the relay that carries its blocks and
// list changes to the engine's functions.
#include "midi/jaudiowrapper.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <dlfcn.h>

#include <climits>
#include <iostream>
#include <memory>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"
#include "midi/jaudiowrapper_internal.h"

namespace {

kivclass *s_wrapper_class = nullptr;
kivclass *s_typelist_class = nullptr;

// The device manager, its types for this platform and their names, in the
// same order. Made once and kept until the process ends: the types hold
// the scans every wrapper reads. Made inside the function-local static so
// that the class library's leak counters, made with the first type, outlive
// it and find every type deleted at exit.
struct DeviceTypes {
    juce::AudioDeviceManager manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    std::vector<symbol *> names;

    DeviceTypes()
    {
        manager.createAudioDeviceTypes(types);
        rename();
    }

    void rename()
    {
        names.clear();
        for (juce::AudioIODeviceType *t : types)
            names.push_back(gensym(t->getTypeName().toRawUTF8()));
    }
};

DeviceTypes &device_types()
{
    static DeviceTypes t;
    return t;
}

// libjack prints every failed connection to a server on standard error
// through its error and info printers, and the JACK type's scan opens a
// client with no printer of its own set: without a server that is a few
// lines on every scan. Both printers are made silent before every scan,
// and again after each device is made, as a JACK device sets its own error
// printer (which only writes in the class library's debug builds). The
// library stays loaded: the JACK type keeps it open anyway.
void silence_jack()
{
    using printer = void (*)(const char *);
    using setter = void (*)(printer);
    static const std::vector<setter> setters = [] {
        std::vector<setter> found;
        void *lib = dlopen("libjack.so.0", RTLD_LAZY);
        if (!lib)
            lib = dlopen("libjack.so", RTLD_LAZY);
        if (!lib)
            return found;
        for (const char *name : {"jack_set_error_function", "jack_set_info_function"})
            if (auto set = reinterpret_cast<setter>(dlsym(lib, name)))
                found.push_back(set);
        return found;
    }();
    const printer silent = [](const char *) {};
    for (setter set : setters)
        set(silent);
}

// A rescan of the type. The class library's debug builds write the status
// of a failed JACK connection to std::cerr from inside the scan; Kiv
// reports on its console, and a scan without a JACK server is the normal
// case, so std::cerr is closed while the scan runs (main thread).
void rescan(juce::AudioIODeviceType &type)
{
    silence_jack();
#if JUCE_DEBUG
    std::streambuf *saved = std::cerr.rdbuf(nullptr);
#endif
    type.scanForDevices();
#if JUCE_DEBUG
    std::cerr.rdbuf(saved);
#endif
}

// The engine's functions, stored and read atomically: the engine may
// replace one while the audio thread calls it.
jaudiowrapper_iofn load_io(t_jaudiowrapper *x)
{
    return __atomic_load_n(&x->iocallback, __ATOMIC_ACQUIRE);
}

jaudiowrapper_hardwarefn load_hardware(t_jaudiowrapper *x)
{
    return __atomic_load_n(&x->hardwarecallback, __ATOMIC_ACQUIRE);
}

// Carries the device's blocks and the type's list changes to the engine.
class WrapperCallback final : public juce::AudioIODeviceCallback,
                              public juce::AudioIODeviceType::Listener {
public:
    explicit WrapperCallback(t_jaudiowrapper *x) : x_(x) {}

    // Audio thread. Without an io function the outputs are silenced, so
    // that the device never plays what its buffers held before.
    void audioDeviceIOCallbackWithContext(const float *const *inputs, int numinputs,
                                          float *const *outputs, int numoutputs, int frames,
                                          const juce::AudioIODeviceCallbackContext &) override
    {
        if (jaudiowrapper_iofn fn = load_io(x_)) {
            fn(x_->owner, inputs, numinputs, outputs, numoutputs, frames);
            return;
        }
        for (int i = 0; i < numoutputs; i++)
            if (outputs[i])
                juce::FloatVectorOperations::clear(outputs[i], frames);
    }

    void audioDeviceAboutToStart(juce::AudioIODevice *) override {}
    void audioDeviceStopped() override {}

    // Any thread the device reports from; the console takes rows from all.
    void audioDeviceError(const juce::String &message) override
    {
        object_error(&x_->ob, "%s", message.toRawUTF8());
    }

    // Main thread (the types report through the message loop).
    void audioDeviceListChanged() override
    {
        if (jaudiowrapper_hardwarefn fn = load_hardware(x_))
            fn(x_->owner);
    }

private:
    t_jaudiowrapper *x_;
};

juce::AudioIODeviceType *type_of(t_jaudiowrapper *x)
{
    return static_cast<juce::AudioIODeviceType *>(x->type);
}

juce::AudioIODevice *device_of(t_jaudiowrapper *x)
{
    return x ? static_cast<juce::AudioIODevice *>(x->device) : nullptr;
}

WrapperCallback *callback_of(t_jaudiowrapper *x)
{
    return static_cast<WrapperCallback *>(x->callback);
}

void delete_device(t_jaudiowrapper *x)
{
    delete device_of(x);
    x->device = nullptr;
}

symbol *symbol_of(const juce::String &text)
{
    return gensym(text.toRawUTF8());
}

const char *text_of(symbol *s)
{
    return s && s->name ? s->name : "";
}

// A list of n items for the caller (sysmem_newptr); null for none or when
// memory fails, the count then 0.
template <typename T> T *new_list(int n, long *count)
{
    T *list = n > 0 ? static_cast<T *>(sysmem_newptr(long(sizeof(T)) * n)) : nullptr;
    *count = list ? n : 0;
    return list;
}

template <typename T, typename From>
void hand_out(const juce::Array<From> &values, T **out, long *count)
{
    if (!out || !count)
        return;
    T *list = new_list<T>(values.size(), count);
    for (long i = 0; i < *count; i++)
        list[i] = T(values[int(i)]);
    *out = list;
}

void hand_out(const juce::StringArray &names, symbol ***out, long *count)
{
    if (!out || !count)
        return;
    symbol **list = new_list<symbol *>(names.size(), count);
    for (long i = 0; i < *count; i++)
        list[i] = symbol_of(names[int(i)]);
    *out = list;
}

// The buffer size the device is opened with: the stored one when an int
// holds it, else 0 (the device's own choice).
int open_size(const t_jaudiowrapper *x)
{
    return x->vectorsize > 0 && x->vectorsize <= INT_MAX ? int(x->vectorsize) : 0;
}

// Opens a closed device with every channel at the stored rate and size.
// A refusal is posted once and leaves the device closed. True when open.
bool open_device(t_jaudiowrapper *x)
{
    juce::AudioIODevice *d = device_of(x);
    if (!d)
        return false;
    if (d->isOpen())
        return true;
    juce::BigInteger inputs, outputs;
    inputs.setRange(0, d->getInputChannelNames().size(), true);
    outputs.setRange(0, d->getOutputChannelNames().size(), true);
    juce::String refusal = d->open(inputs, outputs, x->samplerate, open_size(x));
    if (refusal.isEmpty() && d->isOpen())
        return true;
    if (refusal.isEmpty())
        refusal = "audio device " + d->getName() + " could not be opened";
    object_error(&x->ob, "%s", refusal.toRawUTF8());
    if (d->isOpen())
        d->close();
    return false;
}

// After a rate or size change: an open device is closed and opened with
// the new one, a playing device stopped first and started again after.
void reopen(t_jaudiowrapper *x)
{
    juce::AudioIODevice *d = device_of(x);
    if (!d || !d->isOpen())
        return;
    const bool playing = d->isPlaying();
    if (playing)
        d->stop();
    d->close();
    if (open_device(x) && playing)
        d->start(callback_of(x));
}

// The index of name among the type's input or output devices; 0 when it
// is not there or there is no device.
void current_index(t_jaudiowrapper *x, symbol *name, bool input, long *index)
{
    if (!index)
        return;
    *index = 0;
    if (!device_of(x) || !name)
        return;
    const int at = type_of(x)->getDeviceNames(input).indexOf(juce::String::fromUTF8(name->name));
    if (at > 0)
        *index = at;
}

void *wrapper_alloc(object *owner, symbol *type_name)
{
    return jaudiowrapper_new(owner, type_name);
}

void wrapper_free(t_jaudiowrapper *x)
{
    delete_device(x);
    if (WrapperCallback *cb = callback_of(x)) {
        if (juce::AudioIODeviceType *t = type_of(x))
            t->removeListener(cb);
        delete cb;
        x->callback = nullptr;
    }
}

void *typelist_alloc()
{
    return s_typelist_class ? object_alloc(s_typelist_class) : nullptr;
}

template <typename Fn> void add(kivclass *c, Fn fn, const char *name)
{
    class_addmethod(c, kiv::as_method(fn), name, A_CANT, 0);
}

} // namespace

namespace kiv::midi {

void jaudiowrapper_addtype(std::unique_ptr<juce::AudioIODeviceType> type)
{
    if (!type)
        return;
    DeviceTypes &t = device_types();
    t.types.add(type.release());
    t.rename();
}

void jaudiowrapper_removetype(const juce::String &name)
{
    DeviceTypes &t = device_types();
    for (int i = t.types.size(); --i >= 0;)
        if (t.types[i]->getTypeName() == name)
            t.types.remove(i);
    t.rename();
}

} // namespace kiv::midi

extern "C" {

void jaudiowrapper_setup(void)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    device_types();
}

void jaudiowrapper_initclass(void)
{
    jaudiowrapper_setup();
    if (!s_typelist_class) {
        kivclass *c = class_new("jaw_typelist", kiv::as_method(typelist_alloc), nullptr,
                                sizeof(object), nullptr, 0);
        if (c) {
            add(c, jaw_typelist_gettypes, "gettypes");
            class_register(gensym("nobox"), c);
            s_typelist_class = c;
        }
    }
    if (s_wrapper_class)
        return;
    kivclass *c = class_new("jaudiowrapper", kiv::as_method(wrapper_alloc),
                            kiv::as_method(wrapper_free), sizeof(t_jaudiowrapper), nullptr, A_CANT,
                            0);
    if (!c)
        return;
    add(c, jaudiowrapper_getsamplerates, "getsamplerates");
    add(c, jaudiowrapper_getvectorsizes, "getvectorsizes");
    add(c, jaudiowrapper_getdevicenames, "getdevicenames");
    add(c, jaudiowrapper_getnuminputchannels, "getnuminputchannels");
    add(c, jaudiowrapper_getnumoutputchannels, "getnumoutputchannels");
    add(c, jaudiowrapper_getinputchannelnames, "getinputchannelnames");
    add(c, jaudiowrapper_getoutputchannelnames, "getoutputchannelnames");
    add(c, jaudiowrapper_getdefaultdeviceindex, "getdefaultdeviceindex");
    add(c, jaudiowrapper_getcurrentinputdeviceindex, "getcurrentinputdeviceindex");
    add(c, jaudiowrapper_getcurrentoutputdeviceindex, "getcurrentoutputdeviceindex");
    add(c, jaudiowrapper_getdefaultvectorsize, "getdefaultvectorsize");
    add(c, jaudiowrapper_getdefaultsamplerate, "getdefaultsamplerate");
    add(c, jaudiowrapper_setsamplerate, "setsamplerate");
    add(c, jaudiowrapper_setvectorsize, "setvectorsize");
    add(c, jaudiowrapper_createdevice, "createdevice");
    add(c, jaudiowrapper_setiocallback, "setiocallback");
    add(c, jaudiowrapper_sethardwarecallback, "sethardwarecallback");
    add(c, jaudiowrapper_start, "start");
    add(c, jaudiowrapper_stop, "stop");
    class_register(gensym("nobox"), c);
    s_wrapper_class = c;
}

void jaw_typelist_gettypes(object *, symbol ***names, long *count)
{
    if (!names || !count)
        return;
    DeviceTypes &t = device_types();
    *names = t.names.empty() ? nullptr : t.names.data();
    *count = long(t.names.size());
}

t_jaudiowrapper *jaudiowrapper_new(object *owner, symbol *type_name)
{
    jaudiowrapper_initclass();
    DeviceTypes &all = device_types();
    juce::AudioIODeviceType *type = nullptr;
    if (!type_name || !type_name->name || !type_name->name[0]) {
        if (!all.types.isEmpty())
            type = all.types[0];
    } else {
        for (size_t i = 0; i < all.names.size(); i++)
            if (all.names[i] == type_name)
                type = all.types[int(i)];
    }
    if (!type) {
        error("unknown audio device type %s", text_of(type_name));
        return nullptr;
    }
    auto *x = reinterpret_cast<t_jaudiowrapper *>(object_alloc(s_wrapper_class));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->type = type;
    rescan(*type);
    const juce::StringArray inputs = type->getDeviceNames(true);
    const juce::StringArray outputs = type->getDeviceNames(false);
    x->device = type->createDevice(outputs[type->getDefaultDeviceIndex(false)],
                                   inputs[type->getDefaultDeviceIndex(true)]);
    silence_jack();
    auto *cb = new WrapperCallback(x);
    x->callback = cb;
    type->addListener(cb);
    return x;
}

void jaudiowrapper_getsamplerates(t_jaudiowrapper *x, double **rates, long *count)
{
    if (juce::AudioIODevice *d = device_of(x))
        hand_out(d->getAvailableSampleRates(), rates, count);
}

void jaudiowrapper_getvectorsizes(t_jaudiowrapper *x, long **sizes, long *count)
{
    if (juce::AudioIODevice *d = device_of(x))
        hand_out(d->getAvailableBufferSizes(), sizes, count);
}

void jaudiowrapper_getdevicenames(t_jaudiowrapper *x, long output, symbol ***names, long *count)
{
    if (!x || !type_of(x))
        return;
    rescan(*type_of(x));
    hand_out(type_of(x)->getDeviceNames(output == 0), names, count);
}

void jaudiowrapper_getnuminputchannels(t_jaudiowrapper *x, long *count)
{
    if (juce::AudioIODevice *d = device_of(x); d && count)
        *count = d->getInputChannelNames().size();
}

void jaudiowrapper_getnumoutputchannels(t_jaudiowrapper *x, long *count)
{
    if (juce::AudioIODevice *d = device_of(x); d && count)
        *count = d->getOutputChannelNames().size();
}

void jaudiowrapper_getinputchannelnames(t_jaudiowrapper *x, symbol ***names, long *count)
{
    if (juce::AudioIODevice *d = device_of(x))
        hand_out(d->getInputChannelNames(), names, count);
}

void jaudiowrapper_getoutputchannelnames(t_jaudiowrapper *x, symbol ***names, long *count)
{
    if (juce::AudioIODevice *d = device_of(x))
        hand_out(d->getOutputChannelNames(), names, count);
}

void jaudiowrapper_getdefaultdeviceindex(t_jaudiowrapper *x, long output, long *index)
{
    if (x && type_of(x) && index)
        *index = type_of(x)->getDefaultDeviceIndex(output == 0);
}

void jaudiowrapper_getcurrentinputdeviceindex(t_jaudiowrapper *x, long *index)
{
    current_index(x, x ? x->inputname : nullptr, true, index);
}

void jaudiowrapper_getcurrentoutputdeviceindex(t_jaudiowrapper *x, long *index)
{
    current_index(x, x ? x->outputname : nullptr, false, index);
}

void jaudiowrapper_getdefaultvectorsize(t_jaudiowrapper *x, long *size)
{
    if (juce::AudioIODevice *d = device_of(x); d && size)
        *size = d->getDefaultBufferSize();
}

void jaudiowrapper_getdefaultsamplerate(t_jaudiowrapper *x, double *rate)
{
    juce::AudioIODevice *d = device_of(x);
    if (!d || !rate)
        return;
    const juce::Array<double> all = d->getAvailableSampleRates();
    if (all.contains(44100.0))
        *rate = 44100.0;
    else if (!all.isEmpty())
        *rate = all[0];
}

void jaudiowrapper_setsamplerate(t_jaudiowrapper *x, long rate)
{
    if (!x || x->samplerate == double(rate))
        return;
    x->samplerate = double(rate);
    reopen(x);
}

void jaudiowrapper_setvectorsize(t_jaudiowrapper *x, long size)
{
    if (!x || x->vectorsize == size)
        return;
    x->vectorsize = size;
    reopen(x);
}

void jaudiowrapper_createdevice(t_jaudiowrapper *x, symbol *input, symbol *output)
{
    if (!x || !type_of(x))
        return;
    delete_device(x);
    cpost("jaudiowrapper_createdevice %s %s\n", text_of(input), text_of(output));
    x->inputname = input;
    x->outputname = output;
    x->device = type_of(x)->createDevice(juce::String::fromUTF8(text_of(output)),
                                         juce::String::fromUTF8(text_of(input)));
    silence_jack();
    if (!x->device)
        object_error(&x->ob, "no %s device named \"%s\" or \"%s\"",
                     type_of(x)->getTypeName().toRawUTF8(), text_of(input), text_of(output));
}

void jaudiowrapper_setiocallback(t_jaudiowrapper *x, jaudiowrapper_iofn fn)
{
    if (x)
        __atomic_store_n(&x->iocallback, fn, __ATOMIC_RELEASE);
}

void jaudiowrapper_sethardwarecallback(t_jaudiowrapper *x, jaudiowrapper_hardwarefn fn)
{
    if (x)
        __atomic_store_n(&x->hardwarecallback, fn, __ATOMIC_RELEASE);
}

void jaudiowrapper_start(t_jaudiowrapper *x)
{
    if (open_device(x))
        device_of(x)->start(callback_of(x));
}

void jaudiowrapper_stop(t_jaudiowrapper *x)
{
    if (juce::AudioIODevice *d = device_of(x))
        d->stop();
}

} // extern "C"
