// The menubar box, its item records and the receiver of its commands.
#include "objects/menubarobj.h"

#include "app/boxeditor.h"
#include "app/menubar.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "kernel/atom_format.h"
#include "kernel/method_cast.h"
#include "objects/objects_internal.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

using kiv::as_method;
using namespace kiv::objects;

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

symbol *empty()
{
    return gensym("");
}

// ------------------------------------------------------------ the records

struct mbitem {
    // The item is owned by the items list of one MenuRecord and freed by destroy_records; itemmap
    // holds a borrowed pointer to it. It outlives the menu command built from it, so a menu can be
    // taken down and built again from its items.
    object ob;
    long menu;        // record index: 1 File, 2 Edit, 4.. user menus
    atom_long number; // as the script gives it
    symbol *text;
    char shortcut;    // 0: none
    char enabled;
    char appended;    // added by "append" while running
};

kivclass *s_item_class;

// One menu of the bar. Its position in Menubar::rec is its outlet index, and the number scripts
// use for a user menu is one higher: "menutitle 5" fills rec[4].
struct MenuRecord {
    // True for File, Edit and the user menus below count, whether or not a title has arrived.
    bool has_items = false;
    std::vector<mbitem *> items;
    symbol *scripttitle = nullptr;
    // Standard menus start out initialized; a user menu becomes so with its "menutitle", and until
    // then it is neither built nor saved.
    bool initialized = false;
    void *outlet = nullptr;
    // Owned commands made from items. They are kept apart from the items so that clear_commands
    // can drop them while the items stay for the next build.
    std::vector<t_jcommand *> commands;
    // The key for jmenu_lookup. It is set once in menubar_new and survives init_records, so a
    // reloaded script makes its definitions under the same names.
    symbol *menuname = nullptr;
    symbol *title = nullptr;
};

// The C++ state sits in its own structure because object_alloc hands out raw object memory and
// runs no constructors. menubar_new creates it with new and menubar_free deletes it.
struct Menubar {
    symbol *about = nullptr;
    // This number and the next two go out of the File outlet when the matching command is chosen;
    // 0 leaves the command to the application's own action.
    atom_long open = 0;
    atom_long newitem = 0;
    atom_long saveas = 0;
    atom_long closeflag = 1;
    MenuRecord rec[MENUBAR_MAXMENUS];
    long count = MENUBAR_MINMENUS;
    // From the id of a built menu item to the item behind it, for menubar_notify. It borrows the
    // items, so it has to be emptied whenever they are freed.
    std::unordered_map<long, mbitem *> itemmap;
    // Bit 1 disables the "overdrive" command and bit 2 the "resume" command while this bar is
    // built; 3 disables both.
    long options = 0;
    t_jmenubar *ibar = nullptr;
    bool installed = false;
    // Set around menubar_save when the text goes to the script editor, to leave out the "#N" line
    // that creates the box.
    bool saving_for_editor = false;
    // True between "about" and "end". The script messages that add titles and items are refused
    // outside that span.
    bool reading = false;
};

struct menubar {
    object ob;
    Menubar *m;
};

kivclass *s_class;
kivclass *s_receiver_class;
object *s_receiver;

// The application's bar while a menubar shows its own; one menubar at a
// time shows its bar, and only that one hears the receiver.
t_jmbar *s_saved_bar;
// Kept apart from s_saved_bar so that a null bar also counts as saved.
bool s_have_saved_bar;
menubar *s_installed;

// Indexed by record, so the order has to match the record constants below.
constexpr const char *kStandardTitles[MENUBAR_MINMENUS] = {"Application", "File", "Edit",
                                                           "Window"};
constexpr long kFileRecord = 1;
constexpr long kEditRecord = 2;
constexpr long kFirstUserRecord = 4;

// At most MENUBAR_TEXT_MAX bytes, not ending inside a UTF-8 character.
std::string cut(std::string text)
{
    if (text.size() <= MENUBAR_TEXT_MAX)
        return text;
    size_t n = MENUBAR_TEXT_MAX;
    // Bytes of the form 10xxxxxx continue a character. If the first byte past the limit is the
    // second byte of a two-byte character, n steps back once to its lead byte and the resize drops
    // the whole character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n--;
    text.resize(n);
    return text;
}

