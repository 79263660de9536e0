// The audio controls of a patcher toolbar: the two-channel output meter
// with its gain slider ("toolbarmeterslider") and the audio switch
// ("toolbaraudiopower"). Both reach the audio engine's mixer through the
// patcher's mixer owner and mixer objects made by class name; Kiv has no
// such engine yet, so without them both stay inert: empty columns and no
// knob, a stopped switch that ignores clicks. Main thread.
#include "window/toolbarcontrols.h"

#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/command.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patcherview.h"
#include "window/toolbarcolours.h"
#include "window/toolbaritem.h"

#include <cmath>
#include <string>

namespace {

using kiv::window::toolbar_colour;

symbol *S(const char *s)
{
    return gensym(s);
}

// 0.5 ln 10 / ln 1.27: the power that makes slider value 127 a gain of
// +10 dB and 100 a gain of 1.
constexpr double kGainMidiPower = 4.816783015053441;
// The level of 0 dB, and the lift a peak above it gets so that it shows.
constexpr int kZeroLevel = 100, kOverLift = 4;
// The range a peak is held to before the power and the int conversion.
constexpr double kFloorDb = -200, kCeilingDb = 20;
constexpr int kMeterPollMs = 33;

object *view_of(PatcherToolbarItemComponent *item)
{
    return item ? item->getActivePatcherview() : nullptr;
}

// A missing owner or attribute reads as 0, which the callers take as off.
long owner_long(object *owner, const char *attr)
{
    return owner && object_attr_get(owner, S(attr)) ? long(object_attr_getlong(owner, S(attr))) : 0;
}

// Whether the patcher plays on its own: its top-level patcher isolates
// its audio, or the mixer owner makes it exclusive.
bool is_local(object *view, object *owner)
{
    object *p = view ? patcherview_get_patcher(view) : nullptr;
    object *top = p ? jpatcher_get_toppatcher(p) : nullptr;
    return (top && object_attr_get(top, S("isolateaudio")) &&
            object_attr_getlong(top, S("isolateaudio"))) ||
           owner_long(owner, "exclusivepatcher") != 0;
}

juce::Colour audio_colour(bool local)
{
    return local ? toolbar_colour("local_audiocolor", juce::Colour(0xffe0a040))
                 : toolbar_colour("audiocolor", juce::Colour(0xff60c060));
}

// ------------------------------------------------------------- meter slider

struct t_toolbarmeterslider {
    t_toolbarcontrol c;
    object *mixerOwner;
    object *mixerGlobal; // owned
    object *gainControl; // owned, attached to
    object *audioMeter;  // owned
};

kivclass *s_meter = nullptr;

// Fills in whatever is still missing, so it can run before each use and pick up where an earlier
// call stopped. The order matters: the owner supplies the unique name the others are set up with,
// and the global object must exist before the gain control is announced to it.
void meter_setup(t_toolbarmeterslider *x)
{
    if (!x->mixerOwner)
        x->mixerOwner = patcherview_getmixerpatcherowner(view_of(x->c.itemComponent));
    if (!x->mixerOwner)
        return;
    symbol *unique = object_attr_getsym(x->mixerOwner, S("uniquename"));
    if (!unique)
        unique = S("");
    if (!x->mixerGlobal)
        x->mixerGlobal =
            static_cast<object *>(object_new_typed(S("nobox"), S("mixer_global"), 0, nullptr));
    if (!x->mixerGlobal)
        return;
    if (!x->gainControl) {
        // An owner named "u1" gives a gain control named "u1.OutputGain". The same name is passed
        // to the global object below, so the two must stay equal.
        const std::string name = std::string(unique->name) + ".OutputGain";
        atom a;
        atom_setsym(&a, S(name.c_str()));
        if ((x->gainControl = static_cast<object *>(
                 object_new_typed(S("nobox"), S("mixer_gaincontrol"), 1, &a)))) {
            atom av[5];
            atom_setsym(av, unique);
            atom_setsym(av + 1, S("audiooutput"));
            atom_setsym(av + 2, S("Output"));
            atom_setsym(av + 3, S("gaincontrol"));
            atom_setsym(av + 4, S(name.c_str()));
            object_method_typed(x->mixerGlobal, S("patcher"), 5, av, nullptr);
            // Registering lets meter_notify hear of gain changes and of the control being freed.
            object_attach_byptr_register(&x->c.ob, x->gainControl, S("nobox"));
        }
    }
    if (!x->audioMeter) {
        if ((x->audioMeter = static_cast<object *>(
                 object_new_typed(S("nobox"), S("mixer_audiometer"), 0, nullptr)))) {
            atom av[3];
            atom_setsym(av, unique);
            atom_setsym(av + 1, S("audiooutput"));
            atom_setsym(av + 2, S("Output"));
            object_method_typed(x->audioMeter, S("patcher"), 3, av, nullptr);
        }
    }
}

// Runs the setup first, so reading the gain also creates the mixer objects once an owner exists.
// Without a gain control the result is 0, which puts the slider at 0.
double meter_getgain(t_toolbarmeterslider *x)
{
    meter_setup(x);
    return x->gainControl ? object_attr_getfloat(x->gainControl, S("gain")) : 0.0;
}

class ToolbarMeterSliderComponent : public ToolbarControlComponent, public juce::Timer {
public:
    ToolbarMeterSliderComponent(PatcherToolbarItemComponent *item, t_toolbarmeterslider *x,
                                t_jcontrol *control)
        : ToolbarControlComponent(item, &x->c.ob, control), meter_(x)
    {
        // Gives the slider its first position and starts the polling when the component begins
        // enabled.
        enablementChanged();
    }
    ~ToolbarMeterSliderComponent() override { stopTimer(); }

