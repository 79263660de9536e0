// The interface definitions file: its reader, the platform key rule, the
// shortcut grammar, the interface colours and the command records.
#include "app/interface.h"

#include "app/interface_internal.h"
#include "app/menus.h"
#include "app/toolbars.h"
#include "data/atomarray.h"
#include "data/kivstring.h"
#include "files/fileops.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/smallutils.h"
#include "kernel/symbol.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
// Turns the sections of a JSON interface dictionary into records that the rest of the program
// finds by symbol or id. Control enters at interface_init, which sets up the classes and then goes
// through jmenu_interface_fromfile (type check) and jmenu_interface_fromjsonfile (parsing, keeping
// the dictionary) to jmenu_interface_fromdictionary, which walks the sections in a fixed order.
// Colours and commands are built here and entered in the shared tables; menus, controls and
// toolbars go to builders declared in the included headers. The classes must exist before a record
// is made, and the commands before the menus that name them. The free functions take a record out
// of the tables again.
long g_kiv_snaptogrid = 0;
}

namespace kiv::ui {

// The definitions live until the process ends: the tables are never
// destroyed, so that nothing they reach is freed by exit-time destructors
// while other parts still look things up.
Tables &tables()
{
    static Tables *t = new Tables;
    return *t;
}

Classes &classes()
{
    static Classes *c = new Classes;
    return *c;
}

// One interned symbol stands for "nothing", so callers test for it by comparing pointers. It
// differs from a null pointer, which means "none".
symbol *nothing()
{
    static symbol *s = gensym("");
    return s;
}

// Gives null for numbers, null objects and objects without a "getptr" method, so a caller can tell
// "not a name" from a name.
symbol *name_of(const atom &a)
{
    if (a.type == A_SYM)
        return a.value.sym;
    if (a.type != A_OBJ || !a.value.obj)
        return nullptr;
    // A string object, or anything else that answers its text.
    if (!my_object_getmethod(a.value.obj, gensym("getptr")))
        return nullptr;
    auto *text = static_cast<const char *>(object_method(a.value.obj, gensym("getptr")));
    return text ? gensym(text) : nullptr;
}

// The default stands in for a null dictionary, a missing key and a value that is no name, such as
// a number. It may itself be null, which is how getsym_strict detects absence.
symbol *dict_sym(_dictionary *d, symbol *key, symbol *def)
{
    atom a;
    symbol *s = nullptr;
    if (d && dictionary_getatom(d, key, &a) == 0 && (s = name_of(a)))
        return s;
    return def;
}

symbol *dict_sym(_dictionary *d, const char *key, symbol *def)
{
    return dict_sym(d, gensym(key), def);
}

} // namespace kiv::ui

using namespace kiv::ui;