// The atoms joined by single blanks, symbols as they are spelled.
std::string joined(long ac, atom *av)
{
    if (ac <= 0 || !av)
        return "";
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(ac, av, &size, &text, ATOM_GETTEXT_SYM_NO_ESCAPE) != 0 || !text)
        return "";
    std::string out = text;
    sysmem_freeptr(text);
    return cut(out);
}

// The atoms a text reads as, for writing it into the script.
std::vector<atom> atoms_of(const std::string &text)
{
    long ac = 0;
    atom *av = nullptr;
    std::vector<atom> out;
    if (atom_setparse(&ac, &av, text.c_str()) == 0 && av) {
        out.assign(av, av + ac);
        sysmem_freeptr(av);
    }
    return out;
}

// Builds an item from the text atoms of a script line or an "append" message. For "(Open/O" the
// "(" clears enabled, the "/O" becomes shortcut 'O', and the stored text is "Open". The caller
// takes ownership; null means the allocation failed. The length limit applies to the text with its
// marks, since joined cuts it before they are read.
mbitem *item_new(long menu, atom_long number, long ac, atom *av)
{
    auto *it = reinterpret_cast<mbitem *>(object_alloc(s_item_class));
    if (!it)
        return nullptr;
    it->menu = menu;
    it->number = number;
    it->enabled = 1;
    it->shortcut = 0;
    it->appended = 0;
    // The marked form: "(" disables, a final "/" and printable character
    // is the shortcut, when the text is long enough to carry one.
    std::string text = joined(ac, av);
    if (!text.empty() && text[0] == '(') {
        it->enabled = 0;
        text.erase(0, 1);
    }
    const size_t n = text.size();
    // At least one character has to remain as the label: "/O" has length 2 and stays plain text,
    // while "A/O" gives the label "A" with shortcut 'O'.
    if (n > 2 && text[n - 2] == '/' && std::isprint(static_cast<unsigned char>(text[n - 1]))) {
        it->shortcut = text[n - 1];
        text.resize(n - 2);
    }
    it->text = gensym(text.c_str());
    return it;
}

// The inverse of the parsing in item_new: a disabled "Open" with shortcut 'O' becomes "(Open/O". A
// new mark has to be added to both, or saved scripts lose it.
std::string marked_text(const mbitem *it)
{
    std::string s = it->enabled ? "" : "(";
    s += it->text->name;
    if (it->shortcut) {
        s += '/';
        s += it->shortcut;
    }
    return s;
}

// Puts the records back to the state before a script is read. It empties the item and command
// lists without freeing their contents, so on a used menubar destroy_records has to run first.
// Count, options, outlets and menu names are left alone, which lets an edited script load into the
// existing box.
void init_records(Menubar *m)
{
    m->about = sym("About Kiv");
    m->open = m->newitem = m->saveas = 0;
    m->closeflag = 1;
    m->reading = false;
    for (long r = 0; r < MENUBAR_MAXMENUS; r++) {
        MenuRecord &rec = m->rec[r];
        const bool standard = r < kFirstUserRecord;
        rec.has_items = r == kFileRecord || r == kEditRecord || (!standard && r < m->count);
        rec.items.clear();
        rec.scripttitle = empty();
        rec.initialized = standard;
        rec.commands.clear();
        rec.title = standard ? sym(kStandardTitles[r]) : nullptr;
    }
    m->itemmap.clear();
}

// Takes the commands the record built out of its definition and frees
// them (a freed command leaves the command tables on its own).
void clear_commands(MenuRecord &rec, t_jmenu *def)
{
    for (t_jcommand *c : rec.commands) {
        if (def)
            jmenu_clearcommands(def, c);
        object_free(c);
    }
    rec.commands.clear();
}

// Frees what a script has built: commands, items and the definitions of user menus. The File and
// Edit definitions are shared between menubars, so just their commands are taken out. Commands go
// before the definition, because clear_commands still needs it. Standard records also end up
// uninitialized here; init_records makes them usable again.
void destroy_records(Menubar *m)
{
    for (long r = 0; r < MENUBAR_MAXMENUS; r++) {
        MenuRecord &rec = m->rec[r];
        if (rec.initialized && rec.menuname) {
            t_jmenu *def = jmenu_lookup(rec.menuname);
            clear_commands(rec, def);
            if (def && r >= kFirstUserRecord)
                object_free(def);
        }
        for (mbitem *it : rec.items)
            object_free(it);
        rec.items.clear();
        rec.initialized = false;
    }
    m->itemmap.clear();
}

// ------------------------------------------------------------- building