    int level(int channel) const { return levels_[channel]; }

    void updateGainSliderPosition()
    {
        setValue(kiv::window::toolbarmeter_value(meter_getgain(meter_)));
    }

    void enablementChanged() override
    {
        if (isEnabled()) {
            updateGainSliderPosition();
            startTimer(kMeterPollMs);
        }
        repaint();
    }

    void mouseMove(const juce::MouseEvent &) override {}
    // Press, drag and release share slide, so the place of release counts as well.
    void mouseDown(const juce::MouseEvent &e) override { slide(e); }
    void mouseDrag(const juce::MouseEvent &e) override { slide(e); }
    void mouseUp(const juce::MouseEvent &e) override { slide(e); }

    // There is nothing to read until meter_setup has made the audio meter. Each channel is
    // compared with its last level, so unchanged peaks cause no repaint.
    void timerCallback() override
    {
        if (!meter_->audioMeter)
            return;
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(meter_->audioMeter, S("peakvalue"), &ac, &av);
        for (int ch = 0; ch < 2; ch++) {
            // A channel the answer lacks reads as the floor of -200 dB, which becomes level 0: an
            // answer with one value leaves the second column dark.
            const double db = ch < ac ? double(atom_getfloat(av + ch)) : kFloorDb;
            const int l = kiv::window::toolbarmeter_level(db);
            if (l != levels_[ch]) {
                levels_[ch] = l;
                repaint();
            }
        }
        if (av)
            sysmem_freeptr(av);
    }

