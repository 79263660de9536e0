// "dict.view" and "dvwindow": a dictionary shown as a tree.
#include "dataview/dictionaryview.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kiv.h"
#include "box/box.h"
#include "box/jbox.h"
#include "data/atomarray.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "data/kivstring.h"
#include "box/style.h"
#include "files/fileutils.h"
#include "files/path.h"
#include "files/locatefile.h"
#include "files/translation.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom_format.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "objects/dictobj.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "kernel/weakref.h"
#include "dataview/sectionrows.h"
#include "window/lookandfeel.h"

namespace {

// Equal names give the same symbol, so the code below compares class names and messages by
// pointer.
symbol *S(const char *s)
{
    return gensym(s);
}

constexpr int kRowHeight = 20;
constexpr int kIndent = 24;
constexpr float kTextSize = 13.0f;
// Both limits count bytes: the first cuts keys and single values, the second the string objects
// inside a list.
constexpr size_t kKeyTextMax = 511;
constexpr size_t kStringLeafMax = 255;

kivclass *s_dictview = nullptr;
kivclass *s_dvwindow = nullptr;


} // namespace

// ------------------------------------------------------------------ box

struct DictView {
    // Must stay the first member: the object pointers handed in by the kernel are cast straight to
    // DictView.
    _jbox box;
    // Held through a pointer because object_alloc runs no C++ constructors; dictview_new creates
    // the SafePointer and dictview_free deletes it. It turns null by itself when the component is
    // deleted.
    juce::Component::SafePointer<juce::Component> *component; // the latest
    // Read it through live_dictionary; the bare pointer may be stale.
    _dictionary *dictionary;
    weakref *watch; // the dictionary, which may be freed under the box
    symbol *name;
    _jrgba bgcolor;
    _jrgba stripecolor;
    _jrgba textcolor;
    // 1 when the dictionary came through dictview_setdictionary and belongs to the caller, 0 when
    // show_by_name took a reference. It decides whether forget_dictionary releases it.
    char borrowed;
};

namespace {

juce::Font plain_font()
{
    return kiv_system_font(kTextSize, false);
}

// The box's dictionary while it lives, else null.
_dictionary *live_dictionary(DictView *x)
{
    // The weak reference answers null once the dictionary is freed, so the stored pointer is never
    // handed out after that.
    if (!x->dictionary || !x->watch || !weakref_get(x->watch))
        return nullptr;
    return x->dictionary;
}

// Rows are painted by their row number in the tree: odd ones in the
// background colour, even ones in the stripe colour.
void paint_row_background(DictView *x, juce::TreeViewItem &item, juce::Graphics &g, int width,
                          int height, int extraLeft)
{
    const int row = item.getRowNumberInTree();
    g.setColour(juce_color_from_jrgba(&((row & 1) ? x->bgcolor : x->stripecolor)));
    // extraLeft starts the fill left of the item's own origin: with 24 it runs from -24 and is 24
    // wider, so the right edge stays where it was.
    g.fillRect(-extraLeft, 0, width + extraLeft, height);
}

// A row that can be opened: a nested dictionary or a list holding objects. The component's hidden
// root is one as well.
class BranchItem : public juce::TreeViewItem {
public:
    BranchItem(DictView *owner, const juce::String &label) : owner_(owner), label_(label) {}
    bool mightContainSubItems() override { return true; }
    // A negative width tells the tree to use all the width it has.
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override { return kRowHeight; }
    bool customComponentUsesTreeViewMouseHandler() const override { return false; }
    void paintItem(juce::Graphics &g, int width, int height) override
    {
        // The indent is added so that the row's stripe also lies under the open/close triangle.
        paint_row_background(owner_, *this, g, width, height, getOwnerView()->getIndentSize());
        g.setColour(juce_color_from_jrgba(&owner_->textcolor));
        g.setFont(plain_font());
        g.drawText(label_, 5, 0, width - 5, height, juce::Justification::centredLeft, true);
    }
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour,
                              bool) override
    {
        g.setColour(juce_color_from_jrgba(&owner_->textcolor));
        // Coordinates are taken from the area's corner and middle. For a height of 20 at origin 0,
        // the open triangle has corners (9, 6), (13.5, 14) and (18, 6) and points down; the closed
        // one has (10, 5.5), (17, 10) and (10, 14.5) and points right.
        const float m = area.getHeight() / 2, x0 = area.getX(), y0 = area.getY();
        juce::Path p;
        if (isOpen())
            p.addTriangle(x0 + 9, y0 + m - 4, x0 + 13.5f, y0 + m + 4, x0 + 18, y0 + m - 4);
        else
            p.addTriangle(x0 + 10, y0 + m - 4.5f, x0 + 17, y0 + m, x0 + 10, y0 + m + 4.5f);
        g.fillPath(p);
    }
    const juce::String &label() const { return label_; }

private:
    DictView *owner_;
    juce::String label_;
};