void build_item(Menubar *m, MenuRecord &rec, mbitem *it, t_jmenu *def)
{
    symbol *shortcut = it->shortcut ? gensym(std::string(1, it->shortcut).c_str()) : nullptr;
    t_jcommand *c = jcommand_new(symbol_unique(), it->text, sym("menubar"), empty(), empty(),
                                 empty(), empty(), shortcut, 0, 0, empty(), empty(), empty(),
                                 empty(), empty(), empty(), 0, nullptr);
    if (!c)
        return;
    // Recorded before jmenu_add so that clear_commands frees the command even when no menu entry
    // could be made.
    rec.commands.push_back(c);
    t_jmenuitem *mi = jmenu_add(def, c);
    if (!mi)
        return;
    if (!it->enabled)
        jmenuitem_enable(mi, 0);
    m->itemmap[mi->id] = it;
}

// The record's commands built again into its definition. Items appended
// while running are built again too: their earlier commands have just
// been taken out, and the script keeps them.
void build_record(Menubar *m, MenuRecord &rec, t_jmenu *def)
{
    clear_commands(rec, def);
    for (mbitem *it : rec.items)
        build_item(m, rec, it, def);
}

void add_to_bar(Menubar *m, const char *name)
{
    if (t_jmenu *def = jmenu_lookup(sym(name)))
        jmenubar_addmenu(m->ibar, def, 0);
}

// Fills the menus from the records and composes the bar's list of menus. The shared File and Edit
// definitions are changed in place, with enable states taken from this menubar. User menus join
// the bar in record order, followed by the window and help menus. Without a "menubar" entry in the
// interface dictionary, an ibar from an earlier build stays in use.
void menubar_build(Menubar *m)
{
    if (jcommand_lookup(sym("customabout"))) {
        jcommand_lookup(sym("customabout"))->label = m->about;
        jmenu_command_settext(sym("customabout"), m->about->name);
    }
    // A bar of its own, not the application's: the application's stays
    // as it is, to be shown again when this one goes.
    object *bar = nullptr;
    _dictionary *defs = jmenu_interface_getdictionary();
    if (defs && dictionary_getdictionary(defs, sym("menubar"), &bar) == 0 && bar) {
        if (m->ibar)
            object_free(m->ibar);
        long count = 0;
        atom *ids = nullptr;
        jmenu_platform_getatomarray(reinterpret_cast<_dictionary *>(bar), sym("menus_menubar"),
                                    &count, &ids);
        m->ibar = jmenubar_new(symbol_unique(), 0, ids ? count : 0, ids);
    }
    // Emptied before the records are built, since build_item fills it with the ids of the new
    // entries.
    m->itemmap.clear();

    if (t_jmenu *def = jmenu_lookup(sym("customfilemenu"))) {
        jmenu_command_enable(sym("close"), m->closeflag ? 1 : 0);
        build_record(m, m->rec[kFileRecord], def);
    }
    if (t_jmenu *def = jmenu_lookup(sym("customeditmenu"))) {
        jmenu_command_enable(sym("overdrive"), (m->options & 1) ? 0 : 1);
        jmenu_command_enable(sym("resume"), (m->options & 2) ? 0 : 1);
        build_record(m, m->rec[kEditRecord], def);
    }
    for (long r = kFirstUserRecord; r < MENUBAR_MAXMENUS; r++) {
        MenuRecord &rec = m->rec[r];
        if (!rec.initialized)
            continue;
        t_jmenu *def = jmenu_lookup(rec.menuname);
        if (!def)
            continue;
        build_record(m, rec, def);
        if (m->ibar)
            jmenubar_addmenu(m->ibar, def, 0);
    }
    if (m->ibar) {
        add_to_bar(m, "windowmenu");
        add_to_bar(m, "customhelpmenu");
    }
}

void menubar_stop(menubar *x);

// Puts this menubar's bar on screen. Another installed menubar is stopped first, which restores
// the application's bar and clears the saved flag; the bar saved next is therefore the
// application's and not the other menubar's.
void menubar_insertmenus(menubar *x)
{
    if (s_installed && s_installed != x)
        menubar_stop(s_installed);
    if (!s_have_saved_bar) {
        s_saved_bar = jm_getbar();
        s_have_saved_bar = true;
    }
    jm_setbar(nullptr);
    menubar_build(x->m);
    if (x->m->ibar)
        for (long i = 0; i < linklist_getsize(x->m->ibar->menus); i++)
            if (auto *def = static_cast<t_jmenu *>(linklist_getindex(x->m->ibar->menus, i)))
                jm_insertmenu(def->native, 0);
    jm_setbar(jm_getbar());
    x->m->installed = true;
    s_installed = x;
    // From here on the receiver's notifications reach menubar_notify; menubar_stop undoes this.
    object_attach_byptr(&x->ob, s_receiver);
}

