// The snapshot controls: the toolbar's "Autosave Snapshot" check box, which
// switches snapshot autosaving of the view's owner, and the box
// "toolbarsnapshotmenu", an invisible area over a view that lists the
// snapshots of a snapshot object and adds or restores them. Both talk to
// their owners only by message: a patcher without such owners leaves them
// inert. Main thread.
#include "window/toolbarcontrols.h"

#include "box/box.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "window/messagebar.h"
#include "window/toolbaritem.h"

#include <cstdint>

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// An owner's answer carried in the method's result.
long answer_long(object *o, const char *message, long arg = -1)
{
    // Asking zgetfn first is what keeps a patcher without such an owner inert: a null object or
    // one lacking the method answers 0, which callers cannot tell from a real 0.
    if (!o || !zgetfn(o, S(message)))
        return 0;
    // A negative arg means the message takes none, so index 0 can still be passed. The number
    // travels in the pointer-sized argument and comes back the same way, hence the casts through
    // intptr_t.
    void *r = arg < 0 ? object_method(o, S(message))
                      : object_method(o, S(message), reinterpret_cast<void *>(intptr_t(arg)));
    return long(intptr_t(r));
}

// As answer_long, but arg is passed even when negative, and null stands for both no method and no
// name, so callers must test the result before reading its name.
symbol *answer_sym(object *o, const char *message, long arg)
{
    if (!o || !zgetfn(o, S(message)))
        return nullptr;
    return static_cast<symbol *>(
        object_method(o, S(message), reinterpret_cast<void *>(intptr_t(arg))));
}

// ---------------------------------------------------------- autosave box

struct t_toolbarautosavesnapshot {
    // Stays first: the kernel's object pointer and the pointer to this struct are used for one
    // another.
    t_toolbarcontrol c;
    object *view;          // attached to
    // Taken from the view's "owner" attribute by autosave_takeowner, and null while there is no
    // view or no owner.
    object *snapshotOwner; // attached to
};

kivclass *s_autosave = nullptr;

// Carries no snapshot state of its own: a click goes out as "setstate" to the control object, and
// the state comes back through autosave_readstate.
class ToolbarAutosavesnapshotComponent : public ToolbarControlComponent,
                                         public juce::Button::Listener {
public:
    ToolbarAutosavesnapshotComponent(PatcherToolbarItemComponent *item, object *owner,
                                     t_jcontrol *control)
        : ToolbarControlComponent(item, owner, control),
          box_(juce::String::fromUTF8(gensym_tr("Autosave Snapshot")->name))
    {
        box_.setWantsKeyboardFocus(false);
        // The button flips itself before buttonClicked runs, so the toggle state read there is
        // already the new one.
        box_.setClickingTogglesState(true);
        box_.setTriggeredOnMouseDown(true);
        box_.setColour(juce::ToggleButton::textColourId, juce::Colours::white);
        juce::String name = juce::Font::getDefaultSansSerifFontName().replace("Regular", "Light");
        box_.setFont(juce::Font(name, 14.0f, juce::Font::plain));
        box_.addListener(this);
        addAndMakeVisible(box_);
    }
    ~ToolbarAutosavesnapshotComponent() override
    {
        box_.removeListener(this);
        removeChildComponent(&box_);
    }

    CheckBoxToggleButton &checkBox() { return box_; }
    void resized() override { box_.setBounds(getLocalBounds().reduced(2)); }
    void buttonClicked(juce::Button *) override
    {
        object_method(getOwner(), S("setstate"),
                      reinterpret_cast<void *>(intptr_t(box_.getToggleState() ? 1 : 0)));
    }

private:
    CheckBoxToggleButton box_;
};

// Sets the box without notification. Otherwise buttonClicked would send the state just read
// straight back to the owner as a change. With a null owner answer_long gives 0, which unchecks
// the box.
void autosave_readstate(t_toolbarautosavesnapshot *x)
{
    // The component may be null or of another type; the cast then gives null and nothing is read.
    if (auto *c = dynamic_cast<ToolbarAutosavesnapshotComponent *>(x->c.component))
        c->checkBox().setToggleState(answer_long(x->snapshotOwner, "getautosavesnapshotstate") != 0,
                                     juce::dontSendNotification);
}