// A row without children, drawn as a plain key and a bold value. Its width is only known once it
// has been painted, because the fonts are measured there.
class LeafItem : public juce::TreeViewItem {
public:
    LeafItem(DictView *owner, const juce::String &key, const juce::String &value)
        : owner_(owner), key_(key), value_(value)
    {
    }
    bool mightContainSubItems() override { return false; }
    juce::String getUniqueName() const override { return key_ + key_; }
    int getItemWidth() const override { return width_; }
    int getItemHeight() const override { return kRowHeight; }
    void itemClicked(const juce::MouseEvent &) override {}
    void itemDoubleClicked(const juce::MouseEvent &) override {}
    void paintItem(juce::Graphics &g, int width, int height) override
    {
        paint_row_background(owner_, *this, g, width, height, 0);
        g.setColour(juce_color_from_jrgba(&owner_->textcolor));
        const juce::Font plain = plain_font();
        const juce::Font bold = kiv_system_font(kTextSize, true);
        const juce::String keyText = key_ + ": ";
        // Measured with the plain font the key is drawn in, so that the bold value starts right
        // after the blank behind the colon.
        const int keyWidth = plain.getStringWidth(keyText);
        g.setFont(plain);
        g.drawText(keyText, 5, 0, width - 5, height, juce::Justification::centredLeft, true);
        g.setFont(bold);
        const int vx = 5 + keyWidth;
        g.drawText(value_, vx, 0, std::max(0, width - vx), height, juce::Justification::centredLeft,
                   true);
        // A key of 40 and a value of 60 pixels give 110: the value starts at 45 and ends at 105,
        // leaving 5 pixels on the right.
        const int now = keyWidth + bold.getStringWidth(value_) + 10;
        // Only a changed width asks for a new layout; asking on each paint would make layout and
        // painting trigger each other endlessly. The layout is put off until painting is over, and
        // the SafePointer covers a tree deleted before then.
        if (now != width_) {
            width_ = now;
            // The tree's horizontal extent follows the widest leaf.
            juce::MessageManager::callAsync(
                [tree = juce::Component::SafePointer<juce::TreeView>(getOwnerView())] {
                    if (tree)
                        tree->resized();
                });
        }
    }
    const juce::String &key() const { return key_; }
    const juce::String &value() const { return value_; }

private:
    DictView *owner_;
    juce::String key_;
    juce::String value_;
    // -1 until the first paint, so a new leaf takes the full width for the time being.
    int width_ = -1;
};

// The kernel allocates the text and it is freed here once copied. A failed conversion gives an
// empty string, so the row still appears with its key.
juce::String atom_text(const atom &a)
{
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(1, &a, &size, &text, 0) != 0 || !text)
        return {};
    std::string s(text);
    sysmem_freeptr(text);
    if (s.size() > kKeyTextMax)
        s.resize(kKeyTextMax);
    return kiv_sections::text(s.c_str());
}

// Joins the elements with single blanks; unlike atom_text it sets no length limit on the result.
juce::String list_text(long count, const atom *av)
{
    juce::String out;
    for (long i = 0; i < count; i++) {
        if (i)
            out << " ";
        out << kiv_sections::text(atom_string(av + i));
    }
    return out;
}

juce::String key_text(symbol *key)
{
    std::string s = key ? key->name : "";
    if (s.size() > kKeyTextMax)
        s.resize(kKeyTextMax);
    return kiv_sections::text(s.c_str());
}

// Declared ahead because the two builders call each other: a list may hold dictionaries and a
// dictionary may hold lists.
void add_dictionary(DictView *x, _dictionary *d, juce::TreeViewItem *parent, int depth);