// Takes the bar down and shows the application's again. It returns at once when nothing is
// installed, so menubar_free can call it in either state. The items stay in their records, and a
// later 1 builds the menus from them again.
void menubar_stop(menubar *x)
{
    if (!x->m->installed)
        return;
    object_detach_byptr(&x->ob, s_receiver);
    x->m->installed = false;
    // The File and Edit definitions are shared by every menubar: the next
    // one put up must not show this one's items.
    clear_commands(x->m->rec[kFileRecord], jmenu_lookup(sym("customfilemenu")));
    clear_commands(x->m->rec[kEditRecord], jmenu_lookup(sym("customeditmenu")));
    if (s_installed == x)
        s_installed = nullptr;
    if (s_have_saved_bar) {
        // These commands are shared with the application, and menubar_build may have disabled them
        // for this menubar's options.
        jmenu_command_enable(sym("overdrive"), 1);
        jmenu_command_enable(sym("resume"), 1);
        t_jmbar *mine = jm_getbar();
        // The current bar is unset before it is destroyed, and it is destroyed just when it
        // differs from the saved one, which is about to be shown again.
        jm_setbar(nullptr);
        if (mine != s_saved_bar)
            jm_destroybar(mine);
        jm_setbar(s_saved_bar);
        s_saved_bar = nullptr;
        s_have_saved_bar = false;
    }
}

// --------------------------------------------------------------- the box

void *menubar_new(atom_long count, atom_long options)
{
    auto *x = reinterpret_cast<menubar *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->m = new Menubar;
    Menubar *m = x->m;
    m->count = count < MENUBAR_MINMENUS   ? MENUBAR_MINMENUS
               : count > MENUBAR_MAXMENUS ? MENUBAR_MAXMENUS
                                          : static_cast<long>(count);
    m->options = static_cast<long>(options);
    for (long r = 0; r < MENUBAR_MAXMENUS; r++)
        m->rec[r].menuname = r == kFileRecord   ? sym("customfilemenu")
                             : r == kEditRecord ? sym("customeditmenu")
                                                : symbol_unique();
    init_records(m);
    // Outlets are made rightmost first, so the loop runs downward and rec[0] gets the leftmost
    // one. Records from count upward keep a null outlet.
    for (long r = m->count - 1; r >= 0; r--)
        m->rec[r].outlet = outlet_new(x, "int");
    // The "#X" lines that follow in a patcher file are sent to this object until "end" releases
    // the name.
    sym("#X")->thing = &x->ob;
    return x;
}

// The order matters: menubar_stop still uses the records and restores the application's bar,
// destroy_records then frees what they own, and the state they live in goes last. "#X" is cleared
// just when it still names this box, since a newer object may have taken it.
void menubar_free(menubar *x)
{
    menubar_stop(x);
    destroy_records(x->m);
    if (x->m->ibar)
        object_free(x->m->ibar);
    if (sym("#X")->thing == &x->ob)
        sym("#X")->thing = nullptr;
    delete x->m;
    x->m = nullptr;
}

// Does the work of "int", called through defer or defer_low. Acting just on a change of state
// means a second 1 does not rebuild the menus; script changes show after a 0 and a 1.
void menubar_doint(menubar *x, symbol *, short ac, atom *av)
{
    const bool on = ac > 0 && atom_getlong(av) != 0;
    if (on && !x->m->installed)
        menubar_insertmenus(x);
    else if (!on && x->m->installed)
        menubar_stop(x);
}

void menubar_int(menubar *x, atom_long n)
{
    atom a;
    atom_setlong(&a, n);
    defer(x, as_method(menubar_doint), sym("int"), 1, &a);
}

// Besides setting the label of the about command, this opens the script: "file", "edit",
// "menutitle" and "item" are refused until it has arrived. Without arguments it reports an error
// and the script stays closed.
void menubar_about(menubar *x, symbol *s, long ac, atom *av)
{
    if (ac <= 0 || !av) {
        object_error(&x->ob, "%s: bad or missing arguments", s->name);
        return;
    }
    x->m->reading = true;
    x->m->about = gensym(joined(ac, av).c_str());
}

