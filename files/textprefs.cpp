// Text preference files: message text addressed to the application object.
#include "files/textprefs.h"

#include "data/binbuf_internal.h"

#include <cstdarg>

#include "files/fileops.h"
#include "files/prefsfolder.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

namespace {

// The folder a preference file lives in: the one given, else the
// preferences folder (made when create is set). 0 when there is none.
pathid prefs_folder(pathid path, bool create)
{
    if (path)
        return path;
    pathid prefs = 0;
    if (preferences_path(nullptr, create ? 1 : 0, &prefs) != 0)
        return 0;
    return prefs;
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
    // One atom for the receiver, then the letters of the format.
    atom atoms[BINBUF_FORMAT_MAX + 1];
    atoms[0].type = A_SYM;
    atoms[0].value.sym = gensym("kiv");
    va_list args;
    va_start(args, fmt);
    const long n = 1 + kiv::atoms_fromformat(atoms + 1, BINBUF_FORMAT_MAX, fmt, args, false);
    va_end(args);
    binbuf_insert(b, nullptr, n, atoms);
}

long textpreferences_close(binbuf *b, const char *name, pathid path)
{
    if (!b)
        return -1;
    long err = -1;
    const pathid folder = name && name[0] ? prefs_folder(path, true) : 0;
    if (folder)
        err = binbuf_write(b, name, folder, 0);
    freeobject(b);
    return err;
}

long textpreferences_read(const char *name, pathid path, long)
{
    if (!name || !name[0])
        return -1;
    const pathid folder = prefs_folder(path, false);
    if (!folder || !path_exists(folder, name))
        return -1;
    binbuf *b = binbuf_new();
    if (!b)
        return -1;
    long err = binbuf_read(b, name, folder, 0);
    if (!err)
        binbuf_eval(b, 0, nullptr, nullptr);
    freeobject(b);
    return err;
}

} // extern "C"
