// Window-menu entries, the walk over window objects, and the older menu
// interface (see windowlist.h).
#include "window/windowlist.h"

#include "app/menudispatch.h"
#include "app/menus.h"
#include "kernel/method_cast.h"
#include "kiv.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Counts the terminator, so at most 511 bytes of a title take part in a comparison; titles that
// differ only after that compare as equal.
constexpr long kMenuTitleBytes = 512;

kivclass *windowitem_initclass()
{
    // The class is made and registered on the first call only; later calls return the same
    // pointer. It goes under "nobox", the name space in which windowlist_traverse looks for
    // "jwind".
    static kivclass *c = [] {
        kivclass *k = class_new("windowitem", nullptr, nullptr, long(sizeof(t_windowitem)), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Copies text into a buffer of size bytes, cut at a character boundary
// (never inside a UTF-8 sequence), always terminated.
void copy_cut(const char *text, char *out, long size)
{
    if (!out || size <= 0)
        return;
    // A null text counts as empty: n stays 0, so neither the loop nor the copy below touches the
    // pointer.
    size_t n = std::strlen(text ? text : "");
    if (n > size_t(size - 1)) {
        // One byte is kept for the terminator. With size 4 and "ab" plus a two-byte character, n
        // goes from 4 to 3; text[3] is a continuation byte, so n drops to 2, where the lead byte
        // stops the loop, and "ab" is copied.
        n = size_t(size - 1);
        // Back over continuation bytes to the start of the cut character.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    if (n)
        std::memcpy(out, text, n);
    out[n] = 0;
}

std::string menu_title(t_windowitem *item)
{
    char text[kMenuTitleBytes];
    // The buffer has a size above zero, so it always comes back terminated and can be turned into
    // a string.
    windowitem_makemenutitle(item, text, sizeof text);
    return text;
}

} // namespace

t_windowitem *windowitem_new(object *window, void *data)
{
    auto *item = reinterpret_cast<t_windowitem *>(object_alloc(windowitem_initclass()));
    if (item) {
        item->window = window;
        item->data = data;
    }
    return item;
}

long windowlist_traverse(t_windowlist_fn fn, void *arg)
{
    // The class is looked up on each call, so a walk made before it exists answers 0 and a later
    // one finds it.
    kivclass *c = class_findbyname(gensym("nobox"), gensym("jwind"));
    method iterate = c ? class_method(c, gensym("iterate")) : nullptr;
    if (!iterate || !fn)
        return 0;
    // The method is held under a generic function type and must be cast back to the exact
    // signature of "iterate" before the call. Its pointer-sized result carries fn's answer as an
    // integer.
    return long(intptr_t(kiv::fn_cast<void *(*)(t_windowlist_fn, void *)>(iterate)(fn, arg)));
}

void windowitem_makemenutitle(t_windowitem *item, char *text, long size)
{
    symbol *title = item && item->window ? object_attr_getsym(item->window, gensym("title")) : nullptr;
    copy_cut(title && title->name[0] ? title->name : "<untitled>", text, size);
}

long windowitem_comparetitles(t_windowitem *a, t_windowitem *b)
{
    // Byte-wise: upper case before lower case.
    const int order = std::strcmp(menu_title(a).c_str(), menu_title(b).c_str());
    // strcmp promises only a sign, so the result is brought to -1, 0 or 1. "Zoo" comes before
    // "apple", and "<untitled>" before any title that starts with a letter.
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void windowlist_hidesubwindows(void) {}

// ------------------------------------------------------------------- menus

void sysmenu_init(void) {}

t_jm *sysmenu_new(long id, const char *title)
{
    return jm_new(id, title);
}

void sysmenu_dispose(t_jm *menu)
{
    jm_delete(menu);
}

void sysmenu_appendseparator(t_jm *menu)
{
    jm_appendseparator(menu);
}

void sysmenu_appenditem(t_jm *menu, const char *text)
{
    const char *t = text ? text : "";
    const size_t n = std::strlen(t);
    // "Open/O" has "/" next to last and is appended whole; "1/2" has it too, but its leading digit
    // sends it on as plain text.
    if (n >= 2 && t[n - 2] == '/' && !(t[0] >= '0' && t[0] <= '9')) {
        jm_appenditem(menu, t);
        return;
    }
    // A placeholder makes the item, then its text is replaced. The count is read after the append,
    // so it is the position of the new last item.
    jm_appenditem(menu, "C");
    sysmenu_processitemtext(menu, jm_itemcount(menu), t);
}

void sysmenu_appendrawitem(t_jm *menu, const char *text)
{
    jm_appenditem(menu, text ? text : "");
}

void sysmenu_processitemtext(t_jm *menu, long position, const char *text)
{
    std::string t = text ? text : "";
    // A lone "-" passes unchanged, while "-x" becomes " -x".
    if (t.empty())
        t = " ";
    else if (t[0] == '-' && t.size() > 1)
        t = " " + t;
    jm_settext(menu, position, t.c_str());
}

void sysmenu_settext(t_jm *menu, long position, const char *text)
{
    jm_settext(menu, position, text ? text : "");
}

void sysmenu_gettext(t_jm *menu, long position, char *text, long size)
{
    // jm_gettext is given no size, so it needs a buffer of JMENU_TEXT_MAX; the caller's smaller
    // limit is applied by copy_cut afterwards.
    char whole[JMENU_TEXT_MAX] = "";
    jm_gettext(menu, position, whole);
    copy_cut(whole, text, size);
}

void sysmenu_gettitle(t_jm *menu, char *text, long size)
{
    char whole[JMENU_TEXT_MAX] = "";
    jm_gettitle(menu, whole);
    copy_cut(whole, text, size);
}

long sysmenu_getid(t_jm *menu)
{
    return jm_getid(menu);
}

long sysmenu_itemcount(t_jm *menu)
{
    return jm_itemcount(menu);
}

void sysmenu_deleteitem(t_jm *menu, long position)
{
    jm_deleteitem(menu, position);
}

void sysmenu_deleteallitems(t_jm *menu)
{
    jm_deleteallitems(menu);
}

void sysmenu_setitem(t_jm *menu, long position, long enabled)
{
    jm_setitem(menu, position, enabled);
}

void sysmenu_checkitem(t_jm *menu, long position, long checked)
{
    jm_checkitem(menu, position, checked);
}

long sysmenu_getcheck(t_jm *menu, long position, long *state)
{
    return jm_getcheck(menu, position, state);
}

void sysmenu_setheader(t_jm *menu, long position, long flag)
{
    jm_setheader(menu, position, flag);
}

void sysmenu_assignsubmenu(t_jm *menu, long position, t_jm *submenu)
{
    jm_assignsubmenu(menu, position, submenu);
}

void sysmenu_cmdid_set(t_jm *menu, long position, long id)
{
    jm_setcmdid(menu, position, id);
}

void sysmenu_setreference(t_jm *menu, long, t_jmenu *owner)
{
    // The owner belongs to the whole menu: the position is ignored here and in
    // sysmenu_getreference.
    jm_setreference(menu, owner);
}

t_jmenu *sysmenu_getreference(t_jm *menu, long)
{
    return jm_getreference(menu);
}

void sysmenu_insert(t_jm *menu, long position)
{
    jm_insertmenu(menu, position);
}

void sysmenu_insertsubmenu(t_jm *menu)
{
    jm_insertmenu(menu, -1);
}

void sysmenu_setbar(t_jmbar *bar)
{
    jm_setbar(bar);
}

void sysmenu_clearbar(void)
{
    jm_setbar(nullptr);
}

t_jmbar *sysmenu_getbar(void)
{
    return jm_getbar();
}

void sysmenu_destroybar(t_jmbar *bar)
{
    jm_destroybar(bar);
}

long sysmenu_gethelp(void)
{
    return jm_gethelp();
}

long sysmenu_popup(t_jm *menu, long x, long y, long item)
{
    return jm_popup(menu, interface_gettopwindow(), x, y, 0, item);
}

long sysmenu_cmdid_popup(t_jm *menu, long x, long y, long item)
{
    // The 1 asks for the chosen item's command id, where sysmenu_popup passes 0 for its position.
    return jm_popup(menu, interface_gettopwindow(), x, y, 1, item);
}

void sysmenu_copyitems(t_jm *, long, long, long, long)
{
    jm_copyitems();
}

long sysmenu_setshortcut(t_jm *, long id, long, long kind, long key, long modifiers, long fkey)
{
    // Other kinds are turned away before anything is changed.
    if (kind != 1 && kind != 2)
        return 1;
    // No menu is passed on: the shortcut is tied to the command id alone.
    jm_setshortcut(nullptr, id, kind, key, modifiers, fkey);
    return 0;
}

void sysmenu_setfont(void)
{
    bug("sysmenu_setfont: no longer supported");
}

void sysmenu_setcmd(void) {}
void sysmenu_delete(void) {}
void sysmenu_deletemh(void) {}
long sysmenu_menufromid(long)
{
    return 0;
}
void sysmenu_setmark(void) {}
void sysmenu_cmdid_settext(void) {}
void sysmenu_cmdid_check(void) {}
void sysmenu_cmdid_getcheck(void) {}
void sysmenu_cmdid_seticonindex(void) {}