void menubar_open(menubar *x, atom_long n)
{
    x->m->open = n;
}

void menubar_newitem(menubar *x, atom_long n)
{
    x->m->newitem = n;
}

void menubar_saveas(menubar *x, atom_long n)
{
    x->m->saveas = n;
}

void menubar_closeitem(menubar *x)
{
    x->m->closeflag = 1;
}

bool reading(menubar *x, symbol *s)
{
    if (x->m->reading)
        return true;
    object_error(&x->ob, "%s: not reading a script", s->name);
    return false;
}

// "file" and "edit": item number, then text.
void menubar_fileedit(menubar *x, symbol *s, long ac, atom *av)
{
    if (!reading(x, s))
        return;
    if (ac < 2 || av[0].type != A_LONG) {
        object_error(&x->ob, "%s: bad or missing arguments", s->name);
        return;
    }
    const long r = s == sym("file") ? kFileRecord : kEditRecord;
    if (mbitem *it = item_new(r, av[0].value.integer, ac - 1, av + 1))
        x->m->rec[r].items.push_back(it);
}

// Names a user menu and makes its definition. With a count of 6, the numbers 5 and 6 are accepted
// and fill rec[4] and rec[5]. This has to come before the menu's "item" lines.
void menubar_menutitle(menubar *x, symbol *s, long ac, atom *av)
{
    if (!reading(x, s))
        return;
    if (ac < 2 || av[0].type != A_LONG) {
        object_error(&x->ob, "%s: bad or missing arguments", s->name);
        return;
    }
    const atom_long n = av[0].value.integer;
    if (n < kFirstUserRecord + 1) {
        object_error(&x->ob, "menutitle: index must be >= 5 (was %ld)", static_cast<long>(n));
        return;
    }
    if (n > x->m->count) {
        object_error(&x->ob, "menutitle: index must be <= %ld (was %ld)", x->m->count,
                     static_cast<long>(n));
        return;
    }
    MenuRecord &rec = x->m->rec[n - 1];
    rec.initialized = true;
    rec.scripttitle = rec.title = gensym(joined(ac - 1, av + 1).c_str());
    // A definition that exists under this name is kept, so repeating "menutitle" changes the
    // record's title without making a second menu.
    if (!jmenu_lookup(rec.menuname))
        jmenu_new(rec.menuname, rec.title, empty(), empty(), empty(), empty(), empty(), empty(), 0,
                  0, 0, nullptr);
}

// The menu number of "item" and "append", after the argument checks; 0
// when refused.
long user_menu(menubar *x, symbol *s, long ac, atom *av, bool need_items)
{
    if (ac < 3 || (av[0].type != A_LONG && av[1].type != A_LONG)) {
        object_error(&x->ob, "%s: bad or missing arguments", s->name);
        return 0;
    }
    const long n = static_cast<long>(atom_getlong(av));
    if (n < kFirstUserRecord + 1 || n > x->m->count) {
        if (need_items)
            object_error(&x->ob, "append: %d illegal as item number", static_cast<int>(n));
        else
            object_error(&x->ob, "item: %ld illegal as item number", n);
        return 0;
    }
    return n;
}

void menubar_item(menubar *x, symbol *s, long ac, atom *av)
{
    if (!reading(x, s))
        return;
    const long n = user_menu(x, s, ac, av, false);
    if (!n)
        return;
    MenuRecord &rec = x->m->rec[n - 1];
    if (!rec.initialized) {
        object_error(&x->ob, "item: menu %ld not initialized with menutitle message", n);
        return;
    }
    if (mbitem *it = item_new(n - 1, atom_getlong(av + 1), ac - 2, av + 2))
        rec.items.push_back(it);
}

// Works outside a script and does not need reading to be set. Before the menu's "menutitle" there
// is no definition, so the item waits in the record and is built with the menu later.
void menubar_append(menubar *x, symbol *s, long ac, atom *av)
{
    const long n = user_menu(x, s, ac, av, true);
    if (!n)
        return;
    MenuRecord &rec = x->m->rec[n - 1];
    if (!rec.has_items) {
        object_error(&x->ob, "append: menu %d not initialized", static_cast<int>(n));
        return;
    }
    mbitem *it = item_new(n - 1, atom_getlong(av + 1), ac - 2, av + 2);
    if (!it)
        return;
    it->appended = 1;
    rec.items.push_back(it);
    if (t_jmenu *def = jmenu_lookup(rec.menuname))
        build_item(x->m, rec, it, def);
}