    void paint(juce::Graphics &g) override
    {
        // Rounded down to whole cells of four pixels, so the lowest cell is not cut off: a height
        // of 103 draws 100.
        const int h = getHeight() / 4 * 4;
        const int xs[2] = {int(getWidth() / 2.0 - 9), int(getWidth() / 2.0 + 2)};
        g.setColour(getDisabledColor());
        for (int x : xs)
            g.fillRect(x, 0, 7, h);
        juce::Colour colour =
            audio_colour(is_local(view_of(getItemComponent()), meter_->mixerOwner));
        juce::Colour hot = colour.brighter(0.65f);
        if (!isEnabled()) {
            colour = colour.withSaturation(0).darker(0.4f);
            hot = hot.withSaturation(0).darker(0.4f);
        }
        // The height at which 0 dB lies. With h = 100 it is about 21.3, so the cells starting at 0
        // to 20 are hot and those from 24 down are normal.
        const double zero = h - h * double(kZeroLevel) / 127.0;
        for (int ch = 0; ch < 2; ch++) {
            // With h = 100, level 100 gives 22, so cells from 24 down light up and none is hot. A
            // peak just above 0 dB has level 104, which gives 19 and also lights the hot cell at
            // 20; without kOverLift it would stay dark.
            const int lit = h - int(levels_[ch] * h / 127);
            for (int top = 0; top < h; top += 4) {
                const bool below = top > zero;
                // These cells get a one-pixel gap line at their top even when unlit, so the scale
                // shows on a silent meter. Hot cells are filled without a gap.
                if (below) {
                    g.setColour(getBackgroundColor());
                    g.fillRect(xs[ch], top, 7, 1);
                }
                if (top < lit)
                    continue;
                g.setColour(below ? colour : hot);
                g.fillRect(xs[ch], below ? top + 1 : top, 7, below ? 3 : 4);
            }
        }
        if (meter_->mixerOwner) {
            const int x = getWidth() / 2;
            // The reverse of the mapping in slide, with 8 pixels kept free at either end. At a
            // height of 100, value 127 puts the knob's centre at 8 and value 63 puts it at 50.
            const int y = int((getHeight() - 16) / 127.0 * (127 - getValue()) + 8);
            g.setColour(juce::Colours::black.withAlpha(0.2f));
            g.fillEllipse(float(x - 3), float(y - 3), 10, 10);
            juce::Colour on, off;
            getEnabledColors(on, off);
            g.setColour(off);
            g.fillEllipse(float(x - 5), float(y - 5), 10, 10);
        }
    }

private:
    // Sets the slider from the mouse, then writes the matching gain. A double click or Alt goes to
    // 100, a gain of exactly 1, wherever the mouse is.
    void slide(const juce::MouseEvent &e)
    {
        if (checkEditClick(e) || !isEnabled())
            return;
        if (e.getNumberOfClicks() >= 2 || e.mods.isAltDown()) {
            setValue(kZeroLevel);
        } else {
            const double travel = getHeight() - 16;
            // A component of 16 pixels or less has no travel, and the division below needs one.
            if (travel <= 0)
                return;
            // Held 8 pixels from either end, so a drag past the edge keeps the end value. At a
            // height of 100 the travel is 84: y = 8 gives 127, y = 50 gives 63.5, cut to 63, and y
            // = 92 gives 0.
            const double y = juce::jlimit(8.0, double(getHeight() - 8), double(e.y));
            setValue(int((travel - (y - 8)) / travel * 127));
        }
        // Repeated on each move, as the gain control may not exist yet or may have been freed.
        // Without one the slider value changes but no gain is written.
        meter_setup(meter_);
        if (meter_->gainControl)
            object_attr_setfloat(meter_->gainControl, S("gain"),
                                 kiv::window::toolbarmeter_gain(getValue()));
    }

    t_toolbarmeterslider *meter_;
    int levels_[2] = {0, 0};
};

void *meter_new(PatcherToolbarItemComponent *item, t_jcontrol *control)
{
    auto *x = kiv::window::toolbarcontrol_alloc<t_toolbarmeterslider>(s_meter, item, control);
    if (!x)
        return nullptr;
    // Null marks a part as still to be made for meter_setup and as nothing to free for meter_free.
    x->mixerOwner = x->mixerGlobal = x->gainControl = x->audioMeter = nullptr;
    return x;
}

// Detaches from the gain control before freeing it, so that its "free" notice does not come back
// to a struct being torn down. The mixer owner is only borrowed and is left alone.
void meter_free(t_toolbarmeterslider *x)
{
    if (x->gainControl) {
        object_detach_byptr(&x->c.ob, x->gainControl);
        object_free(x->gainControl);
    }
    if (x->audioMeter)
        object_free(x->audioMeter);
    if (x->mixerGlobal)
        object_free(x->mixerGlobal);
}

void *meter_createcomponent(t_toolbarmeterslider *x, ToolbarControlComponent **out)
{
    auto *c = new ToolbarMeterSliderComponent(x->c.itemComponent, x, x->c.control);
    return kiv::window::toolbarcontrol_made(&x->c, c, out);
}

// After "free" the pointer is cleared, and the next meter_setup makes a new control. For
// "attr_modified" the data is the attribute object, which is asked for its name: only "gain" moves
// the slider.
kiv_err meter_notify(t_toolbarmeterslider *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == S("free") && sender == x->gainControl) {
        x->gainControl = nullptr;
    } else if (msg == S("attr_modified") && sender == x->gainControl && data &&
               object_method(static_cast<object *>(data), S("getname")) == S("gain")) {
        if (auto *c = dynamic_cast<ToolbarMeterSliderComponent *>(x->c.component))
            c->updateGainSliderPosition();
    }
    return 0;
}

