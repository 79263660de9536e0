// The drag model: the one "jdrag" object, its items and drop actions, the
// text handle the windowing library carries, and the drop itself.
#include "view/jdrag.h"

#include <cmath>
#include <initializer_list>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/legacy.h"
#include "box/jbox_drag_internal.h"
#include "files/filetype.h"
#include "files/pathname.h"
#include "files/translation.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom_format.h"
#include "kernel/attr.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/smallutils.h"
#include "kernel/utils.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "window/jpopupmenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

// Keeps the program's single drag object and carries a drag from its start to its drop. A source
// fills it with items through jdrag_new, jdrag_newhash or the colour and URL helpers, and the
// windowing library carries only its text handle, which jdrag_fromstring turns back into the
// object. Drop targets then add actions, and jdrag_process_drop picks one and sends its message to
// the receiver, which may call the create functions to make boxes at the drop point. Each new drag
// frees the owned items of the last one and changes the handle, so pointers to items must not
// outlive their drag.
symbol *S(const char *s) { return gensym(s); }

// Action descriptions and menu texts are cut at these many bytes (never
// inside a UTF-8 sequence).
constexpr size_t kDescriptionMax = 2048;
constexpr size_t kMenuTextMax = 256;
// Boxes made for items one after another step this far right and down.
constexpr double kItemStep = 15;
// A box made next to the box location stands this far above it.
constexpr double kAboveBox = 40;
// Pixels of the square beside each text of the drop menu.
constexpr long kMenuIcon = 10;

// An object in the drag, with the flags that decide in free_item who disposes of it.
struct Item {
    object *ob;
    long flags; // bit 0 or 1: the source keeps the object
};

// One thing a drop can do. The data is a bare pointer handed on with the message, so it must stay
// valid until the drop; its meaning depends on msg.
struct Action {
    object *target;
    symbol *msg;
    std::string description;
    void *data;
};

// Returns texts shorter than max unchanged and others with at most max - 1 bytes.
std::string cut(std::string text, size_t max)
{
    if (text.size() < max)
        return text;
    // Steps back over UTF-8 continuation bytes to the start of a character. With max 256 and a
    // two-byte character at bytes 254 and 255, at goes from 255 to 254 and the whole character is
    // dropped.
    size_t at = max - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        at--;
    text.resize(at);
    return text;
}

kivclass *s_jdrag = nullptr;
kivclass *s_filedrag = nullptr;
kivclass *s_colordrag = nullptr;
kivclass *s_urldrag = nullptr;
// Made on first use by the_drag and reused for every drag after that.
_jdrag *s_drag = nullptr;
// Only grows, so that no two drags share a handle: the first is "kivdrag:1", the next "kivdrag:2".
unsigned long s_serial = 0;
// When set, it is asked instead of the popup menu. It must return an index counted from 0, or a
// negative number for no choice.
kiv::view::DropMenuChooser s_chooser;

} // namespace

// The C++ part of the drag object, made in the_drag and deleted in jdrag_free. The key is null for
// drags that cannot be reused, and the handle is empty until the first reinit.
struct jdrag_state {
    std::vector<Item> items;
    std::vector<Action> actions;
    symbol *key = nullptr;
    std::string handle;
};

namespace {

/* ------------------------------------------------------------ items */

struct _filedrag {
    object ob;
    // dragrole must directly follow ob in each item struct, because item_class registers the
    // attribute for all three with the offset it has here.
    symbol *dragrole;
    symbol *name;
    symbol *key;
};

symbol *filedrag_getname(_filedrag *x) { return x->name; }
// A null name is stored as the empty symbol, so readers can use the name's text without a check.
void filedrag_setname(_filedrag *x, symbol *s) { x->name = s ? s : S(""); }

struct _colordrag {
    object ob;
    symbol *dragrole;
    long colorcount;
    double color[4];
    symbol *colortext;
    symbol *label;
};

struct _urldrag {
    object ob;
    symbol *dragrole;
    symbol *url;
    symbol *objectname;
};

symbol *urldrag_getname(_urldrag *x) { return x->objectname; }

// Makes an item class with the one attribute that all items share, "dragrole", which
// jdrag_matchdragrole reads. Returns null when the class cannot be made.
kivclass *item_class(const char *name, long size)
{
    kivclass *c = class_new(name, nullptr, nullptr, size, nullptr, 0);
    if (c)
        class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                         offsetof(_filedrag, dragrole)));
    return c;
}