// The definition menu number n of "checkitem" and its kin address.
t_jmenu *definition_of(menubar *x, atom_long n)
{
    if (n == 1)
        return jmenu_lookup(sym("customfilemenu"));
    if (n == 2)
        return jmenu_lookup(sym("customeditmenu"));
    if (n >= kFirstUserRecord + 1 && n <= x->m->count)
        return jmenu_lookup(x->m->rec[n - 1].menuname);
    return nullptr;
}

void menubar_checkitem(menubar *x, atom_long n, atom_long i, atom_long v)
{
    if (t_jmenu *def = definition_of(x, n))
        jmenu_checkitem(def, static_cast<long>(i), static_cast<long>(v));
}

void menubar_markitem(menubar *x, atom_long n, atom_long i, atom_long v)
{
    if (t_jmenu *def = definition_of(x, n))
        jmenu_markitem(def, static_cast<long>(i), static_cast<long>(v));
}

void menubar_enableitem(menubar *x, atom_long n, atom_long i, atom_long v)
{
    if (t_jmenu *def = definition_of(x, n))
        jmenu_enableitem(def, static_cast<long>(i), static_cast<long>(v));
}

// Ends the script and lets go of "#X", unless another object has taken the name in the meantime.
void menubar_end(menubar *x)
{
    x->m->reading = false;
    if (sym("#X")->thing == &x->ob)
        sym("#X")->thing = nullptr;
}

// The outlet index is the record index, so the title comes straight from the record. An untitled
// menu is described by number, counted from 1.
void menubar_assist(menubar *x, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet) {
        assist_text(dst, "1 Enables Menus, 0 Disables Menus");
        return;
    }
    if (index < 0 || index >= x->m->count)
        return;
    if (symbol *title = x->m->rec[index].title)
        assist_text(dst, "%s Menu Item Index Chosen", title->name);
    else
        assist_text(dst, "Menu %ld Item Index Chosen", index + 1);
}

void insert_line(binbuf *b, std::vector<atom> line)
{
    binbuf_insert(b, nullptr, static_cast<long>(line.size()), line.data());
}

atom sa(const char *s)
{
    atom a;
    atom_setsym(&a, sym(s));
    return a;
}

atom la(atom_long n)
{
    atom a;
    atom_setlong(&a, n);
    return a;
}

void with_text(std::vector<atom> &line, const std::string &text)
{
    for (const atom &a : atoms_of(text))
        line.push_back(a);
}

// Writes the menubar as the messages that rebuild it. "about" comes first because it opens the
// script for the lines after it, and a "menutitle" precedes its items because menubar_item needs
// it. Zero numbers are left out, since init_records starts from 0. User menus are written with r +
// 1, so record 4 becomes "menutitle 5".
void menubar_save(menubar *x, binbuf *b)
{
    Menubar *m = x->m;
    if (!b)
        return;
    if (!m->saving_for_editor)
        insert_line(b, {sa("#N"), sa("menubar"), la(m->count), la(m->options)});
    std::vector<atom> about{sa("#X"), sa("about")};
    with_text(about, m->about->name);
    insert_line(b, about);
    if (m->open)
        insert_line(b, {sa("#X"), sa("open"), la(m->open)});
    if (m->newitem)
        insert_line(b, {sa("#X"), sa("newitem"), la(m->newitem)});
    if (m->saveas)
        insert_line(b, {sa("#X"), sa("saveas"), la(m->saveas)});
    if (m->closeflag)
        insert_line(b, {sa("#X"), sa("closeitem")});
    for (long r : {kFileRecord, kEditRecord})
        for (const mbitem *it : m->rec[r].items) {
            std::vector<atom> line{sa("#X"), sa(r == kFileRecord ? "file" : "edit"),
                                   la(it->number)};
            with_text(line, marked_text(it));
            insert_line(b, line);
        }
    for (long r = kFirstUserRecord; r < MENUBAR_MAXMENUS; r++) {
        const MenuRecord &rec = m->rec[r];
        if (!rec.initialized)
            continue;
        std::vector<atom> title{sa("#X"), sa("menutitle"), la(r + 1)};
        with_text(title, rec.scripttitle->name);
        insert_line(b, title);
        for (const mbitem *it : rec.items) {
            std::vector<atom> line{sa("#X"), sa("item"), la(r + 1), la(it->number)};
            with_text(line, marked_text(it));
            insert_line(b, line);
        }
    }
    insert_line(b, {sa("#X"), sa("end")});
}