// Runs when the component is made and again whenever the view's "owner" attribute changes. The old
// owner is detached before the new one is looked up, so at most one owner is attached through this
// field and its notifications are not left coming in.
void autosave_takeowner(t_toolbarautosavesnapshot *x)
{
    if (x->snapshotOwner)
        object_detach_byptr(&x->c.ob, x->snapshotOwner);
    // The attribute is looked up first because not every view need have one; without it the owner
    // counts as none.
    x->snapshotOwner = x->view && object_attr_get(x->view, S("owner"))
                           ? static_cast<object *>(object_attr_getobj(x->view, S("owner")))
                           : nullptr;
    if (!x->snapshotOwner)
        return;
    object_attach_byptr_register(&x->c.ob, x->snapshotOwner, S("nobox"));
    autosave_readstate(x);
}

void *autosave_new(PatcherToolbarItemComponent *item, t_jcontrol *control)
{
    auto *x =
        kiv::window::toolbarcontrol_alloc<t_toolbarautosavesnapshot>(s_autosave, item, control);
    if (!x)
        return nullptr;
    // Nulled here because the free method tests both before detaching, and it can run before a
    // component was ever asked for.
    x->view = x->snapshotOwner = nullptr;
    return x;
}

void autosave_free(t_toolbarautosavesnapshot *x)
{
    if (x->view)
        object_detach_byptr(&x->c.ob, x->view);
    if (x->snapshotOwner)
        object_detach_byptr(&x->c.ob, x->snapshotOwner);
}

void *autosave_createcomponent(t_toolbarautosavesnapshot *x, ToolbarControlComponent **out)
{
    auto *c = new ToolbarAutosavesnapshotComponent(x->c.itemComponent, &x->c.ob, x->c.control);
    // Kept first: taking the owner reads its state into the check box.
    x->c.component = c;
    // An item without a component or an active view still gets its check box. It then has no
    // owner, and autosave_setstate drops the clicks.
    if ((x->view = x->c.itemComponent ? x->c.itemComponent->getActivePatcherview() : nullptr)) {
        object_attach_byptr_register(&x->c.ob, x->view, S("nobox"));
        autosave_takeowner(x);
    }
    return kiv::window::toolbarcontrol_made(&x->c, c, out);
}

// Three messages matter: an attached object going away, the view changing owner, and the owner
// reporting a changed autosave state. Each is checked against its sender, since both attachments
// report here.
kiv_err autosave_notify(t_toolbarautosavesnapshot *x, symbol *, symbol *msg, void *sender,
                        void *data)
{
    if (msg == S("free")) {
        // Only forgotten, not detached, as the sender is already being freed; autosave_free then
        // skips it. Two separate tests, so an object held in both fields is cleared from both.
        if (sender == x->view)
            x->view = nullptr;
        if (sender == x->snapshotOwner)
            x->snapshotOwner = nullptr;
    } else if (msg == S("attr_modified") && sender == x->view && data &&
               object_method(static_cast<object *>(data), S("getname")) == S("owner")) {
        autosave_takeowner(x);
    } else if (msg == S("updateautosavesnapshotstate") && sender == x->snapshotOwner) {
        autosave_readstate(x);
    }
    return 0;
}

// Reached from the check box's buttonClicked with 1 or 0, passed on to the owner if it knows the
// message.
void *autosave_setstate(t_toolbarautosavesnapshot *x, int64_t value)
{
    if (x->snapshotOwner && zgetfn(x->snapshotOwner, S("setautosavesnapshotstate")))
        object_method(x->snapshotOwner, S("setautosavesnapshotstate"),
                      reinterpret_cast<void *>(intptr_t(value)));
    return nullptr;
}

// --------------------------------------------------------- snapshot menu