void free_item(Item &i)
{
    // With bit 0 or 1 set the source still owns the object, so the drag just forgets it.
    if (!i.ob || (i.flags & 3))
        return;
    // Bit 2 marks a plain memory block, which must not go through object_free.
    if (i.flags & 4)
        sysmem_freeptr(i.ob);
    else
        object_free(i.ob);
}

void clear_actions(_jdrag *x)
{
    x->d_state->actions.clear();
}

// Empties the drag for a new use. Owned items are freed here, not at the end of a drag, so they
// remain readable after a drop until the next drag starts.
void reinit(_jdrag *x)
{
    for (Item &i : x->d_state->items)
        free_item(i);
    x->d_state->items.clear();
    clear_actions(x);
    x->d_state->key = nullptr;
    x->d_forcemenu = 0;
    // A new drag gets a new handle: the descriptions of earlier drags,
    // still held by the windowing library, then name nothing.
    x->d_state->handle = "kivdrag:" + std::to_string(++s_serial);
}

void jdrag_free(_jdrag *x)
{
    if (!x->d_state)
        return;
    for (Item &i : x->d_state->items)
        free_item(i);
    delete x->d_state;
    x->d_state = nullptr;
}

// Returns the shared drag, making it and the classes if needed, or null when either cannot be
// made. A freshly made drag has no handle yet; callers run reinit on it.
_jdrag *the_drag()
{
    if (!s_drag) {
        if (jdrag_initclass() != 0)
            return nullptr;
        s_drag = reinterpret_cast<_jdrag *>(object_alloc(s_jdrag));
        if (!s_drag)
            return nullptr;
        s_drag->d_state = new jdrag_state;
    }
    return s_drag;
}

// The bounds check behind every access by index: a null drag, a negative index or one past the end
// gives null.
object *item_at(_jdrag *x, long i)
{
    if (!x || i < 0 || static_cast<size_t>(i) >= x->d_state->items.size())
        return nullptr;
    return x->d_state->items[static_cast<size_t>(i)].ob;
}

// Asks the item for its name by message, so any object with a "getname" method can be dragged.
// Items without one, such as colour items, get the empty symbol, never null.
symbol *item_name(object *o)
{
    method m = o ? my_object_getmethod(o, S("getname")) : nullptr;
    symbol *s = m ? kiv::fn_cast<symbol *(*)(object *)>(m)(o) : nullptr;
    return s ? s : S("");
}

void add_item(_jdrag *x, object *o, long flags)
{
    x->d_state->items.push_back({o, flags});
}

/* ---------------------------------------------------- direct messages */

const char *msg_getitemstring(_jdrag *x, long i, long quote)
{
    // The message form has no quote option and passes 0.
    return jdrag_getitemstring(x, i, quote, 0);
}

// The message carries a number where the C function takes an object; neither is used.
void msg_getlocation(_jdrag *x, long, double *px, double *py)
{
    jdrag_getlocation(x, nullptr, px, py);
}

/* ------------------------------------------------------------ the drop */

// The colour an action that applies a colour shows beside its text: the
// target's present colour of the attribute the action would set.
bool action_colour(const Action &a, _jrgba *c)
{
    // The message is checked before the cast, because only for "drag_applycolor" is data the name
    // of an attribute.
    if (a.msg != S("drag_applycolor") || !a.target || !a.data)
        return false;
    return object_attr_getjrgba(a.target, static_cast<symbol *>(a.data), c) == KIV_ERR_NONE;
}