// Opens the script as text in an editor and loads the result into this same box. Nothing is
// changed until the editor has returned a text and a binbuf for it exists, so cancelling leaves
// the menus as they were. Count, options and outlets are not part of the edited text and stay.
void menubar_dblclick(menubar *x)
{
    Menubar *m = x->m;
    object *box = nullptr;
    object_obex_lookup(x, sym("#B"), &box);

    binbuf *script = binbuf_new();
    if (!script)
        return;
    m->saving_for_editor = true;
    menubar_save(x, script);
    m->saving_for_editor = false;
    kiv_handle h = sysmem_newhandle(0);
    long len = 0;
    binbuf_totext(script, h, &len);
    std::string text(h && *h ? *h : "", static_cast<size_t>(len));
    sysmem_freehandle(h);
    freeobject(script);

    char *edited = nullptr;
    if (jdialog_boxeditorwindow(box, nullptr, "menubar script", text.c_str(), 0, &edited) != 0)
        return;
    binbuf *fresh = binbuf_new();
    if (!fresh) {
        sysmem_freeptr(edited);
        return;
    }
    char *p = edited;
    binbuf_text(fresh, &p, static_cast<long>(std::strlen(edited)));
    sysmem_freeptr(edited);

    const bool was_installed = m->installed;
    if (was_installed) {
        // The bar is asked to go before its records are destroyed, because the menus on it are
        // built from them.
        atom off = la(0);
        defer(x, as_method(menubar_doint), sym("int"), 1, &off);
    }
    symbol *pound_x = sym("#X");
    void *before = pound_x->thing;
    // The script's "#X" lines have to reach this box while they are evaluated. The former binding
    // is put back afterwards, except when it was this box, which has then finished reading.
    pound_x->thing = &x->ob;
    destroy_records(m);
    init_records(m);
    binbuf_eval(fresh, 0, nullptr, nullptr);
    pound_x->thing = before == &x->ob ? nullptr : before;
    freeobject(fresh);
    if (was_installed && !m->installed) {
        atom on = la(1);
        defer(x, as_method(menubar_doint), sym("int"), 1, &on);
    }
}

// What the receiver passes on: the chosen item, the custom File and
// application commands, the window menu's index.
void menubar_notify(menubar *x, symbol *, symbol *msg, void *sender, void *data)
{
    Menubar *m = x->m;
    if (sender != s_receiver)
        return;
    const auto n = static_cast<atom_long>(reinterpret_cast<intptr_t>(data));
    if (msg == sym("itemchosen")) {
        // The menu entry's id leads to the item, whose menu picks the outlet and whose script
        // number is sent. An item declared as "item 5 7 Play" sends 7 from the outlet of rec[4],
        // whatever its id.
        auto it = m->itemmap.find(static_cast<long>(n));
        if (it == m->itemmap.end())
            return;
        const long r = it->second->menu;
        if (r >= 0 && r < m->count && m->rec[r].initialized && m->rec[r].outlet)
            outlet_int(m->rec[r].outlet, it->second->number);
    } else if (msg == sym("customabout")) {
        outlet_int(m->rec[0].outlet, 1);
    } else if (msg == sym("customnew")) {
        if (m->newitem)
            outlet_int(m->rec[kFileRecord].outlet, m->newitem);
        else if (void *kiv = sym("kiv")->thing)
            object_method_typed(kiv, sym("newjpatcher"), 0, nullptr, nullptr);
    } else if (msg == sym("customopen")) {
        if (m->open)
            outlet_int(m->rec[kFileRecord].outlet, m->open);
        else if (void *kiv = sym("kiv")->thing)
            object_method_typed(kiv, sym("jopen"), 0, nullptr, nullptr);
    } else if (msg == sym("customsaveas") || msg == sym("customsave")) {
        const bool as = msg == sym("customsaveas");
        if (m->saveas) {
            // One script number serves both commands: with "saveas 4", Save As sends 4 and Save
            // sends 3.
            outlet_int(m->rec[kFileRecord].outlet, as ? m->saveas : m->saveas - 1);
            return;
        }
        object *window = jmenu_gettargetwind();
        if (!window)
            return;
        if (auto *owner = static_cast<object *>(object_method(window, sym("getassoc"))))
            object_method_typed(owner, sym(as ? "windsaveas" : "windsave"), 0, nullptr, nullptr);
    } else if (msg == sym("backtokiv")) {
        atom off = la(0);
        // Stopping detaches this box from the receiver that is notifying it right now, so it is
        // queued rather than done inside the notification.
        defer_low(x, as_method(menubar_doint), sym("int"), 1, &off);
    } else if (msg == sym("windowmenuindex")) {
        outlet_int(m->rec[3].outlet, n);
    }
}