namespace {

// Owned here: set by a successful jmenu_interface_fromjsonfile, and freed when a later read
// replaces it.
_dictionary *s_interface_dictionary = nullptr;

// The file types read as interface files.
constexpr filetype kTypeJSON = 0x4a534f4e;  // 'JSON'
constexpr filetype kTypeTEXT = 0x54455854;  // 'TEXT'

// Integers of the file are 0..255 channels.
constexpr double kChannelScale = 0.00392156862745098;

symbol *suffixed(symbol *key, const char *suffix)
{
    return gensym((std::string(key->name) + suffix).c_str());
}

// A symbol, or a string read as one; numbers and the rest are not.
bool getsym_strict(_dictionary *d, symbol *key, symbol **out)
{
    // On failure *out keeps what the caller put there. jmenu_platform_getsym counts on this: its
    // preset survives when both keys are absent.
    symbol *s = dict_sym(d, key, nullptr);
    if (s)
        *out = s;
    return s != nullptr;
}


// Null and nothing pass through untouched, so a missing caption stays null instead of becoming a
// symbol.
symbol *translated(symbol *s)
{
    return s && s != nothing() ? symbol_tr(s) : s;
}

void color_free(t_jcolor *x)
{
    auto &map = tables().id2color;
    // The entry goes only if it still points at this colour. When jcolor_new replaces a colour,
    // the map already holds the new record by the time the old one is freed, and erasing by id
    // alone would unregister the replacement.
    auto it = map.find(x->id);
    if (it != map.end() && it->second == x)
        map.erase(it);
}

void command_free(t_jcommand *x)
{
    auto &t = tables();
    // A later command with the same message may have taken this entry over, so the pointer is
    // compared before erasing.
    auto it = t.sym2cmd.find(x->message);
    if (it != t.sym2cmd.end() && it->second == x)
        t.sym2cmd.erase(it);
    // The whole id table is searched by value, because jmenu_command_setid can enter one command
    // under several ids while x->id holds just one of them. Continuing from what erase returns
    // keeps the iterator valid.
    for (auto i = t.id2cmd.begin(); i != t.id2cmd.end();)
        i = i->second == x ? t.id2cmd.erase(i) : std::next(i);
    std::erase(t.commands, x);
    // A list may be null, as masterreferences is for a command that does not enumerate. The two
    // lists made in jcommand_new carry the no-free flag, so freeing them leaves the menus they
    // refer to alone.
    for (_linklist *l : {x->references, x->masterreferences, x->watchers})
        if (l)
            object_free(l);
}

// Each element of an array of objects, in order.
template <typename F>
void each_element(_dictionary *d, const char *key, F fn)
{
    object *arr = nullptr;
    if (dictionary_getatomarray(d, gensym(key), &arr) != 0 || !arr)
        return;
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<_atomarray *>(arr), &ac, &av);
    for (long i = 0; i < ac; i++) {
        // Elements that are not dictionaries are passed over without a message, which makes the
        // cast below valid for each builder.
        if (av[i].type != A_OBJ || !av[i].value.obj ||
            object_classname(av[i].value.obj) != gensym("dictionary"))
            continue;
        fn(reinterpret_cast<_dictionary *>(av[i].value.obj));
    }
}

} // namespace

// --------------------------------------------------------- platform keys

kiv_err jmenu_platform_getsym(_dictionary *d, symbol *key, symbol **out)
{
    if (!d || !key || !out)
        return -1;
    *out = nothing();
    // The plain key wins: "label_linux" is looked up only when "label" is missing or holds no
    // name.
    if (getsym_strict(d, key, out))
        return 0;
    return getsym_strict(d, suffixed(key, "_linux"), out) ? 0 : -1;
}

kiv_err jmenu_platform_getlong(_dictionary *d, symbol *key, atom_long *out)
{
    if (!d || !key || !out)
        return -1;
    *out = 0;
    // The platform's key is made only when the plain one gives nothing:
    // start-up reads a hundred commands here.
    for (int platform = 0; platform < 2; platform++) {
        atom a;
        symbol *k = platform ? suffixed(key, "_linux") : key;
        // A value that is neither integer nor float counts as absent, so a string under the plain
        // key still lets the "_linux" key be tried.
        if (dictionary_getatom(d, k, &a) == 0 && (a.type == A_LONG || a.type == A_FLOAT)) {
            *out = atom_getlong(&a);
            return 0;
        }
    }
    return -1;
}

kiv_err jmenu_platform_getatomarray(_dictionary *d, symbol *key, long *count, atom **atoms)
{
    if (!d || !key || !count || !atoms)
        return -1;
    // The search stops at the first key that holds an atom array, so a "_runtime" list replaces
    // the ordinary one and is not merged with it. When none is found, count and atoms are left as
    // they were.
    for (symbol *k : {suffixed(key, "_runtime"), suffixed(key, "_runtime_linux"), key,
                      suffixed(key, "_linux")}) {
        object *arr = nullptr;
        if (dictionary_getatomarray(d, k, &arr) == 0 && arr) {
            atomarray_getatoms(reinterpret_cast<_atomarray *>(arr), count, atoms);
            return 0;
        }
    }
    return -1;
}

// ------------------------------------------------------------- shortcuts