// Every item has an icon, so that the texts stand in one column.
t_jsurface *menu_icon(const Action &a)
{
    t_jsurface *icon = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, kMenuIcon,
                                                      kMenuIcon);
    _jrgba c{};
    // Actions without a colour keep the surface undrawn. The caller must destroy the icon.
    if (icon && action_colour(a, &c)) {
        t_jgraphics *g = jgraphics_create(icon);
        jgraphics_set_source_jrgba(g, &c);
        jgraphics_rectangle(g, 0, 0, kMenuIcon, kMenuIcon);
        jgraphics_fill(g);
        jgraphics_destroy(g);
    }
    return icon;
}

// Shows the texts at a screen point and returns the index chosen, or -1 when the menu cannot be
// made. The two vectors run in parallel, so texts[i] must describe actions[i].
int choose_by_menu(const std::vector<Action> &actions, const std::vector<std::string> &texts,
                   int gx, int gy)
{
    if (s_chooser)
        return s_chooser(texts, gx, gy);
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return -1;
    jpopupmenu_setstandardstyle(menu, 0, 0, 11);
    for (size_t i = 0; i < texts.size(); i++) {
        t_jsurface *icon = menu_icon(actions[i]);
        // Menu ids start at 1 and the result is id - 1, so a popup that returns 0 gives -1, which
        // jdrag_process_drop takes as no choice.
        jpopupmenu_additem(menu, static_cast<int>(i) + 1, texts[i].c_str(), nullptr, 0, 0, icon);
        jgraphics_surface_destroy(icon);
    }
    _jpoint at{static_cast<double>(gx), static_cast<double>(gy)};
    const int id = jpopupmenu_popup(menu, at, 0);
    jpopupmenu_destroy(menu);
    return id - 1;
}

// Raises the window under the drop and gives it the keyboard focus. It relies on the global
// coordinates, so jdrag_setglobalcoords must have been called for this drop.
void bring_to_front(_jdrag *x)
{
    juce::Component *c = juce::Desktop::getInstance().findComponentAt(
        {static_cast<int>(x->d_globalx), static_cast<int>(x->d_globaly)});
    if (c && c->getTopLevelComponent())
        c->getTopLevelComponent()->toFront(true);
}

// The translated template with its "%s" filled in order by the texts, each
// with its "%" doubled so that the menu shows it as it stands.
std::string fill(const std::string &format, std::initializer_list<std::string> args)
{
    std::string out;
    auto arg = args.begin();
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' &&
            arg != args.end()) {
            // For "Read %s into this object" and the name "50%.wav" this gives "Read 50%%.wav into
            // this object", which jdrag_menutext turns back into a single "%". Any "%s" left once
            // the texts run out stays in place.
            out += kiv::view::jdrag_escape(*arg++);
            i++;
            continue;
        }
        out += format[i];
    }
    return out;
}

void offer_connect(_jdrag *x, object *box, symbol *msg, const std::string &name)
{
    object *p = jbox_get_patcher(box);
    // A connection would change the patcher, so nothing is offered for a locked one or for a box
    // without a patcher.
    if (!p || jpatcher_get_locked(p))
        return;
    jdrag_add(x, box, S("drag_jbox_connect"),
              fill(str_tr("Connect a message box containing %s %s to this object"),
                   {msg->name, name})
                  .c_str(),
              msg);
}

} // namespace