// False for a null object, so callers may pass what atom_getobj returned without checking it
// first.
bool is_class(object *o, const char *name)
{
    return o && object_classname(o) == S(name);
}

// A list: one leaf when it holds no object, else a branch of its elements.
void add_atomarray(DictView *x, long count, atom *av, const juce::String &label,
                   juce::TreeViewItem *parent, int depth, bool withCount)
{
    bool objects = false;
    // A single object among the elements is enough to make the list a branch.
    for (long i = 0; i < count; i++)
        objects = objects || atom_gettype(av + i) == A_OBJ;
    if (!objects) {
        // The parent item owns what is added to it, so none of the items created here are deleted
        // by hand; clearing the root's children removes the whole tree.
        parent->addSubItem(new LeafItem(x, label, list_text(count, av)));
        return;
    }
    auto *branch = new BranchItem(
        x, withCount ? label + " (" + juce::String(count) + ")" : label);
    parent->addSubItem(branch);
    // Bounds the recursion, also for containers that end up holding themselves. The branch is
    // already in place, so the "..." leaf appears beneath it.
    if (depth >= kDictViewMaxDepth) {
        branch->addSubItem(new LeafItem(x, "...", ""));
        return;
    }
    for (long i = 0; i < count; i++) {
        // Elements are labelled by position counted from 1, so the first is "1" and not "0".
        const juce::String pos = juce::String(i + 1);
        atom *a = av + i;
        switch (atom_gettype(a)) {
        case A_LONG:
        case A_FLOAT:
        case A_SYM:
            branch->addSubItem(new LeafItem(x, pos, atom_text(*a)));
            break;
        case A_OBJ: {
            auto *o = static_cast<object *>(atom_getobj(a));
            if (!o) {
                branch->addSubItem(new LeafItem(x, pos, "<empty>"));
            } else if (is_class(o, "dictionary")) {
                auto *sub = new BranchItem(x, pos);
                branch->addSubItem(sub);
                add_dictionary(x, reinterpret_cast<_dictionary *>(o), sub, depth + 1);
            } else if (is_class(o, "atomarray")) {
                long n = 0;
                atom *inner = nullptr;
                atomarray_getatoms(reinterpret_cast<_atomarray *>(o), &n, &inner);
                add_atomarray(x, n, inner, pos, branch, depth + 1, true);
            } else if (is_class(o, "string")) {
                // A null string pointer is taken as empty text, since std::string must not be
                // built from null.
                std::string s = string_getptr(reinterpret_cast<_string *>(o)) ?: "";
                if (s.size() > kStringLeafMax)
                    s.resize(kStringLeafMax);
                branch->addSubItem(new LeafItem(x, pos, kiv_sections::text(s.c_str())));
            } else {
                // An object of another class is not opened, only named, so a "jpatcher" would read
                // "<jpatcher>".
                branch->addSubItem(new LeafItem(
                    x, pos, juce::String("<") + object_classname(o)->name + ">"));
            }
            break;
        }
        default:
            break;
        }
    }
}

// Adds one item per key in the dictionary's order and recurses into nested containers. The lock is
// held throughout, including the recursion, because the values read here belong to the dictionary.
void add_dictionary(DictView *x, _dictionary *d, juce::TreeViewItem *parent, int depth)
{
    // Tested before the lock is taken, so this early return leaves nothing to unlock.
    if (depth >= kDictViewMaxDepth) {
        parent->addSubItem(new LeafItem(x, "...", ""));
        return;
    }
    // Scripts and other threads may change it meanwhile.
    dictionary_transaction_lock(d);
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &count, &keys);
    for (long i = 0; i < count; i++) {
        atom value;
        // A key whose value can't be fetched is left out, and the loop goes on with the next.
        if (dictionary_getatom(d, keys[i], &value) != 0)
            continue;
        const juce::String label = key_text(keys[i]);
        switch (atom_gettype(&value)) {
        case A_LONG:
        case A_FLOAT:
        case A_SYM:
            parent->addSubItem(new LeafItem(x, label, atom_text(value)));
            break;
        case A_OBJ: {
            auto *o = static_cast<object *>(atom_getobj(&value));
            if (is_class(o, "dictionary")) {
                auto *branch = new BranchItem(x, label);
                parent->addSubItem(branch);
                add_dictionary(x, reinterpret_cast<_dictionary *>(o), branch, depth + 1);
            } else if (is_class(o, "atomarray")) {
                long n = 0;
                atom *av = nullptr;
                atomarray_getatoms(reinterpret_cast<_atomarray *>(o), &n, &av);
                // The depth is passed on unchanged: a list directly in a dictionary adds no level,
                // but dictionaries and lists inside that list get depth + 1.
                add_atomarray(x, n, av, label, parent, depth, true);
            } else if (o) {
                // The value gets no row, only a warning in the box's name. A null object reaches
                // neither this nor the branches above and is skipped silently.
                object_warn(&x->box.b_ob, "unknown dictionary element type %s",
                            object_classname(o)->name);
            }
            break;
        }
        default:
            break;
        }
    }
    // The key array is given back while the dictionary is still locked.
    if (keys)
        dictionary_freekeys(d, count, keys);
    dictionary_transaction_unlock(d);
}

} // namespace