void jmenu_parseshortcut(const char *text, t_jshortcut *out)
{
    // The result is cleared before the text is looked at, so each early return below leaves kind
    // 0, no shortcut.
    if (!out)
        return;
    *out = t_jshortcut{};
    if (!text || !text[0])
        return;
    short mods = 0;
    // The words are matched anywhere in the text and in lower case, so neither their order nor the
    // separators between them matter.
    if (std::strstr(text, "shift"))
        mods |= 1;
    if (std::strstr(text, "alt") || std::strstr(text, "opt"))
        mods |= 2;
    if (std::strstr(text, "ctrl"))
        mods |= 4;
    // "shift-F5" gives modifiers 1, and "5" after the F is read as n = 5, so kind is 2, key 16 and
    // fkey 5. An F followed by something other than a non-zero number returns without a shortcut.
    // A text that ends in its first F falls through and becomes the character F.
    const char *f = std::strchr(text, 'F');
    if (f && f[1]) {
        int n = 0;
        if (std::sscanf(f + 1, "%d", &n) == 1 && n != 0) {
            out->kind = 2;
            out->key = 16;
            out->fkey = short(n);
            out->modifiers = mods;
        }
        return;
    }
    out->kind = 1;
    out->modifiers = mods;
    if (std::strstr(text, "del")) {
        out->key = 9;
        out->glyph = 23;
    } else {
        // For "shift-s" this stores 115, the code of "s", with modifiers 1. The cast keeps bytes
        // above 127 from becoming negative keys.
        out->key = static_cast<unsigned char>(text[std::strlen(text) - 1]);
    }
}

// --------------------------------------------------------------- colours

void jcolor_atoms2color(long ac, const atom *av, _jrgba *out)
{
    if (!out)
        return;
    *out = _jrgba{0, 0, 0, 1};
    if (ac < 3 || !av)
        return;
    double c[4] = {0, 0, 0, 1};
    // The type of each atom picks its scale: the integers 255, 128, 0 become 1, about 0.502 and 0,
    // with alpha left at 1. An integer 1 is therefore 1/255, while a float 1.0 is full intensity.
    // Atoms after the fourth are ignored.
    for (long i = 0; i < 4 && i < ac; i++)
        c[i] = av[i].type == A_LONG ? double(av[i].value.integer) * kChannelScale
                                    : atom_getfloat(&av[i]);
    *out = _jrgba{c[0], c[1], c[2], c[3]};
}

t_jcolor *jcolor_new(symbol *id, const _jrgba *oncolor, const _jrgba *offcolor, long flags)
{
    // The class is null until jmenu_init has run, so a colour made before that is refused.
    if (!id || !classes().color)
        return nullptr;
    auto *x = reinterpret_cast<t_jcolor *>(object_alloc(classes().color));
    if (!x)
        return nullptr;
    x->id = id;
    x->oncolor = oncolor ? *oncolor : _jrgba{0, 0, 0, 1};
    x->offcolor = offcolor ? *offcolor : x->oncolor;
    x->flags = flags;
    // A colour registered again replaces the earlier entry, which would
    // otherwise be left with nothing pointing at it.
    auto &map = tables().id2color;
    auto it = map.find(id);
    t_jcolor *old = it != map.end() ? it->second : nullptr;
    // The new record enters the map before the old one is freed; color_free relies on this order
    // to leave the new entry in place. Pointers to the old record are invalid afterwards.
    map[id] = x;
    if (old && old != x)
        object_free(&old->ob);
    return x;
}

t_jcolor *jcolor_lookup(symbol *id)
{
    return find_in(tables().id2color, id);
}

kiv_err jcolor_getcolor(symbol *id, _jrgba *oncolor, _jrgba *offcolor)
{
    t_jcolor *c = jcolor_lookup(id);
    if (!c)
        return -1;
    if (oncolor)
        *oncolor = c->oncolor;
    // With bit 0 of the flags set the caller's off colour is not written, although the result is
    // still 0, so a caller that uses it must preset it.
    if (offcolor && !(c->flags & 1))
        *offcolor = c->offcolor;
    return 0;
}

void jcolor_setcolor(symbol *id, const _jrgba *oncolor, const _jrgba *offcolor)
{
    t_jcolor *c = jcolor_lookup(id);
    if (!c)
        return;
    if (oncolor)
        c->oncolor = *oncolor;
    if (offcolor && !(c->flags & 1))
        c->offcolor = *offcolor;
}