namespace kiv::view {

// Turns an action's description into its menu text: "%%" becomes "%" and the first "%s" becomes
// the name. A later "%s" stays as it is, so "Read %s (%s)" with "kick" gives "Read kick (%s)". The
// name is not scanned again, so a "%" in it is kept.
std::string jdrag_menutext(const std::string &description, const std::string &name)
{
    std::string out;
    bool placed = false;
    for (size_t i = 0; i < description.size(); i++) {
        const char c = description[i];
        if (c == '%' && i + 1 < description.size()) {
            if (description[i + 1] == '%') {
                out += '%';
                i++;
                continue;
            }
            if (description[i + 1] == 's' && !placed) {
                out += name;
                placed = true;
                i++;
                continue;
            }
        }
        out += c;
    }
    return cut(out, kMenuTextMax);
}

std::string jdrag_escape(const std::string &name)
{
    return kiv_box::drag_escape(name);
}

// The drag takes over the object and frees it when the next drag starts, whereas jdrag_addsource
// leaves it with the source.
void jdrag_addowned(_jdrag *x, object *o)
{
    if (x && o)
        add_item(x, o, 0);
}

// Takes the actions out of the drag for the life of the stash, so that a target can be asked with
// an empty list.
jdrag_actionstash::jdrag_actionstash(_jdrag *x)
    : drag_(x), saved_(x ? new std::vector<Action>(std::move(x->d_state->actions)) : nullptr)
{
    // A vector that has been moved from is not certain to be empty, hence the clear.
    if (x)
        x->d_state->actions.clear();
}

jdrag_actionstash::~jdrag_actionstash()
{
    auto *saved = static_cast<std::vector<Action> *>(saved_);
    // Only a refusal brings the earlier actions back, replacing any added meanwhile. Otherwise the
    // new ones stand and the saved ones are dropped.
    if (drag_ && refused && drag_ == s_drag)
        drag_->d_state->actions = std::move(*saved);
    delete saved;
}

bool jdrag_actioncolour(_jdrag *x, long index, _jrgba *c)
{
    if (!x || index < 0 || static_cast<size_t>(index) >= x->d_state->actions.size())
        return false;
    return action_colour(x->d_state->actions[static_cast<size_t>(index)], c);
}

void jdrag_setmenuchooser(DropMenuChooser chooser)
{
    s_chooser = std::move(chooser);
}

} // namespace kiv::view

using kiv::view::jdrag_escape;
using kiv::view::jdrag_menutext;