// The box's visible part: a transparent tree over the background colour, under a root that is
// never shown. It keeps a bare pointer to the box and reads the colours and the dictionary from it
// each time.
class DictionaryViewComponent : public juce::Component {
public:
    explicit DictionaryViewComponent(DictView *owner) : owner_(owner), root_(owner, "root")
    {
        addAndMakeVisible(tree_);
        tree_.setIndentSize(kIndent);
        tree_.setDefaultOpenness(true);
        tree_.setRootItem(&root_);
        tree_.setRootItemVisible(false);
        tree_.setMultiSelectEnabled(false);
        tree_.setColour(juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
        resized();
        // A hidden root has no triangle to click, so it has to be opened here for its children to
        // show.
        root_.setOpen(true);
        regenerateTree();
    }
    // The tree does not own its root item, which is a member here, so the two are parted before
    // either is destroyed.
    ~DictionaryViewComponent() override { tree_.setRootItem(nullptr); }

    // Throws all items away and builds them anew. Branches the user had closed are therefore open
    // again, and the view returns to the top.
    void regenerateTree()
    {
        root_.clearSubItems();
        if (_dictionary *d = live_dictionary(owner_))
            add_dictionary(owner_, d, &root_, 0);
        // Remembers whether this build had a dictionary; paint compares it with the present state
        // to notice one that has gone.
        shown_ = live_dictionary(owner_) != nullptr;
        tree_.getViewport()->setViewPosition(0, 0);
        tree_.repaint();
    }
    // The rebuild is queued because it deletes the very items being painted. Once it has run,
    // shown_ is false and paint stops asking.
    void paint(juce::Graphics &g) override
    {
        // A dictionary freed while shown leaves nothing to show.
        if (shown_ && !live_dictionary(owner_))
            juce::MessageManager::callAsync(
                [safe = juce::Component::SafePointer<DictionaryViewComponent>(this)] {
                    if (safe)
                        safe->regenerateTree();
                });
        g.fillAll(juce_color_from_jrgba(&owner_->bgcolor));
    }
    void resized() override { tree_.setBounds(getLocalBounds()); }
    juce::TreeView &tree() { return tree_; }

private:
    DictView *owner_;
    // Declared before the tree, so it is destroyed after it.
    BranchItem root_;
    juce::TreeView tree_;
    bool shown_ = false;
};

namespace {

// Null before the first view is made and again after the component is deleted, so callers must
// check.
DictionaryViewComponent *latest(DictView *x)
{
    return x->component ? dynamic_cast<DictionaryViewComponent *>(x->component->getComponent())
                        : nullptr;
}

void rebuild(DictView *x)
{
    if (DictionaryViewComponent *c = latest(x))
        c->regenerateTree();
}

// Lets go of the present dictionary and leaves the box with none. It may be called with nothing
// set. One that is already freed is neither detached nor released; only the weak reference is left
// to clean up.
void forget_dictionary(DictView *x)
{
    if (live_dictionary(x)) {
        object_detach_byptr(&x->box.b_ob, reinterpret_cast<object *>(x->dictionary));
        if (!x->borrowed)
            dictobj_release(x->dictionary);
    }
    if (x->watch)
        weakref_free(x->watch);
    x->watch = nullptr;
    x->dictionary = nullptr;
}

// Runs deferred and reads the name from the box at that moment, so several queued calls all show
// the name set last.
void show_by_name(DictView *x, symbol *, short, atom *)
{
    // Looked up before the old dictionary is let go. If both are the same one, as after a
    // "modified" notice, this reference keeps it alive through forget_dictionary. If none is
    // found, the old tree stays.
    _dictionary *d = dictobj_findregistered_retain(x->name);
    if (!d) {
        object_error(&x->box.b_ob, "no dictionary named %s", x->name->name);
        return;
    }
    forget_dictionary(x);
    x->dictionary = d;
    x->watch = weakref_new(reinterpret_cast<object *>(d));
    x->borrowed = 0;
    // This reference is the one the box keeps and forget_dictionary later releases; the one from
    // the lookup is given back at the end.
    object_retain(reinterpret_cast<object *>(d));
    rebuild(x);
    object_attach_byptr_register(&x->box.b_ob, reinterpret_cast<object *>(d), S("dictionary"));
    dictobj_release(d);
}

// Only stores the name; the lookup and the rebuild are deferred, because they touch the components
// and must not run on the scheduler's thread.
void dictview_dictionary(DictView *x, symbol *name)
{
    x->name = name ? name : S("");
    defer(x, kiv::as_method(show_by_name), nullptr, 0, nullptr);
}

void dictview_bang(DictView *x)
{
    defer(x, kiv::as_method(show_by_name), nullptr, 0, nullptr);
}

// Shows a dictionary the caller goes on owning; null empties the tree. dvwindow_dblclick uses this
// to show the window's own dictionary.
void dictview_setdictionary(DictView *x, _dictionary *d)
{
    forget_dictionary(x);
    x->dictionary = d;
    x->watch = d ? weakref_new(reinterpret_cast<object *>(d)) : nullptr;
    x->borrowed = 1;
    // Attached so that its freeing is heard: the tree must not outlive it.
    if (d)
        object_attach_byptr_register(&x->box.b_ob, reinterpret_cast<object *>(d), S("dictview"));
    rebuild(x);
}

void dictview_notify(DictView *x, symbol *s, symbol *msg, void *sender, void *data)
{
    // The sender is compared by address only and never read. Notices from the shown dictionary end
    // here, all others go on to jbox_notify.
    if (sender && sender == x->dictionary) {
        if (msg == S("modified"))
            defer(x, kiv::as_method(show_by_name), nullptr, 0, nullptr);
        else if (msg == S("free")) {
            // Going: nothing of it may be read or released any more.
            if (x->watch)
                weakref_free(x->watch);
            x->watch = nullptr;
            x->dictionary = nullptr;
            rebuild(x);
        }
        return;
    }
    jbox_notify(&x->box, s, msg, sender, data);
}

// Makes a component for the new view and hands it over; the view owns it from then on and the box
// keeps only the SafePointer.
void dictview_newpatcherview(DictView *x, object *view)
{
    auto *c = new DictionaryViewComponent(x);
    c->setVisible(true);
    if (!view || !zgetfn(view, S("setcontainedcomponent"))) {
        delete c; // no view to own it
        return;
    }
    object_method(view, S("setcontainedcomponent"), x, c);
    *x->component = c;
    if (live_dictionary(x))
        c->regenerateTree();
}

// Stands in for the view messages that need no work here; when a view's component goes, the
// SafePointer clears itself.
void dictview_nothing(DictView *, object *) {}

void *dictview_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = nullptr;
    // Takes the first dictionary among the arguments, the one holding the box's saved attributes.
    // Without it no box is made.
    for (long i = 0; i < argc && !d; i++)
        if (atom_gettype(argv + i) == A_OBJ &&
            object_classname(static_cast<object *>(atom_getobj(argv + i))) == S("dictionary"))
            d = static_cast<_dictionary *>(atom_getobj(argv + i));
    if (!d || !s_dictview)
        return nullptr;
    auto *x = reinterpret_cast<DictView *>(object_alloc(s_dictview));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0x43, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    x->component = new juce::Component::SafePointer<juce::Component>();
    x->dictionary = nullptr;
    x->watch = nullptr;
    x->name = S("");
    // The defaults, black text on white and light grey stripes, are set before
    // attr_dictionary_process so that saved values can replace them.
    x->bgcolor = {1, 1, 1, 1};
    x->stripecolor = {0.93, 0.93, 0.93, 1};
    x->textcolor = {0, 0, 0, 1};
    x->borrowed = 0;
    attr_dictionary_process(&x->box.b_ob, d);
    jbox_ready(&x->box);
    return x;
}

void dictview_free(DictView *x)
{
    jbox_free(&x->box);
    forget_dictionary(x);
    // Deletes the SafePointer holder, not the component it refers to.
    delete x->component;
}

// ------------------------------------------------------------- dvwindow

struct DvWindow {
    object ob;
    // These three are null while no window is open. With a window open, view and viewer may still
    // be null if they could not be obtained, so each use checks them.
    object *patcher;
    object *view;
    object *viewer;
    _dictionary *dictionary; // owned
};

// Left, top, width and height, shared by all dvwindow objects: the next window opens where any of
// them was last moved.
double s_windowRect[4] = {0, 0, 0, 0}; // width 0 until first moved or resized

// Content to show before a file is read: dictionaries nested three deep, a list without objects
// that becomes one leaf, and a mixed list that becomes "mixed list (2)" with a branch "1" and a
// leaf "2: 7". The inner dictionaries pass to the ones they are appended to, so only d is returned
// for freeing.
_dictionary *sample_dictionary()
{
    _dictionary *inner2 = dictionary_new();
    dictionary_appendsym(inner2, S("deepest"), S("bottom"));
    dictionary_appendlong(inner2, S("level"), 3);
    _dictionary *inner1 = dictionary_new();
    dictionary_appendsym(inner1, S("name"), S("middle"));
    dictionary_appendlong(inner1, S("level"), 2);
    dictionary_appenddictionary(inner1, S("inner"), reinterpret_cast<object *>(inner2));
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("title"), S("sample"));
    dictionary_appendlong(d, S("count"), 42);
    atom plain[4];
    atom_setlong(plain, 1);
    atom_setsym(plain + 1, S("two"));
    atom_setfloat(plain + 2, 3.5);
    atom_setlong(plain + 3, -4);
    dictionary_appendatoms(d, S("plain list"), 4, plain);
    _dictionary *listed = dictionary_new();
    dictionary_appendsym(listed, S("in"), S("list"));
    atom mixed[2];
    atom_setobj(mixed, listed);
    atom_setlong(mixed + 1, 7);
    dictionary_appendatoms(d, S("mixed list"), 2, mixed);
    dictionary_appenddictionary(d, S("nested"), reinterpret_cast<object *>(inner1));
    return d;
}