void jcolor_fromdictionary(_dictionary *d)
{
    symbol *id = nullptr;
    if (!d || !getsym_strict(d, gensym("id"), &id))
        return;
    _jrgba on{0, 0, 0, 1};
    atom *av = nullptr;
    atom_long n = 0;
    if (dictionary_getatoms(d, gensym("oncolor"), &n, &av) == 0)
        jcolor_atoms2color(long(n), av, &on);
    // Without an "offcolor" key the off colour equals the on colour. A key with fewer than three
    // numbers does not keep that copy: jcolor_atoms2color writes opaque black first.
    _jrgba off = on;
    if (dictionary_getatoms(d, gensym("offcolor"), &n, &av) == 0)
        jcolor_atoms2color(long(n), av, &off);
    atom_long flags = 0;
    dictionary_getlong(d, gensym("flags"), &flags);
    jcolor_new(id, &on, &off, long(flags));
}

void *kiv_setcolor(struct t_kivobject *, symbol *, long ac, atom *av)
{
    if (ac != 5 || !av || av[0].type != A_SYM)
        return nullptr;
    // The channels are taken without the division by 255 that jcolor_atoms2color applies to
    // integers, so an integer 1 means full intensity here.
    const _jrgba c{atom_getfloat(&av[1]), atom_getfloat(&av[2]), atom_getfloat(&av[3]),
                   atom_getfloat(&av[4])};
    jcolor_setcolor(av[0].value.sym, &c, nullptr);
    return nullptr;
}

// -------------------------------------------------------------- commands

t_jcommand *jcommand_lookup(symbol *name)
{
    return find_in(tables().sym2cmd, name);
}

t_jcommand *jcommand_fromid(long id)
{
    return find_in(tables().id2cmd, id);
}

void jcommand_setshortcut(t_jcommand *c, const char *text)
{
    if (!c)
        return;
    // A null or empty text clears the shortcut, and the loop below then clears it in the items
    // too.
    jmenu_parseshortcut(text, &c->shortcut);
    // Items carry their own copy of the shortcut, so each one has to be updated. The kind is
    // checked because a submenu item's command is its enabler, whose shortcut does not belong to
    // the submenu.
    for (t_jmenuitem *item : tables().items)
        if (item->command == c && item->kind == JMENUITEM_COMMAND)
            item->shortcut = c->shortcut;
}

// Fills the record, then its lists and attributes, and registers it last. Missing texts and
// selectors become nothing, while enumtarget, the icons and the captions stay null, so readers
// must test these two groups differently.
t_jcommand *jcommand_new(symbol *message, symbol *label, symbol *target, symbol *enumtarget,
                         symbol *enummsg, symbol *invmsg, symbol *invlabel, symbol *shortcut,
                         long flags, long navkey, symbol *icon, symbol *downicon,
                         symbol *caption, symbol *downcaption, symbol *cluename, symbol *color,
                         long attrcount, _dictionary **attrs)
{
    if (!message || !classes().command)
        return nullptr;
    auto *x = reinterpret_cast<t_jcommand *>(object_alloc(classes().command));
    if (!x)
        return nullptr;
    x->message = message;
    x->label = label ? label : nothing();
    x->target = target ? target : gensym("kiv");
    x->invmsg = invmsg ? invmsg : nothing();
    x->invlabel = invlabel ? invlabel : nothing();
    x->enummsg = enummsg ? enummsg : nothing();
    x->enumtarget = enumtarget;
    x->icon = icon;
    x->downicon = downicon;
    x->caption = caption;
    x->downcaption = downcaption;
    x->cluename = cluename ? cluename : nothing();
    x->color = color ? color : nothing();
    x->flags = flags;
    if (shortcut && shortcut != nothing())
        jmenu_parseshortcut(shortcut->name, &x->shortcut);
    x->checked = (flags & JCOMMAND_FLAG_CHECKED) ? 1 : 0;
    x->navkey = navkey;
    x->id = 0;
    x->references = linklist_new();
    // The list refers to menus without owning them; without this flag, freeing the list would free
    // the menus as well.
    linklist_flags(x->references, LINKLIST_FLAG_NOFREE);
    // Having an enumerating selector is what makes a command a master. For others masterreferences
    // is not assigned, and command_free relies on it being null.
    if (x->enummsg != nothing()) {
        x->masterreferences = linklist_new();
        linklist_flags(x->masterreferences, LINKLIST_FLAG_NOFREE);
    }
    for (long i = 0; i < attrcount && attrs; i++)
        jcommand_addattr_fromdictionary(x, attrs[i]);
    auto &t = tables();
    // A duplicate is logged but still registered. Lookup by name then finds the new command, while
    // the earlier one stays in the command list and under any id it was given, so pointers to it
    // remain valid.
    if (jcommand_lookup(message))
        cpost("jcommand_new: duplicate command for %s\n", message->name);
    t.sym2cmd[message] = x;
    t.commands.push_back(x);
    return x;
}