extern "C" {

// Registers the drag class and the item classes once and returns 0, or -1 when one of them cannot
// be made.
long jdrag_initclass(void)
{
    if (s_jdrag)
        return 0;
    kivclass *c = class_new("jdrag", nullptr, kiv::as_method(jdrag_free), sizeof(_jdrag),
                            nullptr, 0);
    if (!c)
        return -1;
    const struct {
        const char *name;
        // These functions are registered as they stand, so a change to the parameters of one
        // changes what every sender of its message must pass.
        method fn;
    } methods[] = {{"setglobalcoords", kiv::as_method(jdrag_setglobalcoords)},
                   {"matchdragrole", kiv::as_method(jdrag_matchdragrole)},
                   {"getobject", kiv::as_method(jdrag_getobject)},
                   {"itemcount", kiv::as_method(jdrag_itemcount)},
                   {"actioncount", kiv::as_method(jdrag_actioncount)},
                   {"getitemstring", kiv::as_method(msg_getitemstring)},
                   {"getitemsymbol", kiv::as_method(jdrag_getitemsymbol)},
                   {"getlocation", kiv::as_method(msg_getlocation)},
                   {"add", kiv::as_method(jdrag_add)},
                   {"createobject", kiv::as_method(jdrag_createobject)},
                   {"createnewobj", kiv::as_method(jdrag_createnewobj)},
                   {"createmessage", kiv::as_method(jdrag_createmessage)},
                   {"process_drop", kiv::as_method(jdrag_process_drop)}};
    for (const auto &m : methods)
        class_addmethod(c, m.fn, m.name, A_CANT, 0);
    class_addattr(c, attr_offset_new("forcemenu", S("char"), 0, nullptr, nullptr,
                                     offsetof(_jdrag, d_forcemenu)));
    class_register(S("nobox"), c);

    s_filedrag = item_class("filedrag", sizeof(_filedrag));
    s_colordrag = item_class("colordrag", sizeof(_colordrag));
    s_urldrag = item_class("urldrag", sizeof(_urldrag));
    if (!s_filedrag || !s_colordrag || !s_urldrag)
        return -1;
    class_addmethod(s_filedrag, kiv::as_method(filedrag_getname), "getname", A_CANT, 0);
    class_addmethod(s_filedrag, kiv::as_method(filedrag_setname), "setname", A_CANT, 0);
    class_addattr(s_colordrag,
                  attr_offset_array_new("color", S("float64"), 4, 0, nullptr,
                                        kiv::as_method(jgraphics_attr_setrgba),
                                        offsetof(_colordrag, colorcount),
                                        offsetof(_colordrag, color)));
    class_attr_addattr_parse(s_colordrag, "color", "paint", S("long"), 0, "1");
    class_addattr(s_colordrag, attr_offset_new("label", S("symbol"), 0, nullptr, nullptr,
                                               offsetof(_colordrag, label)));
    class_addattr(s_urldrag, attr_offset_new("url", S("symbol"), 0, nullptr, nullptr,
                                             offsetof(_urldrag, url)));
    class_addmethod(s_urldrag, kiv::as_method(urldrag_getname), "getname", A_CANT, 0);
    for (kivclass *k : {s_filedrag, s_colordrag, s_urldrag})
        class_register(S("nobox"), k);
    // Set last, so that a non-null s_jdrag also tells later calls that the item classes exist.
    s_jdrag = c;
    return 0;
}

// Starts a drag without a key, so a later jdrag_newhash can never mistake it for its own.
_jdrag *jdrag_new(void)
{
    _jdrag *x = the_drag();
    if (x)
        reinit(x);
    return x;
}

_jdrag *jdrag_newhash(symbol *key, long *isnew)
{
    _jdrag *x = the_drag();
    if (!x)
        return nullptr;
    // Symbols are unique per text, so comparing pointers compares the keys. On a match the items,
    // the actions and the handle all stay, and *isnew 0 tells the caller not to add its items
    // again.
    if (key && x->d_state->key == key && !x->d_state->handle.empty()) {
        if (isnew)
            *isnew = 0;
        return x;
    }
    reinit(x);
    x->d_state->key = key;
    if (isnew)
        *isnew = 1;
    return x;
}

void jdrag_addsource(_jdrag *x, object *o, void *)
{
    // Flag 1 leaves the object with its source, which must keep it alive while the drag holds it.
    if (x && o)
        add_item(x, o, 1);
}

const char *jdrag_tostring(_jdrag *x)
{
    // The buffer is shared by all calls, so the returned text lasts only until the next one.
    static std::string text;
    text = x && x->d_state ? x->d_state->handle : "";
    return text.c_str();
}

_jdrag *jdrag_fromstring(const char *text)
{
    // An empty handle means no drag has begun, and without this test an empty text would match it.
    // This function never makes a drag.
    if (!text || !s_drag || s_drag->d_state->handle.empty())
        return nullptr;
    // Only the current handle matches: once "kivdrag:8" has begun, "kivdrag:7" gives null.
    return s_drag->d_state->handle == text ? s_drag : nullptr;
}

const char *jdrag_color_tostring(symbol *label, double r, double g, double b, double a)
{
    const _jrgba c{r, g, b, a};
    const juce::String hex = juce_color_from_jrgba(&c).toString();
    long isnew = 0;
    // The colour's text is the key, so dragging the same colour again keeps the drag and its
    // handle.
    _jdrag *x = jdrag_newhash(S(hex.toRawUTF8()), &isnew);
    if (!x)
        return "";
    if (isnew) {
        auto *item = reinterpret_cast<_colordrag *>(object_alloc(s_colordrag));
        if (item) {
            item->dragrole = S("color");
            // The fields are written directly and not through the attribute setter, so the count
            // has to be set by hand.
            item->colorcount = 4;
            item->color[0] = r;
            item->color[1] = g;
            item->color[2] = b;
            item->color[3] = a;
            item->colortext = x->d_state->key;
            item->label = label ? label : S("");
            add_item(x, &item->ob, 0);
        }
    } else if (object *o = item_at(x, 0)) {
        // The label is not part of the key, so a reused drag may still carry an old one and needs
        // it renewed.
        if (object_classname(o) == S("colordrag"))
            reinterpret_cast<_colordrag *>(o)->label = label ? label : S("");
    }
    return jdrag_tostring(x);
}

const char *jdrag_url_tostring(const char *url)
{
    const std::string text = url ? url : "";
    // Looks for the same URL already being dragged before starting anew, so repeated calls return
    // the same handle and keep the item.
    if (s_drag) {
        object *o = item_at(s_drag, 0);
        if (o && object_classname(o) == S("urldrag") &&
            reinterpret_cast<_urldrag *>(o)->url == S(text.c_str()))
            return jdrag_tostring(s_drag);
    }
    _jdrag *x = jdrag_new();
    if (!x)
        return "";
    auto *item = reinterpret_cast<_urldrag *>(object_alloc(s_urldrag));
    if (item) {
        // For "object:foo" the role is "object" and the name is what follows the 7-character
        // prefix, "foo"; url keeps the whole text. Any other text gets the role "url" and an empty
        // name.
        const bool named = text.rfind("object:", 0) == 0;
        item->dragrole = S(named ? "object" : "url");
        item->url = S(text.c_str());
        item->objectname = S(named ? text.c_str() + 7 : "");
        add_item(x, &item->ob, 0);
    }
    return jdrag_tostring(x);
}

long jdrag_itemcount(_jdrag *x)
{
    return x ? static_cast<long>(x->d_state->items.size()) : 0;
}

long jdrag_actioncount(_jdrag *x)
{
    return x ? static_cast<long>(x->d_state->actions.size()) : 0;
}

object *jdrag_getobject(_jdrag *x, long index)
{
    return item_at(x, index);
}

// Gives the item's name, quoted on request and cut below kDescriptionMax bytes; an index without
// an item gives an empty text. The result lives in a shared buffer, so callers in this code copy
// it into a std::string before asking again.
const char *jdrag_getitemstring(_jdrag *x, long index, long quote, long quoteoption)
{
    static std::string text;
    object *o = item_at(x, index);
    const std::string name = o ? item_name(o)->name : "";
    if (quote) {
        // Leaves room for each byte to become two, with a few more for quotes and the terminator.
        std::vector<char> buf(name.size() * 2 + 8);
        quotestring_copy(name.c_str(), buf.data(), quoteoption);
        text = buf.data();
    } else {
        text = name;
    }
    text = cut(text, kDescriptionMax);
    return text.c_str();
}

symbol *jdrag_getitemsymbol(_jdrag *x, long index)
{
    std::string name = jdrag_getitemstring(x, index, 0, 0);
    // Only the last part of a path counts: "/loops/kick.wav" becomes "kick.wav" before the suffix
    // is looked at.
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    typelist_make(types, 2, &count);
    // The suffix is stripped in place, so it needs a writable copy with its own terminator.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fileformat_stripsuffix(buf.data(), types, count);
    return S(buf.data());
}

void jdrag_attribute_getnames(_jdrag *x, long *ac, atom **av)
{
    const long n = jdrag_itemcount(x);
    *ac = n;
    *av = nullptr;
    // An empty drag gives a count of 0 and a null array. Otherwise the array is allocated here and
    // left to the caller to free.
    if (!n)
        return;
    *av = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom)) * n));
    for (long i = 0; i < n; i++)
        atom_setsym(*av + i, item_name(item_at(x, i)));
}