// The value of the menu's last entry, which makes a new snapshot.
constexpr double kNewSnapshotValue = -99;
// The most snapshots the menu lists: a pop-up of more is of no use.
constexpr long kMaxListedSnapshots = 10000;
// The event context a new snapshot is made in: the user interface,
// variant "snapshot" (the keyboard's 768 and up are the user's input).
constexpr int64_t kSnapshotVariant = 772;

struct t_toolbarsnapshotmenu {
    _jbox box;
    // A pointer to a SafePointer, because object_alloc runs no C++ constructors: snapshotmenu_new
    // makes the holder and snapshotmenu_free deletes it. The holder turns null by itself when the
    // view deletes the component.
    juce::Component::SafePointer<ToolbarSnapshotMenuComponent> *menuComponent; // the view owns it
    object *view;                                                              // attached to
    char visible;
    object *snapshotObject; // attached to
};

kivclass *s_snapshotmenu = nullptr;

// Null before a view has taken a component and after it has deleted it, so callers check each
// time.
ToolbarSnapshotMenuComponent *menu_of(t_toolbarsnapshotmenu *x)
{
    return x->menuComponent ? x->menuComponent->getComponent() : nullptr;
}

// Rebuilds the whole list. Each entry's value is its snapshot index, which
// snapshotmenu_itemselected later gets back. With three snapshots the values are 0, 1, 2 and then
// -99 for "New..."; without a snapshot object only "New..." is listed.
void snapshotmenu_fill(t_toolbarsnapshotmenu *x)
{
    object *snap = x->snapshotObject;
    // Sent even when no menu exists yet, and before counting, so that the count and names are read
    // after the object's own update.
    if (snap && zgetfn(snap, S("updatefilesnapshots")))
        object_method(snap, S("updatefilesnapshots"));
    ToolbarSnapshotMenuComponent *menu = menu_of(x);
    if (!menu)
        return;
    menu->clearMenu();
    const long count = answer_long(snap, "getnumsnapshots");
    for (long i = 0; i < count && i < kMaxListedSnapshots; i++) {
        symbol *name = answer_sym(snap, "getsnapshotname", i);
        menu->addMenuItem(name ? name->name : "", double(i));
    }
    menu->setSelectedItemByValue(double(answer_long(snap, "getcurrentsnapshot")));
    // The value is negative so that it can never equal an index.
    menu->addMenuItem(gensym_tr("New...")->name, kNewSnapshotValue);
}

void *snapshotmenu_new(symbol *, long argc, atom *argv)
{
    object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = reinterpret_cast<t_toolbarsnapshotmenu *>(object_alloc(s_snapshotmenu));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 67, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    x->menuComponent = new juce::Component::SafePointer<ToolbarSnapshotMenuComponent>();
    // All fields are set before the dictionary is processed, since that may run the attribute
    // setters: snapshotmenu_setsnapshotobject compares with and detaches the old object, and fills
    // the menu through menuComponent. Setting visible first also lets a saved value override the
    // default.
    x->view = x->snapshotObject = nullptr;
    x->visible = 1;
    attr_dictionary_process(&x->box.b_ob, reinterpret_cast<_dictionary *>(d));
    jbox_ready(&x->box);
    return x;
}

void snapshotmenu_free(t_toolbarsnapshotmenu *x)
{
    if (x->view)
        object_detach_byptr(&x->box.b_ob, x->view);
    if (x->snapshotObject)
        object_detach_byptr(&x->box.b_ob, x->snapshotObject);
    // Deletes the holder only, not the component, which belongs to the view.
    delete x->menuComponent;
    x->menuComponent = nullptr;
    jbox_free(&x->box);
}

// One view is attached at a time: another view replaces the former, and a repeat of the same one
// returns early so that it is not attached twice.
void snapshotmenu_vis(t_toolbarsnapshotmenu *x, object *view)
{
    if (view == x->view)
        return;
    if (x->view)
        object_detach_byptr(&x->box.b_ob, x->view);
    x->view = view;
    if (view)
        object_attach_byptr_register(&x->box.b_ob, view, S("nobox"));
}