void jcommand_fromdictionary(_dictionary *d)
{
    if (!d)
        return;
    symbol *message = nullptr;
    // The message is both the table key and the selector sent, so a command without one could be
    // neither found nor carried out.
    if (!getsym_strict(d, gensym("message"), &message) || message == nothing()) {
        cpost("jcommand: a command without \"message\" is skipped\n");
        return;
    }
    symbol *enummsg = dict_sym(d, "enummsg", nothing());
    symbol *enumtarget = dict_sym(d, "enumtarget", nullptr);
    // An enumerating selector needs a receiver, so the pair is checked before anything is built
    // and the command is dropped whole.
    if (enummsg != nothing() && !enumtarget) {
        cpost("jcommand: %s: an enumerating command without \"enumtarget\" is skipped\n",
              message->name);
        return;
    }
    symbol *label = nothing(), *invlabel = nothing(), *shortcut = nothing();
    jmenu_platform_getsym(d, gensym("label"), &label);
    jmenu_platform_getsym(d, gensym("invlabel"), &invlabel);
    jmenu_platform_getsym(d, gensym("shortcut"), &shortcut);
    atom_long flags = 0;
    jmenu_platform_getlong(d, gensym("flags"), &flags);
    symbol *navkey = dict_sym(d, "navkey", nothing());
    symbol *caption = dict_sym(d, "caption", nullptr);
    symbol *downcaption = dict_sym(d, "downcaption", nullptr);

    // The attribute dictionaries are gathered first because jcommand_new takes them as a count and
    // an array. They still belong to the dictionary that was read.
    std::vector<_dictionary *> attrs;
    each_element(d, "attributes", [&](_dictionary *a) { attrs.push_back(a); });

    // The label, inverse label and captions are translated. Message, target and the other
    // selectors are passed as written, since they are compared and sent as names. The navkey
    // symbol defaults to nothing, not null, so reading its first character is valid and gives 0
    // when the key is absent.
    jcommand_new(message, translated(label), dict_sym(d, "target", gensym("kiv")), enumtarget,
                 enummsg, dict_sym(d, "invmsg", nothing()), translated(invlabel), shortcut,
                 long(flags), navkey->name[0], dict_sym(d, "icon", nullptr),
                 dict_sym(d, "downicon", nullptr), translated(caption),
                 translated(downcaption), dict_sym(d, "cluename", nothing()),
                 dict_sym(d, "color", nothing()), long(attrs.size()), attrs.data());
}

kiv_err jmenu_command_setid(symbol *name, long id)
{
    auto &t = tables();
    // Looking up with find first matters: indexing the map with an unknown name would add an empty
    // entry for it.
    if (!name || t.sym2cmd.find(name) == t.sym2cmd.end())
        return -1;
    t_jcommand *c = t.sym2cmd[name];
    // The first command to take an id keeps it. The result is 0 even so, which means success does
    // not prove that this command has the id.
    if (!c || t.id2cmd.count(id))
        return 0;
    c->id = id;
    t.id2cmd[id] = c;
    return 0;
}

// ------------------------------------------------------- the interface file

void jmenu_init(void)
{
    Classes &c = classes();
    // An existing menu class marks the set-up as done, so a second call changes nothing.
    if (c.menu)
        return;
    // The record's size and free function go in with the class, so object_alloc makes room for the
    // whole struct and object_free runs command_free before the memory goes.
    c.command = class_new("command", nullptr, kiv::as_method(command_free),
                          long(sizeof(t_jcommand)), nullptr, 0);
    class_register(gensym("nobox"), c.command);
    init_menu_classes();
    init_enum_classes();
    c.color = class_new("jcolor", nullptr, kiv::as_method(color_free), long(sizeof(t_jcolor)),
                        nullptr, 0);
    class_register(gensym("nobox"), c.color);
    init_toolbar_classes();
    // The names the menu code compares against.
    for (const char *s : {"", "-", "kiv", "number", "index", "name", "window", "helpmenu",
                          "updatecommand", "getassoc", "getptr", "owner", "<apple>",
                          "preferences"})
        gensym(s);
    install_menu_hooks();
}