void dvwindow_notify(DvWindow *x, symbol *, symbol *msg, void *sender, void *data)
{
    // The view and the viewer box go with their patcher, so all three pointers are dropped
    // together and the next double-click makes a new window.
    if (sender && sender == x->patcher && msg == S("free")) {
        x->patcher = nullptr;
        x->view = nullptr;
        x->viewer = nullptr;
        return;
    }
    if (sender && sender == x->view && msg == S("attr_modified") && data &&
        attr_getname(static_cast<_attr *>(data)) == S("rect")) {
        long n = 4;
        atom av[4];
        atom *p = av;
        object_attr_getvalueof(x->view, S("rect"), &n, &p);
        // Copies no more values than the view returned; the others keep what they had.
        for (int i = 0; i < 4 && i < n; i++)
            s_windowRect[i] = atom_getfloat(p + i);
        if (x->viewer) {
            // Index 2 is the width and 3 the height, so the viewer goes on filling the window as
            // it is resized.
            double size[2] = {s_windowRect[2], s_windowRect[3]};
            jbox_set_patching_size(x->viewer, size);
        }
    }
}

// Brings an open window to the front, otherwise builds a locked patcher without scroll bars whose
// only box is the viewer.
void dvwindow_dblclick(DvWindow *x)
{
    if (x->patcher) {
        object_method_typed(x->patcher, S("front"), 0, nullptr, nullptr);
        return;
    }
    // The first window is 600 by 400 at (200, 200); a remembered width other than 0 means there is
    // a rectangle to reuse.
    double r[4] = {200, 200, 600, 400};
    if (s_windowRect[2] != 0)
        std::memcpy(r, s_windowRect, sizeof r);
    // The title goes in as one symbol atom: a translated title with a
    // blank must not become two.
    _dictionary *d = dictionary_new();
    atom rect[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(rect + i, r[i]);
    dictionary_appendatoms(d, S("defrect"), 4, rect);
    dictionary_appendsym(d, S("title"), gensym_tr("Dictionary"));
    dictionary_appendlong(d, S("presentation"), 0);
    dictionary_appendlong(d, S("toolbarid"), 0);
    dictionary_appendlong(d, S("noedit"), 1);
    atom arg;
    atom_setobj(&arg, d);
    auto *p = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &arg));
    // The dictionary only carried the creation arguments, so it is freed whether or not the
    // patcher was made.
    object_free(d);
    if (!p)
        return;
    x->patcher = p;
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setlong(p, S("enablehscroll"), 0);
    object_attr_setlong(p, S("enablevscroll"), 0);
    // Attached so that closing the window reaches dvwindow_notify, which clears the pointers.
    object_attach_byptr_register(&x->ob, p, S("nobox"));
    // The size of 100 by 100 is provisional; the view's rectangle replaces it below.
    x->viewer = newobject_sprintf(p, "@kivclass dictionaryview @patching_rect 0 0 100 100");
    // Passed as borrowed: the viewer never releases it, and this object stays the owner.
    if (x->viewer)
        object_method(x->viewer, S("setdictionary"), x->dictionary);
    object_method_typed(p, S("vis"), 0, nullptr, nullptr);
    // Asked for only after "vis" has shown the patcher. Without a view the viewer keeps its first
    // size and moves are not followed.
    x->view = jpatcher_get_firstview(p);
    if (x->view) {
        object_attach_byptr_register(&x->ob, x->view, S("nobox"));
        long n = 4;
        atom av[4];
        atom *pv = av;
        if (object_attr_getvalueof(x->view, S("rect"), &n, &pv) == 0 && n >= 4 && x->viewer) {
            double size[2] = {atom_getfloat(pv + 2), atom_getfloat(pv + 3)};
            jbox_set_patching_size(x->viewer, size);
        }
    }
}