// -------------------------------------------------------------- audio switch

struct t_toolbaraudiopower {
    t_toolbarcontrol c;
    object *mixerOwner; // attached to
};

kivclass *s_power = nullptr;

// Looks the owner up until one is found, then keeps it. The attachment lets power_notify repaint
// on "started" and drop the pointer when the owner is freed.
object *power_owner(t_toolbaraudiopower *x)
{
    if (!x->mixerOwner)
        if ((x->mixerOwner = patcherview_getmixerpatcherowner(view_of(x->c.itemComponent))))
            object_attach_byptr_register(&x->c.ob, x->mixerOwner, S("nobox"));
    return x->mixerOwner;
}

class ToolbarAudioPowerComponent : public ToolbarControlComponent {
public:
    ToolbarAudioPowerComponent(PatcherToolbarItemComponent *item, t_toolbaraudiopower *x,
                               t_jcontrol *control)
        : ToolbarControlComponent(item, &x->c.ob, control), power_(x),
          powerIcon_(PatcherToolbarItemComponent::createDrawableForIcon(S("audiopower.svg")))
    {}

    bool hasIcon() const { return powerIcon_ != nullptr; }
    // Whether the owner's audio runs (a stopped switch without an owner).
    bool started() const { return owner_long(power_owner(power_), "started") != 0; }

    void mouseMove(const juce::MouseEvent &) override {}
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &e) override
    {
        if (checkEditClick(e) || e.mods.isAltDown())
            return;
        // Has to come first: started() goes through power_owner, which fills in the mixerOwner
        // read on the next line.
        const bool running = started();
        if (object *owner = power_->mixerOwner) {
            atom a;
            // Sends the state wanted rather than a toggle: 0 while running, 1 while stopped.
            atom_setlong(&a, running ? 0 : 1);
            object_handlecommand(owner, S("audiopower"), 1, &a, nullptr);
        }
        repaint();
    }

    void paint(juce::Graphics &g) override
    {
        if (!powerIcon_)
            return;
        juce::Colour on, off;
        getEnabledColors(on, off);
        // Besides the state, started() fills in mixerOwner, which is_local reads just below to
        // pick the glow colour.
        const bool glow = isEnabled() && started();
        const juce::Colour fg =
            !isEnabled() ? getDisabledColor()
            : glow       ? audio_colour(is_local(view_of(getItemComponent()), power_->mixerOwner))
                         : off;
        auto copy = PatcherToolbarItemComponent::recolour(*powerIcon_, fg, getBackgroundColor());
        if (!copy)
            return;
        PatcherToolbarItemComponent *item = getItemComponent();
        if (glow && item) {
            item->applyGlow(g, *copy, getWidth(), getHeight());
            return;
        }
        const juce::Rectangle<float> area =
            item ? item->getContentCenterArea(getWidth(), getHeight())
                 : getLocalBounds().toFloat().withSizeKeepingCentre(16, 16);
        copy->drawWithin(g, area, juce::RectanglePlacement::centred, 1.0f);
    }

private:
    t_toolbaraudiopower *power_;
    std::unique_ptr<juce::Drawable> powerIcon_;
};