kiv_err jmenu_interface_fromdictionary(_dictionary *d)
{
    if (!d)
        return 0;
    // The order matters: a menu's names are resolved against the commands and earlier menus when
    // it is built, so a name defined later would be reported as undefined.
    each_element(d, "colors", jcolor_fromdictionary);
    each_element(d, "commands", jcommand_fromdictionary);
    each_element(d, "menus", jmenu_fromdictionary);
    object *bar = nullptr;
    // Unlike the other sections, "menubar" is a single dictionary and not an array, so its class
    // is checked here before the cast.
    if (dictionary_getdictionary(d, gensym("menubar"), &bar) == 0 && bar &&
        object_classname(bar) == gensym("dictionary"))
        jmenubar_fromdictionary(reinterpret_cast<_dictionary *>(bar), nullptr,
                                gensym("menus_runtime"));
    each_element(d, "controls", jcontrol_fromdictionary);
    each_element(d, "commandgroups", jcommandgroup_fromdictionary);
    each_element(d, "toolbars", jtoolbar_fromdictionary);
    each_element(d, "toolbargroups", jtoolbargroup_fromdictionary);
    return 0;
}

kiv_err jmenu_interface_fromjsonfile(const char *name, pathid path)
{
    _dictionary *outer = nullptr;
    kiv_err err = dictionary_read(name, path, &outer);
    if (err != 0 || !outer) {
        if (outer)
            object_free(outer);
        // A reader that reports success but hands back no dictionary still counts as a failure, so
        // 0 is not returned in that case.
        return err ? err : -1;
    }
    object *inner = nullptr;
    if (dictionary_getdictionary(outer, gensym("interface"), &inner) != 0 || !inner ||
        object_classname(inner) != gensym("dictionary")) {
        object_free(outer);
        return -1;
    }
    auto *interface = reinterpret_cast<_dictionary *>(inner);
    jmenu_interface_fromdictionary(interface);
    // Taking the entry out without freeing it lets the inner dictionary outlive the outer one. If
    // the outer were freed first, the kept pointer would dangle.
    dictionary_chuckentry(outer, gensym("interface"));
    object_free(outer);
    // The earlier dictionary is freed only after the new one has been built, and a failed read
    // returns before this point and keeps it. Records built from it remain registered.
    if (s_interface_dictionary)
        object_free(s_interface_dictionary);
    s_interface_dictionary = interface;
    return 0;
}

kiv_err jmenu_interface_fromfile(const char *name, pathid path)
{
    // No suffix names JSON files: their type comes from their contents.
    const filetype types[] = {kTypeJSON, kTypeTEXT};
    fileinfo info{};
    if (path_extendedfileinfo(name, path, &info, types, 2, 1) != 0)
        return -1;
    // A file of another type is not an error: the result is 0 although nothing was read.
    if (info.type != kTypeJSON && info.type != kTypeTEXT)
        return 0;
    return jmenu_interface_fromjsonfile(name, path);
}

_dictionary *jmenu_interface_getdictionary(void)
{
    // The pointer is borrowed: the next successful read of an interface file frees the dictionary,
    // so callers should fetch it again instead of storing it.
    return s_interface_dictionary;
}

void interface_init(void)
{
    // The symbol carries the variable's address, so code that has just the name can read and
    // change the value in place.
    gensym("g_kiv_snaptogrid")->thing = &g_kiv_snaptogrid;
    pathid folder = 0;
    // This comes before jmenu_init, so without a folder the classes are not made and jcommand_new
    // and jcolor_new return null.
    if (translation_getinterfacepath("kivinterface.json", &folder) != 0) {
        cpost("no interfaces folder, you are in serious trouble!\n");
        return;
    }
    jmenu_init();
    jmenu_interface_fromfile("kivinterface.json", folder);
    // The fixed ids come after the read because jmenu_command_setid finds commands by name. If the
    // file could not be read or lacks one of them, that call returns -1 and changes nothing.
    jmenu_command_setid(gensym("quit"), JMENU_ID_QUIT);
    jmenu_command_setid(gensym("about"), JMENU_ID_ABOUT);
    jmenu_command_setid(gensym("preferences"), JMENU_ID_PREFS);
}