// Takes a named file from the search path, or asks with a dialog when no name is given.
// Cancelling, not finding the file or failing to read it leaves the present dictionary alone.
void dvwindow_read(DvWindow *x, symbol *s)
{
    char name[KIV_PATH_BUFSIZE];
    name[0] = 0;
    pathid path = 0;
    // 'JSON'
    filetype type = (filetype('J') << 24) | ('S' << 16) | ('O' << 8) | 'N', outtype = 0;
    if (s && s->name[0]) {
        // Copied into a buffer of its own, since locatefile_extended may rewrite the name and the
        // symbol's text must not change.
        std::snprintf(name, sizeof name, "%s", s->name);
        if (locatefile_extended(name, &path, &outtype, &type, 1) != 0)
            return;
    } else if (open_dialog(name, &path, &outtype, &type, 1) != 0) {
        return;
    }
    _dictionary *d = nullptr;
    if (dictionary_read(name, short(path), &d) != 0 || !d)
        return;
    // The old dictionary is freed only after the new one has been read in full.
    if (x->dictionary)
        object_free(x->dictionary);
    x->dictionary = d;
}

void *dvwindow_new(symbol *, long, atom *)
{
    auto *x = reinterpret_cast<DvWindow *>(object_alloc(s_dvwindow));
    if (!x)
        return nullptr;
    x->patcher = x->view = x->viewer = nullptr;
    x->dictionary = sample_dictionary();
    return x;
}

