// The text-editor window and files: saving (through the owner, else
// replacing the file whole), opening a file or a message buffer in a new
// editor, and the open dialog for text files.
#include "controls/jed_internal.h"

#include <cerrno>
#include <cstring>

#include "data/atombuf.h"
#include "data/atomicfile.h"
#include "data/binbuf.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/fileutils.h"
#include "files/path.h"
#include "files/pathname.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/atom.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "app/quit.h"
#include "window/jwind.h"

namespace {

constexpr filetype kTextType = 0x54455854;   // 'TEXT'
constexpr filetype kBinaryType = 0x6b697662; // 'kivb'
// The open dialog of text files remembers its folder under this key.
constexpr filetype kOpenTextKey = 0x6f747874; // 'otxt'

struct Handle {
    char **h = nullptr;
    ~Handle()
    {
        if (h)
            sysmem_freehandle(h);
    }
};

// Saves under the name in the folder. A failure (no memory, the file not
// written) answers -1 and leaves the name, the folder and the unsaved
// state as they were, so that a close that asked to save keeps the
// window; the old file stays whole.
long jed_saveto(t_jed *x, const char *name, void *path)
{
    const short folder = short(intptr_t(path));
    if (!name || !name[0])
        return -1;
    long length = 0;
    Handle text{kiv::jed::text_handle(x, &length)};
    if (!text.h) {
        error("%s: error allocating memory to write file", name);
        return -1;
    }
    bool saved = false;
    if (object *o = kiv::jed::owner_with(x, "edsave"))
        saved = object_method(o, gensym("edsave"), text.h, reinterpret_cast<void *>(intptr_t(length)),
                              name, reinterpret_cast<void *>(intptr_t(folder))) != nullptr;
    if (!saved) {
        char full[KIV_PATH_BUFSIZE] = {};
        if (path_toabsolutesystempath(folder, name, full) != 0) {
            error("%s: error %d creating file", name, ENOENT);
            return -1;
        }
        const long err = kiv::data::replace_file(full, *text.h, size_t(length));
        if (err != 0) {
            error("%s: error %d creating file", name, int(err));
            return -1;
        }
    }
    object_method(&x->j_ob, gensym("filename"), name, reinterpret_cast<void *>(intptr_t(folder)));
    if (JedTextEditor *e = kiv::jed::editor_of(x))
        e->getDocument().setSavePoint();
    object_attr_setchar(&x->j_ob, gensym("dirty"), 0);
    jed_updatesyntax(x);
    return 0;
}

// Message text ends its messages in CR: the editor shows and saves LF.
void to_line_feeds(char *text)
{
    char *out = text;
    for (const char *in = text; *in; in++) {
        if (*in == '\r') {
            *out++ = '\n';
            if (in[1] == '\n')
                in++;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
}

// The text of a legacy binary message file, or null after the error.
char **legacy_text(const char *name, short path)
{
    binbuf *b = binbuf_new();
    if (!b)
        return nullptr;
    char **h = nullptr;
    if (binbuf_read(b, name, path, 1) != 0) {
        error("%s: read failed error %d", name, errno);
    } else if ((h = sysmem_newhandle(0)) != nullptr) {
        long len = 0;
        if (binbuf_totext(b, h, &len) != 0 || sysmem_resizehandle(h, len + 1) != 0) {
            sysmem_freehandle(h);
            h = nullptr;
            memouch();
        } else {
            (*h)[len] = 0;
            to_line_feeds(*h);
        }
    }
    object_free(b);
    return h;
}

char **file_text(const char *name, short path)
{
    char **h = nullptr;
    long size = 0;
    // readtohandle says itself why a file could not be read.
    if (readtohandle(name, path, &h, &size) != 0) {
        if (h)
            sysmem_freehandle(h);
        return nullptr;
    }
    if (!h || sysmem_resizehandle(h, size + 1) != 0) {
        if (h)
            sysmem_freehandle(h);
        memouch();
        return nullptr;
    }
    (*h)[size] = 0;
    return h;
}

void show_text(const char *text)
{
    if (t_jed *x = jed_new(nullptr, 0))
        kiv::jed::set_text(x, text, gensym("utf-8"));
}

void show_text_deferred(void *, symbol *s, short, atom *)
{
    if (s)
        show_text(s->name);
}

void openfile_deferred(void *, symbol *s, short ac, atom *av)
{
    if (s && ac >= 1 && av)
        jed_openfile(s->name, short(atom_getlong(av)));
}

} // namespace

namespace kiv::jed {

void add_file_messages(kivclass *c)
{
    class_addmethod(c, kiv::as_method(jed_saveto), "saveto", A_CANT, 0);
}

} // namespace kiv::jed

extern "C" {

long jed_openfile(const char *name, short path)
{
    if (!name || !name[0])
        return -1;
    if (!systhread_ismainthread()) {
        // The window is made on the main thread; the answer there is its
        // own (this caller is told the file will open).
        atom a;
        atom_setlong(&a, path);
        defer_low(nullptr, kiv::as_method(openfile_deferred), gensym(name), 1, &a);
        return 0;
    }
    filetype type = 0;
    path_getkivfiletype(name, path, &type);
    const bool legacy = type == kBinaryType;
    Handle text{legacy ? legacy_text(name, path) : file_text(name, path)};
    if (!text.h)
        return -1;
    t_jed *x = jed_new(nullptr, 0);
    if (!x)
        return -1;
    if (!legacy || fileformat_suffixcouldmap(name, kTextType)) {
        object_method(&x->j_ob, gensym("filename"), name, reinterpret_cast<void *>(intptr_t(path)));
    } else {
        // Saving must ask for a new file rather than write text over the
        // binary one.
        object_attr_setsym(&x->j_ob, gensym("title"), jwind_nextuntitled());
    }
    jed_updatesyntax(x);
    return kiv::jed::set_text(x, *text.h, nullptr);
}

void jed_binbuf(void *b)
{
    if (!b)
        return;
    char **h = sysmem_newhandle(0);
    if (!h)
        return;
    long len = 0;
    if (binbuf_totext(static_cast<binbuf *>(b), h, &len) == 0 && sysmem_resizehandle(h, len + 1) == 0) {
        (*h)[len] = 0;
        to_line_feeds(*h);
        if (systhread_ismainthread())
            show_text(*h);
        else
            // The window is made on the main thread; the text goes there
            // as a symbol, the buffer staying the caller's.
            defer_low(nullptr, kiv::as_method(show_text_deferred), gensym(*h), 0, nullptr);
    }
    sysmem_freehandle(h);
}

void jed_open(void)
{
    char name[KIV_PATH_BUFSIZE] = {};
    pathid path = 0;
    filetype type = 0;
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    typelist_make(types, 1, &count);
    dialog_setkey(kOpenTextKey);
    // Through the hook the loader uses too (filled with jed_openfile), so
    // that a test can watch what the dialog opens.
    if (open_dialog(name, &path, &type, types, count) == 0)
        g_kiv_hooks.jed_openfile(name, path);
}

} // extern "C"
