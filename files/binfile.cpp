#include "files/binfile.h"

#include "files/fileops.h"
#include "files/sysfile_internal.h"

#include "data/binbuf.h"
#include "data/binbuf_internal.h"
#include "data/fileio_internal.h"
#include "kernel/object.h"

namespace {

// Legacy files of the old format carry 1 in the fourth header byte.
constexpr long kOldFormatMarker = 1;
constexpr long kHeaderBytes = 4;

void free_toolfile(void *t)
{
    object_free(static_cast<toolfile *>(t));
}

} // namespace

long kiv::files::read_textfile_at(const char *name, short path, kiv_handle h)
{
    sysfile *f = nullptr;
    if (!name || path_opensysfile(name, path, &f, PATH_PERM_READ) != 0 || !f)
        return 1;
    // The same bound as the data layer's whole-file reads: a huge file is
    // refused before any of it comes into memory.
    int64_t length = 0;
    if (sysfile_geteof_64(f, &length) != 0 ||
        static_cast<uint64_t>(length) > kiv::data::kWholeFileMax) {
        sysfile_close(f);
        return 2;
    }
    const long err = sysfile_readtextfile(f, h, 0, SYSFILE_TEXT_NATIVE_BREAKS);
    sysfile_close(f);
    return err ? 2 : 0;
}

extern "C" {

long bf_openfromtoolfile(toolfile *t, long binary)
{
    if (!t)
        return 1;
    // The reader wants every byte at once: a file's rest comes into memory.
    if (t->file && toolfile_burp(t) != 0) {
        bf_closeread();
        object_free(t);
        return 1;
    }
    const char *bytes = t->current;
    const long size = t->readend && t->current ? long(t->readend - t->current) : 0;
    const long result = bf_openfrombytes(bytes, size, binary);
    kiv::bf::adopt_on_close(free_toolfile, t);
    return result;
}

toolfile *bf_chktype(const char *name, short path, long *isnew)
{
    toolfile *t = toolfile_new(name, path, 0);
    if (!t)
        return nullptr;
    unsigned char head[kHeaderBytes] = {0, 0, 0, 0};
    const long got = toolfile_fread(t, head, kHeaderBytes);
    if (isnew)
        *isnew = got == kHeaderBytes && head[3] == kOldFormatMarker ? 0 : 1;
    toolfile_seek(t, 0);
    return t;
}

} // extern "C"
