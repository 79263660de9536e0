// opened: files handed over by the loader.
#include "objects/opened.h"

#include "files/loader.h"
#include "files/locatefile.h"
#include "files/pathname.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/qelem.h"
#include "kernel/weakref.h"
#include "objects/objects_internal.h"

#include <cstring>
#include <memory>
#include <vector>

using kiv::as_method;
using namespace kiv::objects;

namespace {

// Keeps a process-wide list of boxes that report files handed over by the loader. Making a box
// links it at s_opened_head and installs hook_load, which passes a file on to opened_load. That
// routine picks the boxes whose type code fits, writes name, path and type into them, opens their
// patcher if they name one and sets their queue element. opened_bang then sends the stored fields,
// so it reports the latest file taken. The list has no lock and relies on main-thread use.
messlist *s_opened_class;
opened *s_opened_head;

uint32_t fourcc(const char *text)
{
    // Reads exactly four bytes, with no need of a terminator: "TEXT" gives 0x54455854. The
    // unsigned cast keeps a byte above 127 from sign-extending over the earlier ones.
    uint32_t code = 0;
    for (int i = 0; i < 4; i++)
        code = (code << 8) | static_cast<unsigned char>(text[i]);
    return code;
}

// The four characters of a code, most significant byte first.
symbol *code_symbol(uint32_t code)
{
    // A zero byte ends the symbol early: 0x41420000 gives "AB".
    char text[5];
    for (int i = 0; i < 4; i++)
        text[i] = char((code >> (8 * (3 - i))) & 0xff);
    text[4] = 0;
    return gensym(text);
}

void hook_load(const char *name, short path, uint32_t type)
{
    opened_load(name, path, type);
}

void out_symbol(void *out, symbol *s)
{
    atom a;
    atom_setsym(&a, s ? s : gensym(""));
    outlet_anything(out, gensym("symbol"), 1, &a);
}

void opened_bang(opened *x)
{
    // Outlets fire right to left, so the type and filename have arrived when the pathname comes
    // out on the left.
    out_symbol(x->right, x->type);
    out_symbol(x->middle, x->filename);
    out_symbol(x->left, x->pathname);
}

void opened_free(opened *x)
{
    // Walking the links rather than the boxes lets the head be unlinked like any other entry. Once
    // unlinked, the box can't be picked by opened_load.
    for (opened **pp = &s_opened_head; *pp; pp = &(*pp)->next) {
        if (*pp == x) {
            *pp = x->next;
            break;
        }
    }
    if (x->qelem)
        qelem_free(static_cast<kiv_qelem *>(x->qelem));
    x->qelem = nullptr;
}

void opened_assist(opened *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet && index == 0)
        assist_text(dst, " bang Reports Opened Filename and Type");
    else if (kind == kAssistOutlet && index == 0)
        assist_text(dst, " Pathname");
    else if (kind == kAssistOutlet && index == 1)
        assist_text(dst, " Filename");
    else if (kind == kAssistOutlet && index == 2)
        assist_text(dst, " Four-character Type Code");
}

// Opens the object's patcher by name, as a patcher file of either form.
void open_patcher(opened *x)
{
    char name[KIV_PATH_BUFSIZE];
    std::snprintf(name, sizeof name, "%s", x->patchername->name);
    const filetype types[2] = {fourcc("kivb"), fourcc("TEXT")};
    pathid vol = 0;
    filetype found = 0;
    // A nonzero result means not found. On success vol holds the folder that fileload needs.
    if (locatefile_extended(name, &vol, &found, types, 2)) {
        object_error(&x->ob, "can't open %s", x->patchername->name);
        return;
    }
    if (object *made = fileload(name, vol))
        object_method(made, gensym("front"));
}

} // namespace

extern "C" {

void c_opened(void)
{
    c_new(gensym("opened"), as_method(opened_free), sizeof(opened), 0, 0);
    c_addmess(as_method(opened_bang), gensym("bang"), 0);
    c_addmess(as_method(opened_assist), gensym("assist"), A_CANT, 0);
}

void *opened_new(symbol *type, symbol *patchername)
{
    auto *x = reinterpret_cast<opened *>(box_obj_new(&s_opened_class, c_opened));
    if (!x)
        return nullptr;
    // Files reach the objects through the loader's hook; with no objects
    // the hook finds nobody.
    g_kiv_hooks.opened_load = hook_load;
    x->qelem = qelem_new(x, as_method(opened_bang));
    x->right = outlet_new(x, nullptr);
    x->middle = outlet_new(x, nullptr);
    x->left = outlet_new(x, nullptr);
    const char *word = type && type->name ? type->name : "";
    if (!word[0]) {
        x->typecode = OPENED_ANYTYPE;
    } else {
        // Starting from blanks pads a short word: "ab" becomes 0x61622020. Letters past the fourth
        // are ignored.
        char code[4] = {' ', ' ', ' ', ' '};
        std::memcpy(code, word, strnlen(word, 4));
        x->typecode = fourcc(code);
    }
    x->patchername = patchername ? patchername : gensym("");
    // A bang before any file arrives sends empty symbols; these fields and patchername are read
    // without a null check.
    x->pathname = x->filename = x->type = gensym("");
    x->next = s_opened_head;
    s_opened_head = x;
    return x;
}

long opened_load(const char *name, short path, uint32_t type)
{
    std::vector<opened *> takers;
    for (opened *x = s_opened_head; x; x = x->next)
        if (x->typecode == type || x->typecode == OPENED_ANYTYPE)
            takers.push_back(x);
    // Opening an object's patcher runs that patcher's loadbang, which may
    // delete any of these boxes (this one too): each is watched, and one
    // that is gone is passed over.
    std::vector<std::unique_ptr<kiv::WeakWatch>> watches;
    watches.reserve(takers.size());
    for (opened *x : takers)
        watches.push_back(std::make_unique<kiv::WeakWatch>(&x->ob));
    for (size_t i = 0; i < takers.size(); i++) {
        if (watches[i]->gone())
            continue;
        opened *x = takers[i];
        // The fields are filled before the patcher opens, because the box may no longer exist
        // afterwards.
        x->filename = gensym(name ? name : "");
        char full[KIV_PATH_BUFSIZE];
        if (path_topathname(path, name, full) != 0)
            full[0] = 0;
        x->pathname = gensym(full);
        x->type = code_symbol(type);
        if (x->patchername->name[0]) {
            open_patcher(x);
            if (watches[i]->gone())
                continue;
        }
        if (x->qelem)
            qelem_set(static_cast<kiv_qelem *>(x->qelem));
    }
    // Counts the boxes picked at the start, even if one was deleted before its turn.
    return takers.empty() ? 0 : 1;
}

} // extern "C"