// The patcher goes before the dictionary, because its viewer box shows the dictionary without
// owning it.
void dvwindow_free(DvWindow *x)
{
    if (x->patcher) {
        object *p = x->patcher;
        // Cleared before the free, so that the "free" notice the patcher sends on its way out no
        // longer matches in dvwindow_notify.
        x->patcher = nullptr;
        object_free(p);
    }
    if (x->dictionary)
        object_free(x->dictionary);
}

} // namespace

// The class is checked before the cast, so an object of another class gives null; so does a box
// that has no component yet.
juce::TreeView *dictview_tree(object *box)
{
    if (!box || !s_dictview || object_class(box) != s_dictview)
        return nullptr;
    DictionaryViewComponent *c = latest(reinterpret_cast<DictView *>(box));
    return c ? &c->tree() : nullptr;
}

// Null as well while the window is closed.
object *dvwindow_viewer(object *window)
{
    if (!window || !s_dvwindow || object_class(window) != s_dvwindow)
        return nullptr;
    return reinterpret_cast<DvWindow *>(window)->viewer;
}

// Registers both classes. Each has its own static pointer, set only after registration, so a
// repeated call skips what is done and, after a failure, tries again only what is left.
extern "C" long dictionaryview_initclass(void)
{
    if (!s_dictview) {
        kivclass *c = class_new("dict.view", kiv::as_method(dictview_new),
                                kiv::as_method(dictview_free), sizeof(DictView), nullptr, A_GIMME, 0);
        if (!c)
            return -1;
        // Makes the kernel pass the box's saved state as a dictionary argument, the one
        // dictview_new looks for.
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0 0 100 100");
        struct Colour {
            const char *name, *label, *preview, *stylemap;
            size_t offset;
        };
        const Colour colours[] = {
            {"bgcolor", "\"Background Color\"", "rect_fill", nullptr, offsetof(DictView, bgcolor)},
            {"stripecolor", "\"Background Color 2\"", "rect_fill", "elementcolor",
             offsetof(DictView, stripecolor)},
            {"textcolor", "\"Text Color\"", "text_letter", "textcolor_inverse",
             offsetof(DictView, textcolor)},
        };
        for (const Colour &k : colours) {
            // Registered as four float64 values at the field's offset, so the colour fields of
            // DictView must remain four doubles each.
            class_addattr(c, attr_offset_array_new(k.name, S("float64"), 4, 0, nullptr, nullptr, 0,
                                                   long(k.offset)));
            class_attr_addattr_parse(c, k.name, "style", S("symbol"), 0, "rgba");
            class_attr_addattr_parse(c, k.name, "label", S("symbol"), 0, k.label);
            class_attr_addattr_parse(c, k.name, "paint", S("long"), 0, "1");
            class_attr_addattr_parse(c, k.name, "save", S("long"), 0, "1");
            class_attr_addattr_parse(c, k.name, "preview", S("symbol"), 0, k.preview);
            class_attr_addattr_parse(c, k.name, "introduced", S("symbol"), 0, "7.0.0");
            // The background colour has no style entry and so follows none.
            if (k.stylemap)
                class_attr_stylemap(c, k.name, k.stylemap);
        }
        class_addmethod(c, kiv::as_method(dictview_dictionary), "dictionary", A_SYM, 0);
        class_addmethod(c, kiv::as_method(dictview_bang), "bang", 0);
        // A_CANT keeps these from being sent as ordinary messages in a patch; their arguments are
        // raw pointers that no type check covers.
        class_addmethod(c, kiv::as_method(dictview_setdictionary), "setdictionary", A_CANT, 0);
        class_addmethod(c, kiv::as_method(dictview_notify), "notify", A_CANT, 0);
        class_addmethod(c, kiv::as_method(dictview_newpatcherview), "newpatcherview", A_CANT, 0);
        class_addmethod(c, kiv::as_method(dictview_nothing), "freepatcherview", A_CANT, 0);
        class_addmethod(c, kiv::as_method(dictview_nothing), "patcherview_vis", A_CANT, 0);
        class_addmethod(c, kiv::as_method(dictview_nothing), "patcherview_invis", A_CANT, 0);
        class_register(S("box"), c);
        // The name under which dvwindow_dblclick creates its viewer.
        class_alias(c, S("dictionaryview"));
        s_dictview = c;
    }
    if (!s_dvwindow) {
        kivclass *w = class_new("dvwindow", kiv::as_method(dvwindow_new),
                                kiv::as_method(dvwindow_free), sizeof(DvWindow), nullptr, A_GIMME, 0);
        if (!w)
            return -1;
        class_addmethod(w, kiv::as_method(dvwindow_dblclick), "dblclick", 0);
        // With A_DEFSYM a missing argument arrives as the empty symbol, which makes dvwindow_read
        // open the dialog.
        class_addmethod(w, kiv::as_method(dvwindow_read), "read", A_DEFSYM, 0);
        class_addmethod(w, kiv::as_method(dvwindow_notify), "notify", A_CANT, 0);
        class_register(S("box"), w);
        s_dvwindow = w;
    }
    return 0;
}