void snapshotmenu_invis(t_toolbarsnapshotmenu *x, object *)
{
    if (x->view)
        object_detach_byptr(&x->box.b_ob, x->view);
    x->view = nullptr;
}

void snapshotmenu_newpatcherview(t_toolbarsnapshotmenu *x, object *view)
{
    // A view that cannot contain components gets none, and menu_of keeps its earlier answer.
    if (!view || !zgetfn(view, S("setcontainedcomponent")))
        return;
    auto *c = new ToolbarSnapshotMenuComponent(&x->box.b_ob, view);
    c->setAlwaysOnTop(true);
    // Applies a visibility set earlier, while there was no component to show or hide.
    c->setVisible(x->visible != 0);
    if (object_method(view, S("setcontainedcomponent"), x, c) != nullptr) {
        // The view shows no component for the box: nobody would own it.
        delete c;
        return;
    }
    *x->menuComponent = c;
    snapshotmenu_fill(x);
}

// Nothing to release: the component goes with its view and the SafePointer clears itself.
void snapshotmenu_nothing(t_toolbarsnapshotmenu *, object *) {}

kiv_err snapshotmenu_notify(t_toolbarsnapshotmenu *x, symbol *s, symbol *msg, void *sender,
                            void *data)
{
    if (msg == S("snapshotlistchanged") && sender == x->snapshotObject && x->view && menu_of(x)) {
        // Read before the refill, which asks the object to update its files, and selected again
        // afterwards: the selection from before the refresh has the last word over the one the
        // fill made.
        const long current = answer_long(x->snapshotObject, "getcurrentsnapshot");
        snapshotmenu_fill(x);
        menu_of(x)->setSelectedItemByValue(double(current));
    } else if (msg == S("free")) {
        if (sender == x->view)
            x->view = nullptr;
        if (sender == x->snapshotObject)
            x->snapshotObject = nullptr;
    }
    // Every message goes on to the box's own handling, including those dealt with above.
    return jbox_notify(&x->box, s, msg, sender, data);
}

// Gets the chosen entry's value: -99 adds a snapshot, an index restores that one. The menu is not
// refilled here; that happens when the snapshot object sends "snapshotlistchanged".
void *snapshotmenu_itemselected(t_toolbarsnapshotmenu *x, int64_t value)
{
    object *snap = x->snapshotObject;
    if (!snap)
        return nullptr;
    if (value == int64_t(kNewSnapshotValue)) {
        const long current = answer_long(snap, "getcurrentsnapshot");
        symbol *name = answer_sym(snap, "proposename", current);
        const long count = answer_long(snap, "getnumsnapshots");
        atom av[2];
        // The count is one past the last index: with snapshots 0 to 2 the message carries 3 and
        // the proposed name.
        atom_setlong(av, count);
        atom_setsym(av + 1, name ? name : S(""));
        // Must be paired with eventcontext_end, so nothing may return between the two.
        eventcontext_begin(EVENTCONTEXT_CLASS_UI, kSnapshotVariant, nullptr, &x->box.b_ob);
        object_method_typed(snap, S("addsnapshot"), 2, av, nullptr);
        eventcontext_end();
    } else if (value >= 0 && value < kMaxListedSnapshots) {
        // Only the indices the menu can list: other values are no snapshot.
        object_method(snap, S("restore"), reinterpret_cast<void *>(intptr_t(value)));
    }
    return nullptr;
}

kiv_err snapshotmenu_setvisible(t_toolbarsnapshotmenu *x, void *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    // Compared with 0 before storing: the field is a char, and a value such as 256 would be cut to
    // 0 and hide the menu. No argument leaves it unchanged.
    x->visible = atom_getlong(av) != 0;
    if (x->view)
        if (ToolbarSnapshotMenuComponent *c = menu_of(x))
            c->setVisible(x->visible != 0);
    return 0;
}