void *power_new(PatcherToolbarItemComponent *item, t_jcontrol *control)
{
    auto *x = kiv::window::toolbarcontrol_alloc<t_toolbaraudiopower>(s_power, item, control);
    if (!x)
        return nullptr;
    x->mixerOwner = nullptr;
    return x;
}

// The switch did not make the owner, so it detaches and does not free it.
void power_free(t_toolbaraudiopower *x)
{
    if (x->mixerOwner)
        object_detach_byptr(&x->c.ob, x->mixerOwner);
}

void *power_createcomponent(t_toolbaraudiopower *x, ToolbarControlComponent **out)
{
    auto *c = new ToolbarAudioPowerComponent(x->c.itemComponent, x, x->c.control);
    return kiv::window::toolbarcontrol_made(&x->c, c, out);
}

// Notices from other senders, or with no owner cached, are dropped.
kiv_err power_notify(t_toolbaraudiopower *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!x->mixerOwner || sender != x->mixerOwner)
        return 0;
    if (msg == S("free")) {
        // Looked up again on the next click or paint.
        object_detach_byptr(&x->c.ob, x->mixerOwner);
        x->mixerOwner = nullptr;
    } else if (msg == S("attr_modified") && data && x->c.component &&
               object_method(static_cast<object *>(data), S("getname")) == S("started")) {
        x->c.component->repaint();
    }
    return 0;
}

} // namespace

// Converts decibels to a gain, then applies the inverse of the slider's power, so peaks and knob
// share one scale. 0 dB gives 100 and -10 dB gives 78; +10 dB gives 127 plus the lift of 4, held
// to 127. The floor of -200 dB comes to about 0.8, cut to 0.
int kiv::window::toolbarmeter_level(double db)
{
    // Not-a-number would slip through the limits and leave the int conversion undefined. Plus
    // infinity is read as silence too.
    if (!std::isfinite(db))
        db = kFloorDb;
    db = juce::jlimit(kFloorDb, kCeilingDb, db);
    const double v = 100.0 * std::pow(std::pow(10.0, db / 20.0), 1.0 / kGainMidiPower) +
                     (db > 0 ? kOverLift : 0);
    return juce::jlimit(0, 127, int(v));
}

// Value 0 is a gain of 0, 50 is about 0.035 (-29 dB), 100 is 1 and 127 is about 3.16 (+10 dB).
// Values outside 0 to 127 are held to the ends first.
double kiv::window::toolbarmeter_gain(int value)
{
    return std::pow(juce::jlimit(0, 127, value) / 100.0, kGainMidiPower);
}

// The inverse of toolbarmeter_gain, cut to a whole value: a gain of 1 gives 100 and 0.5 gives 86.
// It adds no lift, since it places the knob and not a peak. The early return keeps zero, negative
// and non-finite gains out of the power.
int kiv::window::toolbarmeter_value(double gain)
{
    if (!std::isfinite(gain) || gain <= 0)
        return 0;
    return juce::jlimit(0, 127, int(100.0 * std::pow(gain, 1.0 / kGainMidiPower)));
}

// May be called again: a class already made is kept and 0 returned, while a failed one is tried
// anew.
long toolbarmeterslider_initclass(void)
{
    if (!s_meter)
        s_meter = kiv::window::toolbarcontrol_makeclass(
            "toolbarmeterslider", kiv::as_method(meter_new), kiv::as_method(meter_free),
            long(sizeof(t_toolbarmeterslider)), kiv::as_method(meter_createcomponent),
            {{"notify", kiv::as_method(meter_notify)}});
    return s_meter ? 0 : -1;
}

long toolbaraudiopower_initclass(void)
{
    if (!s_power)
        s_power = kiv::window::toolbarcontrol_makeclass(
            "toolbaraudiopower", kiv::as_method(power_new), kiv::as_method(power_free),
            long(sizeof(t_toolbaraudiopower)), kiv::as_method(power_createcomponent),
            {{"notify", kiv::as_method(power_notify)}});
    // Made once: the switch's attributes and its owner's.
    for (const char *name : {"started", "isolateaudio", "exclusivepatcher"})
        S(name);
    return s_power ? 0 : -1;
}