void jdrag_getlocation(_jdrag *x, object *, double *px, double *py)
{
    *px = x ? static_cast<double>(x->d_locationx) : 0;
    *py = x ? static_cast<double>(x->d_locationy) : 0;
}

void jdrag_setglobalcoords(_jdrag *x, long gx, long gy)
{
    if (!x)
        return;
    // In screen pixels, unlike the drop location, which jdrag_process_drop stores in the
    // receiver's coordinates.
    x->d_globalx = gx;
    x->d_globaly = gy;
}

void jdrag_setboxlocation(_jdrag *x, object *box)
{
    // Holds for one creation: jdrag_createobject clears it after using it.
    if (x)
        x->d_boxlocation = box;
}

// Tells whether the items have the role: all of them by default, at least one when bit 0 of flags
// is set. For the roles file, file, color and the question "file", flags 0 gives 0 and flags 1
// gives 1. A drag without items gives 0 either way.
long jdrag_matchdragrole(_jdrag *x, symbol *role, long flags)
{
    if (!x)
        return 0;
    const bool any = (flags & 1) != 0;
    long result = 0;
    for (const Item &i : x->d_state->items) {
        if (!i.ob)
            continue;
        symbol *r = object_attr_getsym(i.ob, S("dragrole"));
        if (!r || r == S("")) {
            // An item without a role is passed over when one match is enough, but it spoils a
            // match of all.
            if (any)
                continue;
            return 0;
        }
        if (any) {
            if (!result)
                result = r == role;
        } else if (r == role) {
            result = 1;
        } else {
            return 0;
        }
    }
    return result;
}

