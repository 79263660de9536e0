/*
 * Draws a round button with a cross and wraps it in a box class that makes a new button for each
 * view it is told of. A click travels from the button through its owned listener to the box's
 * "click" method, which notifies the objects attached to the box with "mousedown". The view takes
 * over the button while the box keeps a pointer that clears itself. closebutton_initclass has to
 * succeed before a box can be made, since boxes are allocated from the class it stores.
 */
#include "window/closebutton.h"

CloseButton::CloseButton(const juce::String &name)
    : juce::Button(name), normalColour(juce::Colours::lightgrey.darker(0.2f)),
      overColour(juce::Colours::lightgrey.darker(0.3f)), downColour(juce::Colours::lightgrey)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setBroughtToFrontOnMouseClick(false);
}

CloseButton::~CloseButton()
{
    // boxListener_ is destroyed before the juce::Button base, so the listener is taken off the
    // button while it still exists.
    if (boxListener_)
        removeListener(boxListener_.get());
}

void CloseButton::setBoxListener(std::unique_ptr<juce::Button::Listener> l)
{
    // The old listener is unregistered before the assignment below deletes it; otherwise the
    // button would keep a dangling pointer. Null leaves the button without a box listener.
    if (boxListener_)
        removeListener(boxListener_.get());
    boxListener_ = std::move(l);
    if (boxListener_)
        addListener(boxListener_.get());
}

juce::Colour CloseButton::fillColour(bool over, bool down) const
{
    if (over && down)
        return downColour;
    return over ? overColour : normalColour;
}

void CloseButton::paintButton(juce::Graphics &g, bool over, bool down)
{
    const float w = float(getWidth()), h = float(getHeight());
    // The width sets the inset on both axes: at 13 x 13 it is 3.9, so the cross runs from 3.9 to
    // 9.1.
    const float i = 0.3f * w;
    g.setColour(fillColour(over, down));
    g.fillEllipse(0, 0, w, h);
    g.setColour(juce::Colours::white);
    g.drawLine(i, i, w - i, h - i, 1.0f);
    g.drawLine(w - i, i, i, h - i, 1.0f);
}

// ----------------------------------------------------- the "closebutton" box

#include "box/box.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"

namespace {

// box has to stay the first member, because closebutton_button casts a _jbox pointer straight to
// this struct.
struct CloseButtonBox {
    _jbox box;
    // The button of the newest view; the view owns it. Nothing reads it
    // but tests, and it reads null once that view let the button go.
    juce::Component::SafePointer<CloseButton> *button;
};

kivclass *s_closebutton = nullptr;

class CloseButtonBoxListener : public juce::Button::Listener {
public:
    explicit CloseButtonBoxListener(CloseButtonBox *box) : box_(box) {}
    void buttonClicked(juce::Button *) override
    {
        object_method(&box_->box.b_ob, gensym("click"));
    }

private:
    CloseButtonBox *box_;
};

void *closebutton_new(symbol *, long argc, atom *argv)
{
    object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = reinterpret_cast<CloseButtonBox *>(object_alloc(s_closebutton));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 67, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    // No C++ constructor runs on the struct here, so the SafePointer is made on the heap and
    // deleted in closebutton_free.
    x->button = new juce::Component::SafePointer<CloseButton>();
    attr_dictionary_process(&x->box.b_ob, reinterpret_cast<struct _dictionary *>(d));
    jbox_ready(&x->box);
    return x;
}

void closebutton_free(CloseButtonBox *x)
{
    delete x->button;
    jbox_free(&x->box);
}

void closebutton_click(CloseButtonBox *x)
{
    object_notify(&x->box.b_ob, gensym("mousedown"), nullptr);
}

void closebutton_newpatcherview(CloseButtonBox *x, object *view)
{
    auto *b = new CloseButton("");
    b->setBoxListener(std::make_unique<CloseButtonBoxListener>(x));
    b->setVisible(true);
    // The view must understand "setcontainedcomponent" to take the button over; if it doesn't, the
    // button is deleted and *x->button keeps its former value.
    if (!view || !zgetfn(view, gensym("setcontainedcomponent"))) {
        // No view to own it.
        delete b;
        return;
    }
    object_method(view, gensym("setcontainedcomponent"), x, b);
    *x->button = b;
}

void closebutton_nothing(CloseButtonBox *, object *) {}

} // namespace

CloseButton *closebutton_button(_jbox *box)
{
    auto *x = reinterpret_cast<CloseButtonBox *>(box);
    return x && x->button ? x->button->getComponent() : nullptr;
}

extern "C" long closebutton_initclass(void)
{
    if (s_closebutton)
        return 0;
    kivclass *c = class_new("closebutton", kiv::as_method(closebutton_new),
                            kiv::as_method(closebutton_free), sizeof(CloseButtonBox), nullptr,
                            A_GIMME, 0);
    // s_closebutton stays null on failure, so a later call tries again.
    if (!c)
        return -1;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, kiv::as_method(jbox_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(closebutton_nothing), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(closebutton_nothing), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(closebutton_nothing), "freepatcherview", A_CANT, 0);
    class_addmethod(c, kiv::as_method(closebutton_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, kiv::as_method(closebutton_click), "click", 0);
    class_register(gensym("box"), c);
    s_closebutton = c;
    return 0;
}
