// The application object's messages of the Extras and preference-editors
// menus.
#include "app/kivfoldermenus.h"

#include "files/foldermenus.h"
#include "kernel/atom.h"

extern "C" {

void *kiv_listextras(struct t_kivobject *, object *menu, object *command)
{
    extras_enumerate(menu, command);
    return nullptr;
}

void *kiv_listeditors(struct t_kivobject *, object *menu, object *command)
{
    prefeditors_enumerate(menu, command);
    return nullptr;
}

// The item id is the second atom, after the item's text, so a shorter message does nothing.
// kiv_editor reads its atoms the same way.
void *kiv_extra(struct t_kivobject *, symbol *, long ac, atom *av, atom *)
{
    if (ac >= 2 && av)
        extras_fromcmd(long(atom_getlong(av + 1)));
    return nullptr;
}

// Here the first atom is what counts, and it must be a symbol: a number is ignored rather than
// taken for an item id.
void *kiv_extrabyname(struct t_kivobject *, symbol *, long ac, atom *av)
{
    if (ac >= 1 && av && atom_gettype(av) == A_SYM)
        extras_fromname(atom_getsym(av));
    return nullptr;
}

void *kiv_editor(struct t_kivobject *, symbol *, long ac, atom *av)
{
    if (ac >= 2 && av)
        prefeditors_fromcmd(long(atom_getlong(av + 1)));
    return nullptr;
}

} // extern "C"