// ----------------------------------------------------------- the receiver

void receiver_tell(symbol *msg, void *data)
{
    if (s_installed)
        object_notify(s_receiver, msg, data);
}

// Takes the commands made by build_item. The first atom is passed on as the id that menubar_notify
// looks up in itemmap.
void *receiver_anything(object *, symbol *, long ac, atom *av)
{
    if (ac > 0 && av)
        receiver_tell(sym("itemchosen"), reinterpret_cast<void *>(intptr_t(atom_getlong(av))));
    return nullptr;
}

// Serves several commands with one function: the selector itself is passed on as the message. An
// argument has to be present, but its value is not used.
void *receiver_command(object *, symbol *s, long ac, atom *av)
{
    if (ac > 0 && av)
        receiver_tell(s, nullptr);
    return nullptr;
}

void *receiver_windowmenuindex(object *, symbol *s, long ac, atom *av)
{
    if (ac > 0 && av)
        receiver_tell(s, reinterpret_cast<void *>(intptr_t(atom_getlong(av))));
    return nullptr;
}

} // namespace

extern "C" {

// Registers the classes once; s_class is set last and guards against a second run. The item class
// and the receiver come before the box class, because a menubar allocates items from the one and
// attaches to the other.
void menubar_initclass(void)
{
    if (s_class)
        return;
    s_item_class = class_new("mbitem", nullptr, nullptr, sizeof(mbitem), nullptr, 0);

    kivclass *r = class_new("mbreceiver", nullptr, nullptr, sizeof(object), nullptr, 0);
    class_addmethod(r, as_method(receiver_anything), "anything", A_GIMME, 0);
    for (const char *s : {"customabout", "customnew", "customopen", "customclose", "customsaveas",
                          "customsave", "backtokiv"})
        class_addmethod(r, as_method(receiver_command), s, A_GIMME, 0);
    class_addmethod(r, as_method(receiver_windowmenuindex), "windowmenuindex", A_GIMME, 0);
    class_register(sym("nobox"), r);
    s_receiver_class = r;
    s_receiver = object_alloc(r);
    object_register(sym("nobox"), symbol_unique(), s_receiver);
    // build_item names "menubar" as the receiver of its commands, so this binding has to exist
    // before a menu is used.
    sym("menubar")->thing = s_receiver;

    kivclass *c = class_new("menubar", as_method(menubar_new), as_method(menubar_free),
                            sizeof(menubar), nullptr, A_DEFLONG, A_DEFLONG, 0);
    class_addmethod(c, as_method(menubar_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(menubar_about), "about", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_about), "apple", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_open), "open", A_LONG, 0);
    class_addmethod(c, as_method(menubar_newitem), "newitem", A_LONG, 0);
    class_addmethod(c, as_method(menubar_saveas), "saveas", A_LONG, 0);
    class_addmethod(c, as_method(menubar_closeitem), "closeitem", 0);
    class_addmethod(c, as_method(menubar_fileedit), "file", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_fileedit), "edit", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_menutitle), "menutitle", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_item), "item", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_append), "append", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_checkitem), "checkitem", A_LONG, A_LONG, A_LONG, 0);
    class_addmethod(c, as_method(menubar_markitem), "markitem", A_LONG, A_LONG, A_LONG, 0);
    class_addmethod(c, as_method(menubar_enableitem), "enableitem", A_LONG, A_LONG, A_LONG, 0);
    class_addmethod(c, as_method(menubar_end), "end", 0);
    class_addmethod(c, as_method(menubar_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(menubar_save), "save", A_CANT, 0);
    class_addmethod(c, as_method(menubar_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(menubar_stop), "stop", A_CANT, 0);
    class_addmethod(c, as_method(menubar_notify), "notify", A_CANT, 0);
    class_register(sym("box"), c);
    s_class = c;
}

} // extern "C"
