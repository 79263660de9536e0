/*
 * Keeps key commands in a two-level hash table, context first and then key, whose values are
 * heap-allocated atom arrays. Defining a command fills it, and both command and instruction
 * lookups search it through find_record. Instruction texts sit in a side table keyed by the
 * record's address, so a command must be defined before its instructions, and redefining it means
 * giving them again. A reverse table answers which key inserts a class. Shortcuts are separate: a
 * list that is appended to and read by index. Tables and list are created on first use, so readers
 * treat a missing one as empty.
 */
#include "app/keycommands.h"

#include "data/hashtab.h"
#include "data/linklist.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <cstring>

namespace {

_hashtab *s_interface_cmdtab = nullptr;             // context -> key table
_hashtab *s_interface_insertobjtab = nullptr;       // class name -> key
_hashtab *s_interface_cmdinstructionstab = nullptr; // record -> text
_linklist *s_shortcut_list = nullptr;

// One block of the shortcut list, which is flagged to own plain memory, so its fields must not
// need a destructor.
struct shortcut_entry {
    atom first;
    symbol *text;
};

constexpr long kShortcutTextMax = 1024;

symbol *empty()
{
    return gensym("");
}

// A table read and written on the main thread only, holding words or
// memory blocks it owns.
_hashtab *new_table(long flags)
{
    _hashtab *t = hashtab_new(0);
    if (t) {
        hashtab_flags(t, flags);
        hashtab_readonly(t, 1);
    }
    return t;
}

// Instructions are keyed by the record's address.
symbol *record_key(atom *record)
{
    // The cast only makes the address usable as a hash key; the result must not be read as a
    // symbol.
    return reinterpret_cast<symbol *>(record);
}

// Null covers a missing table, an unknown context and an unknown key alike, so callers need no
// separate checks.
atom *find_record(symbol *context, symbol *key)
{
    if (!s_interface_cmdtab || !context || !key)
        return nullptr;
    void *keys = nullptr;
    if (hashtab_lookup(s_interface_cmdtab, context, &keys) != 0 || !keys)
        return nullptr;
    void *record = nullptr;
    if (hashtab_lookup(static_cast<_hashtab *>(keys), key, &record) != 0)
        return nullptr;
    return static_cast<atom *>(record);
}

} // namespace

extern "C" {

void *kiv_definecommand(t_kivobject *, symbol *, long ac, atom *av)
{
    if (ac < 3 || !av)
        return nullptr;
    // The key comes before the context here, while the lookup and instruction messages take the
    // context first.
    symbol *key = atom_getsym(av);
    symbol *context = atom_getsym(av + 1);
    symbol *action = atom_getsym(av + 2);

    atom *record = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom)) * (ac + 2)));
    if (!record)
        return nullptr;
    // The count and the zero take the slots of key and context, so later atoms keep their index.
    // Four atoms "n box insertobj button" give a record of six: 1, 0, insertobj, button, 0, 0.
    atom_setlong(record, ac - 3);
    atom_setlong(record + 1, 0);
    for (long i = 2; i < ac; i++)
        record[i] = av[i];
    for (long i = ac; i < ac + 2; i++)
        atom_setlong(record + i, 0);

    if (!s_interface_cmdtab)
        s_interface_cmdtab = new_table(HASHTAB_FLAG_NOFREE);
    // Until hashtab_store takes the record, this function owns it and must free it on each failing
    // path.
    if (!s_interface_cmdtab) {
        sysmem_freeptr(record);
        return nullptr;
    }
    void *found = nullptr;
    _hashtab *keys = nullptr;
    if (hashtab_lookup(s_interface_cmdtab, context, &found) == 0 && found) {
        keys = static_cast<_hashtab *>(found);
    } else {
        // This inner table owns its records, unlike the outer one, whose values are tables.
        keys = new_table(HASHTAB_FLAG_MEMORY);
        if (!keys) {
            sysmem_freeptr(record);
            return nullptr;
        }
        hashtab_store(s_interface_cmdtab, context, keys);
    }

    // The table frees a replaced record as it stores the new one: its
    // instructions go first, so that no entry keeps a freed record's address
    // (a later record at that address would inherit them).
    atom *old = find_record(context, key);
    if (old && s_interface_cmdinstructionstab)
        hashtab_chuckkey(s_interface_cmdinstructionstab, record_key(old));
    hashtab_store(keys, key, record);

    // The class name alone is the key, without the context, so the latest definition for a class
    // wins across contexts.
    if (action == gensym("insertobj") && ac > 3) {
        if (!s_interface_insertobjtab)
            s_interface_insertobjtab = new_table(HASHTAB_FLAG_DATA);
        if (s_interface_insertobjtab)
            hashtab_store(s_interface_insertobjtab, atom_getsym(av + 3), key);
    }
    return nullptr;
}