// Adds an action at the end of the list. The order matters: without a menu the drop runs the first
// one, so a target should add its preferred action first. A null description is stored as empty
// text.
void jdrag_add(_jdrag *x, object *target, symbol *msg, const char *description, void *data)
{
    if (!x || !msg)
        return;
    x->d_state->actions.push_back(
        {target, msg, cut(description ? description : "", kDescriptionMax), data});
}

void jdrag_object_add(_jdrag *x, object *o, symbol *msg)
{
    if (!x || !o || !msg)
        return;
    // Only the first item is named in the texts, however many are dragged.
    const std::string name = jdrag_getitemstring(x, 0, 0, 0);
    jdrag_add(x, nullptr, S("drag_newobj_message"),
              fill(str_tr("Read %s into this object"), {name}).c_str(), msg);
    object *box = nullptr;
    // The object's box is looked up under "#B"; an object without one gets just the read action.
    object_obex_lookup(o, S("#B"), &box);
    if (box)
        offer_connect(x, box, msg, name);
}

// Like jdrag_object_add, but for a box: the action carries the box as its target and the text
// names the message it would send.
void jdrag_box_add(_jdrag *x, object *box, symbol *msg)
{
    if (!x || !box || !msg)
        return;
    const std::string name = jdrag_getitemstring(x, 0, 0, 0);
    jdrag_add(x, box, S("drag_jbox_message"),
              fill(str_tr("Read %s into this object (using message %s)"), {name, msg->name})
                  .c_str(),
              msg);
    offer_connect(x, box, msg, name);
}

void jdrag_clearactions(_jdrag *x)
{
    if (x)
        clear_actions(x);
}

void jdrag_process_drop(_jdrag *x, object *receiver, object *view, void *, void *, double px,
                        double py)
{
    if (!x || !receiver)
        return;
    // Rounds to the nearest whole number with halves going up: 10.5 gives 11 and -0.5 gives 0. The
    // tiny extra lifts values just short of a half, such as 10.49999999, which also gives 11.
    x->d_locationx = static_cast<long>(std::floor(px + 0.5 + 1.5e-8));
    x->d_locationy = static_cast<long>(std::floor(py + 0.5 + 1.5e-8));
    const bool option = (CurrentOptionKeysDown() & 0x800) != 0;
    if (option)
        bring_to_front(x);
    std::vector<Action> &actions = x->d_state->actions;
    // With no actions the choice stays -1 and nothing is sent; with a single one no menu is shown,
    // even under Option.
    long choice = actions.empty() ? -1 : 0;
    if (actions.size() > 1 && (option || x->d_forcemenu)) {
        const std::string name = item_name(item_at(x, 0))->name;
        std::vector<std::string> texts;
        for (const Action &a : actions)
            texts.push_back(jdrag_menutext(a.description, name));
        choice = choose_by_menu(actions, texts, static_cast<int>(x->d_globalx),
                                static_cast<int>(x->d_globaly));
    }
    // Also catches a dismissed menu and an index from the chooser that is out of range.
    if (choice < 0 || static_cast<size_t>(choice) >= actions.size())
        return;
    // Copied: the message may start a new drag, which clears the actions.
    const Action a = actions[static_cast<size_t>(choice)];
    // Set anew for each drop. The first item gets its address and so can change it before the
    // receiver makes boxes, whose flags depend on it.
    x->d_selectdropped = 1;
    if (object *o = item_at(x, 0))
        object_method(o, S("selectdropped"), &x->d_selectdropped);
    object_method(receiver, a.msg, x, nullptr, view, a.data);
}