// Anything but an object atom, or no argument, clears the reference; choices are then ignored by
// snapshotmenu_itemselected. Setting the same object again does nothing, so it is neither attached
// twice nor refilled.
kiv_err snapshotmenu_setsnapshotobject(t_toolbarsnapshotmenu *x, void *, long ac, atom *av)
{
    object *o = ac > 0 && av && atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av))
                                                          : nullptr;
    if (o == x->snapshotObject)
        return 0;
    if (x->snapshotObject)
        object_detach_byptr(&x->box.b_ob, x->snapshotObject);
    x->snapshotObject = o;
    if (o) {
        object_attach_byptr_register(&x->box.b_ob, o, S("nobox"));
        snapshotmenu_fill(x);
    }
    return 0;
}

} // namespace

ToolbarSnapshotMenuComponent::ToolbarSnapshotMenuComponent(object *box, object *view) : box_(box)
{
    host_ = this;
    view_ = view;
    arrowLeft_ = false;
    textX_ = 1;
    useEllipsis_ = true;
    fontHeight_ =
        juce::Font(juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::bold).getHeight();
}

void ToolbarSnapshotMenuComponent::mouseDown(const juce::MouseEvent &e)
{
    mouseDownMenu(e);
}

void ToolbarSnapshotMenuComponent::itemSelected()
{
    // The menu's double becomes a signed integer and travels in the pointer argument, so -99
    // arrives intact.
    if (box_)
        object_method(box_, S("itemselected"),
                      reinterpret_cast<void *>(intptr_t(int64_t(getSelectedValue()))));
}

ToolbarSnapshotMenuComponent *toolbarsnapshotmenu_component(object *box)
{
    // The class name is checked before the cast, as a box of another class has a different layout.
    // Null also comes back for a menu box that has no component at present.
    if (!box || !s_snapshotmenu || !object_classname_compare(box, S("toolbarsnapshotmenu")))
        return nullptr;
    return menu_of(reinterpret_cast<t_toolbarsnapshotmenu *>(box));
}

long toolbarautosavesnapshot_initclass(void)
{
    // A repeated call keeps the class already made, and one after a failure tries again.
    if (!s_autosave)
        s_autosave = kiv::window::toolbarcontrol_makeclass(
            "toolbarautosavesnapshot", kiv::as_method(autosave_new), kiv::as_method(autosave_free),
            long(sizeof(t_toolbarautosavesnapshot)), kiv::as_method(autosave_createcomponent),
            {{"notify", kiv::as_method(autosave_notify)},
             {"setstate", kiv::as_method(autosave_setstate)}});
    return s_autosave ? 0 : -1;
}

long toolbarsnapshotmenu_initclass(void)
{
    if (s_snapshotmenu)
        return 0;
    kivclass *c = class_new("toolbarsnapshotmenu", kiv::as_method(snapshotmenu_new),
                            kiv::as_method(snapshotmenu_free), long(sizeof(t_toolbarsnapshotmenu)),
                            nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    // Makes the constructor receive its arguments as a dictionary; snapshotmenu_new gives up
    // without one.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    // Both attributes have setters of their own, since a plain store at the offset would neither
    // update the component nor move the attachment.
    class_addattr(c, attr_offset_new("visible", S("char"), 0, nullptr,
                                     kiv::as_method(snapshotmenu_setvisible),
                                     long(offsetof(t_toolbarsnapshotmenu, visible))));
    class_addattr(c, attr_offset_new("snapshotobject", S("object"), 0, nullptr,
                                     kiv::as_method(snapshotmenu_setsnapshotobject),
                                     long(offsetof(t_toolbarsnapshotmenu, snapshotObject))));
    class_addmethod(c, kiv::as_method(snapshotmenu_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(snapshotmenu_vis), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(snapshotmenu_invis), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(snapshotmenu_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, kiv::as_method(snapshotmenu_nothing), "freepatcherview", A_CANT, 0);
    // This and the methods above are called from C++ with raw pointers or integers, which A_CANT
    // leaves unchecked, so their signatures must match the callers' casts.
    class_addmethod(c, kiv::as_method(snapshotmenu_itemselected), "itemselected", A_CANT, 0);
    class_register(S("box"), c);
    // Set last, so the class counts as made only once it is complete and registered.
    s_snapshotmenu = c;
    return 0;
}