long kiv_lookupcommand(t_kivobject *, symbol *, long ac, atom *av, atom *rv)
{
    // Set before the argument checks, so that an early return still leaves a defined answer.
    if (rv)
        atom_setsym(rv, empty());
    if (ac < 2 || !av || !rv)
        return 0;
    atom *record = find_record(atom_getsym(av), atom_getsym(av + 1));
    // The caller gets the stored record itself, not a copy; it stays valid only until the same key
    // is defined again in that context.
    if (record)
        atom_setobj(rv, record);
    return 0;
}

void *kiv_definecommandinstructions(t_kivobject *, symbol *, long ac, atom *av)
{
    if (ac < 3 || !av)
        return nullptr;
    atom *record = find_record(atom_getsym(av), atom_getsym(av + 1));
    if (!record)
        return nullptr;
    if (!s_interface_cmdinstructionstab)
        s_interface_cmdinstructionstab = new_table(HASHTAB_FLAG_DATA);
    if (s_interface_cmdinstructionstab)
        hashtab_store(s_interface_cmdinstructionstab, record_key(record), atom_getsym(av + 2));
    return nullptr;
}

long kiv_lookupcommandinstructions(t_kivobject *, symbol *, long ac, atom *av, atom *rv)
{
    if (rv)
        atom_setsym(rv, empty());
    if (ac < 2 || !av || !rv || !s_interface_cmdinstructionstab)
        return 0;
    atom *record = find_record(atom_getsym(av), atom_getsym(av + 1));
    if (!record)
        return 0;
    void *text = nullptr;
    if (hashtab_lookup(s_interface_cmdinstructionstab, record_key(record), &text) == 0 && text)
        atom_setsym(rv, static_cast<symbol *>(text));
    return 0;
}

void *kiv_shortcut(t_kivobject *, symbol *, long ac, atom *av)
{
    if (ac >= 2 && av)
        shortcut_addentry(av, ac - 1, av + 1);
    return nullptr;
}

symbol *interface_lookupinsertobj(symbol *classname)
{
    if (!s_interface_insertobjtab || !classname)
        return nullptr;
    void *key = nullptr;
    if (hashtab_lookup(s_interface_insertobjtab, classname, &key) != 0)
        return nullptr;
    return static_cast<symbol *>(key);
}

long interface_keycommand_enabled(atom *record, symbol *classnamespace)
{
    if (!record)
        return 0;
    symbol *action = atom_getsym(record + 2);
    if (action == gensym("keycommandmenu") || action == gensym("zoomkey"))
        return 1;
    if (classnamespace == gensym("box"))
        return 1;
    // The argument count is tested before atom 3 is read, since with no arguments that slot is
    // only zero padding.
    if (action == gensym("insertobj") && atom_getlong(record) > 0 && classnamespace)
        return class_findbyname(classnamespace, atom_getsym(record + 3)) ? 1 : 0;
    return 0;
}

void shortcut_addentry(atom *first, long ac, atom *av)
{
    if (!first)
        return;
    if (!s_shortcut_list) {
        s_shortcut_list = linklist_new();
        if (!s_shortcut_list)
            return;
        linklist_flags(s_shortcut_list, LINKLIST_FLAG_MEMORY);
    }
    auto *entry = static_cast<shortcut_entry *>(sysmem_newptrclear(sizeof(shortcut_entry)));
    if (!entry)
        return;
    entry->first = *first;
    char text[kShortcutTextMax];
    text[0] = '\0';
    if (ac > 0 && av)
        atoms_totext_n(text, short(ac), av, sizeof text);
    // The symbol outlives the stack buffer, so the entry can keep the pointer; with no further
    // atoms the text is the empty symbol.
    entry->text = gensym(text);
    linklist_append(s_shortcut_list, entry);
}

long shortcut_count(void)
{
    return s_shortcut_list ? long(linklist_getsize(s_shortcut_list)) : 0;
}

kiv_err shortcut_getentry(long index, atom *first, symbol **text)
{
    if (!s_shortcut_list || index < 0)
        return -1;
    // Only negative indexes are refused above; one past the end shows up as a null element.
    auto *entry = static_cast<shortcut_entry *>(linklist_getindex(s_shortcut_list, index));
    if (!entry)
        return -1;
    // Either output may be null when the caller wants just the other.
    if (first)
        *first = entry->first;
    if (text)
        *text = entry->text;
    return 0;
}

} // extern "C"