// Makes a box from the dictionary at the drop and returns it, or null when the view has no patcher
// or controller. The dictionary stays with the caller. The index serves both as the step of the
// position and as the number of the item to tell.
struct _jbox *jdrag_createobject(_jdrag *x, object *view, _dictionary *box, long index)
{
    if (!x || !view || !box)
        return nullptr;
    const double d = kItemStep * static_cast<double>(index);
    double bx, by;
    long flags;
    if (x->d_boxlocation) {
        _jrect r{};
        jbox_get_rect_for_view(x->d_boxlocation, view, &r);
        // Beside a box at (200, 300), item 0 goes to (200, 260). For a plain drop at (100, 50),
        // item 2 goes to (130, 80).
        bx = r.x + d;
        by = r.y + d - kAboveBox;
        // Used up here, so that the next box made falls back on the drop location.
        x->d_boxlocation = nullptr;
        flags = 0x21;
    } else {
        bx = static_cast<double>(x->d_locationx) + d;
        by = static_cast<double>(x->d_locationy) + d;
        flags = 1;
    }
    // A rectangle already in the dictionary wins over the computed position.
    if (!dictionary_hasentry(box, S("patching_rect"))) {
        atom at[2];
        atom_setfloat(at, bx);
        atom_setfloat(at + 1, by);
        dictionary_appendatoms(box, S("patching_position"), 2, at);
    }
    if (x->d_selectdropped)
        flags |= 0x10;
    object *p = patcherview_get_patcher(view);
    auto *c = reinterpret_cast<_jpatchercontroller *>(p ? jpatcher_get_controller(p) : nullptr);
    if (!c)
        return nullptr;
    // The controller is given the view just for this creation and loses it again right after, so
    // that later work does not run against the view of an old drop.
    jpatchercontroller_setpatcherview(c, view);
    _jbox *b = jpatchercontroller_createobject(c, box, flags);
    jpatchercontroller_setpatcherview(c, nullptr);
    if (b)
        if (object *o = item_at(x, index))
            object_method(o, S("dragobjectcreated"), b);
    return b;
}

struct _jbox *jdrag_createnewobj(_jdrag *x, object *view, const char *classtext,
                                 const char *args)
{
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, S("kivclass"), S("newobj"));
    // Class text "play" and arguments "loop.wav" give "play loop.wav". A null part counts as
    // empty, but the space between them stays.
    const std::string text = std::string(classtext ? classtext : "") + " " + (args ? args : "");
    dictionary_appendstring(d, S("text"), text.c_str());
    _jbox *b = jdrag_createobject(x, view, d, 0);
    // The dictionary was made here and jdrag_createobject does not free it, so it is released
    // whether or not a box came out.
    object_free(d);
    return b;
}

struct _jbox *jdrag_createmessage(_jdrag *x, object *view, symbol *msg, long ac, atom *av)
{
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, S("kivclass"), S("message"));
    std::string text = msg ? msg->name : "";
    long size = 0;
    char *out = nullptr;
    // When there are no atoms or they cannot be turned into text, the box holds the message name
    // alone.
    if (ac > 0 && av && atom_gettext(ac, av, &size, &out, 0x40) == 0 && out) {
        text += " ";
        text += out;
    }
    // Outside the test above, so that a buffer is released even when the conversion reported an
    // error.
    if (out)
        sysmem_freeptr(out);
    dictionary_appendstring(d, S("text"), text.c_str());
    _jbox *b = jdrag_createobject(x, view, d, 0);
    object_free(d);
    return b;
}

} // extern "C"
