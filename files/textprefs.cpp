// Text preference files: message text in the preferences folder.
#include "files/textprefs.h"

#include "data/binbuf_internal.h"

#include <cstdarg>

#include "files/fileops.h"
#include "files/loader.h"
#include "files/path_internal.h"
#include "files/prefsfolder.h"
#include "kernel/atom.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

namespace {

// Message lines are gathered in a binbuf, written out as a text file, and loaded back later by
// name. A caller opens the buffer, passes it to the add functions, and ends with the close
// function, which takes it over. Reading doesn't use that buffer: it finds the file in the
// preferences folder and hands it to the loader.
constexpr const char *kRetired = "textprefernces_default: not longer supported";

// Appends the prefix atoms (receiver and selector, either may be null)
// then the values of the format as one message.
void add_line(binbuf *b, symbol *first, symbol *second, const char *fmt, va_list args)
{
    // Two slots beyond the format's maximum leave room for both prefix atoms.
    atom atoms[BINBUF_FORMAT_MAX + 2];
    long n = 0;
    // A null prefix takes no slot, so the atoms stay contiguous: with only "kiv" given, the
    // format's values start at atoms[1].
    for (symbol *s : {first, second}) {
        if (s)
            atom_setsym(&atoms[n++], s);
    }
    n += kiv::atoms_fromformat(atoms + n, BINBUF_FORMAT_MAX, fmt, args, false);
    if (n)
        binbuf_insert(b, nullptr, n, atoms);
}

} // namespace

extern "C" {

binbuf *textpreferences_open(void)
{
    return binbuf_new();
}

void textpreferences_add(binbuf *b, const char *fmt, ...)
{
    if (!b || !fmt)
        return;
    va_list args;
    va_start(args, fmt);
    add_line(b, gensym("kiv"), nullptr, fmt, args);
    va_end(args);
}

void textpreferences_addraw(binbuf *b, const char *fmt, ...)
{
    if (!b || !fmt)
        return;
    va_list args;
    va_start(args, fmt);
    add_line(b, nullptr, nullptr, fmt, args);
    va_end(args);
}

void textpreferences_addoption(binbuf *b, const char *fmt, ...)
{
    if (!b || !fmt)
        return;
    va_list args;
    va_start(args, fmt);
    add_line(b, gensym("kiv"), gensym("setoption"), fmt, args);
    va_end(args);
}

void textpreferences_addrect(binbuf *b, const char *name, long a, long b_, long c, long d)
{
    if (!b || !name)
        return;
    // Name "win" with 10, 20, 300, 400 gives the six atoms kiv win 10 20 300 400.
    atom atoms[6];
    atom_setsym(&atoms[0], gensym("kiv"));
    atom_setsym(&atoms[1], gensym(name));
    atom_setlong(&atoms[2], a);
    atom_setlong(&atoms[3], b_);
    atom_setlong(&atoms[4], c);
    atom_setlong(&atoms[5], d);
    binbuf_insert(b, nullptr, 6, atoms);
}

long textpreferences_close(binbuf *b, const char *name, pathid path)
{
    if (!b)
        return -1;
    long err = -1;
    pathid folder = path;
    // A zero path selects the preferences folder; if none is found, the write is skipped and the
    // lookup's error is returned.
    if (name && name[0] && !folder) {
        const short found = preferences_path(nullptr, 1, &folder);
        if (found)
            err = found;
    }
    if (name && name[0] && folder)
        err = binbuf_write(b, name, folder, 0);
    // Freed even when nothing was written, so the caller must not use b again.
    freeobject(b);
    return err;
}

long textpreferences_read(const char *name, pathid path, long report)
{
    // A nonzero path loads nothing and returns 0, whatever report says.
    if (path != 0)
        return 0;
    long err = -1;
    pathid folder = 0;
    if (name && name[0]) {
        err = preferences_path(nullptr, 1, &folder);
        if (!err && !path_exists(folder, name))
            err = -1;
    }
    if (!err) {
        // The default path and loader setting are saved here and put back after the load.
        const pathid saved = path_getdefault();
        const long oldread = loader_setdisablesetoldreadatom(1);
        primload_type(name, folder, kiv::files::fourcc("TEXT"));
        loader_setdisablesetoldreadatom(oldread);
        path_setdefault(saved, 0);
        return 0;
    }
    // With report set, any lookup error becomes -1.
    if (report) {
        bug("%s", kRetired);
        return -1;
    }
    return err;
}

long textpreferences_default(const char *, pathid, long)
{
    bug("%s", kRetired);
    return -1;
}

} // extern "C"
