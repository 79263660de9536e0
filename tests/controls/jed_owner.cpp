/*
 * Makes the recording object that tests hand to a code editor as its owner, and lists the editor
 * windows now registered. The class is built and registered on the first call of new_owner; after
 * that, messages sent by name reach small handlers that note them in the Owner's fields. The
 * memory comes raw from object_alloc, so new_owner sets the fields one by one, and owner_free
 * deletes the vector and the string it made. The frame is borrowed and starts null.
 */
#include "jed_owner.h"

#include <cstddef>

#include "controls/jedcodeeditor.h"
#include "controls/jedframe.h"
#include "kernel/method_cast.h"

namespace controlstest {

namespace {

void owner_free(Owner *x)
{
    delete x->selected;
    delete x->errorstatus;
}

void owner_paste(Owner *x, symbol *, long ac, atom *av)
{
    ++x->pastes;
    // The paste counts even when the arguments are not one object; then no editor is touched.
    if (ac == 1 && atom_gettype(av) == A_OBJ)
        static_cast<JedCodeEditorComponent *>(atom_getobj(av))->handlePaste();
}

void owner_finddoneclicked(Owner *x)
{
    ++x->finddone;
    if (x->frame)
        x->frame->showFindBar(false);
}

void owner_selectline(Owner *x, long line) { x->selected->push_back(line); }

void owner_geterrorstatus(Owner *x, const char **out)
{
    // The pointer is into the owner's own string, so it goes stale once that string changes.
    if (out)
        *out = x->errorstatus->empty() ? nullptr : x->errorstatus->c_str();
}

kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_jed_owner", nullptr, kiv::as_method(owner_free), long(sizeof(Owner)),
                                nullptr, 0);
        class_addmethod(k, kiv::as_method(owner_paste), "paste", A_GIMME, 0);
        class_addmethod(k, kiv::as_method(owner_finddoneclicked), "finddoneclicked", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_selectline), "selectline", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_geterrorstatus), "geterrorstatus", A_CANT, 0);
        class_addattr(k, attr_offset_new("syntax", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(Owner, syntax))));
        class_addattr(k, attr_offset_new("dirty", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(Owner, dirty))));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace

Owner *new_owner(const char *syntax)
{
    auto *x = reinterpret_cast<Owner *>(object_alloc(owner_class()));
    x->syntax = gensym(syntax);
    x->dirty = 0;
    x->pastes = 0;
    x->finddone = 0;
    x->selected = new std::vector<long>;
    x->errorstatus = new std::string;
    x->frame = nullptr;
    return x;
}

std::vector<_jed *> editors()
{
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(gensym("nobox"), &n, &names);
    std::vector<_jed *> out;
    for (long i = 0; i < n; i++) {
        object *o = object_findregistered(gensym("nobox"), names[i]);
        if (o && object_classname(o) == gensym("jed"))
            out.push_back(reinterpret_cast<_jed *>(o));
    }
    // Frees the array of names; the objects in out stay with their owners.
    sysmem_freeptr(names);
    return out;
}

} // namespace controlstest
