// Writing and opening device documents.
#include "app/devicedoc.h"

#include "app/kivobj.h"
#include "data/atomicfile.h"
#include "files/fileops.h"
#include "files/fileutils.h"
#include "files/jpatcher_load.h"
#include "files/locatefile.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/sysfile.h"
#include "kernel/atom.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using T = t_kivobject;

// The first character lands in the highest byte, so "JSON" gives 0x4a534f4e. The array reference
// of five accepts a literal of four characters plus its zero byte, and the uint8_t casts keep a
// character above 0x7f from spreading its sign into the higher bytes.
constexpr filetype fourcc(const char (&code)[5])
{
    return filetype(uint8_t(code[0])) << 24 | filetype(uint8_t(code[1])) << 16 |
           filetype(uint8_t(code[2])) << 8 | filetype(uint8_t(code[3]));
}

// Both the search-path lookup and the open dialog of makeqkvd_main take this list, so they accept
// the same source types.
const filetype kSourceTypes[] = {fourcc("JSON"), fourcc("kivb"), fourcc("TEXT")};
const filetype kDeviceType = fourcc("qkvd");

symbol *sym(const char *s)
{
    return gensym(s);
}

// Appends eight bytes; the caller must then append exactly size bytes. The tag goes in without a
// zero byte, and a size of 300 (0x12c) becomes 2c 01 00 00.
void put_chunk_header(std::string &out, const char *tag, uint32_t size)
{
    out.append(tag, 4);
    // Little-endian whatever the host: the format's byte order.
    for (int i = 0; i < 4; i++)
        out.push_back(char((size >> (8 * i)) & 0xff));
}

// The kind of a first atom: its tag, or null when it names none.
const char *kind_of(const atom *a)
{
    if (atom_gettype(a) != A_SYM)
        return nullptr;
    // The match is exact: "Audio" is no kind word, so first_is_name takes it for a file name.
    std::string s = atom_getsym(a)->name;
    if (s == "audio" || s == "a")
        return "aaaa";
    if (s == "midi" || s == "m")
        return "mmmm";
    if (s == "instrument" || s == "i")
        return "iiii";
    return nullptr;
}

// A first atom that is a non-empty symbol but no kind word is a file name.
bool first_is_name(long ac, const atom *av)
{
    // The count is tested before the atom is read. A file called just "m" or "midi" counts as a
    // kind here, never as a name.
    return ac > 0 && atom_gettype(av) == A_SYM && atom_getsym(av)->name[0] && !kind_of(av);
}

// The whole source is read and closed before the output is touched, so a failed read leaves an
// earlier document as it was.
void write_document(const char *kind, const char *name, pathid folder,
                    const std::string &annotation)
{
    sysfile *f = nullptr;
    if (path_opensysfile(name, folder, &f, PATH_PERM_READ) != 0 || !f)
        return;
    int64_t length = 0;
    if (sysfile_geteof_64(f, &length) != 0 || length <= 0) {
        sysfile_close(f);
        return;
    }
    // The size must fit the 32-bit field of the "ptch" header; 0xffffffff itself is refused too.
    if (uint64_t(length) >= kiv::app::kDeviceChunkMax) {
        sysfile_close(f);
        error("makeqkvd: %s is too large for a device document", name);
        return;
    }
    std::string bytes(size_t(length), '\0');
    // Carries the wanted size into the read and the size obtained out of it.
    int64_t count = length;
    long err = sysfile_read(f, &count, bytes.data());
    sysfile_close(f);
    // Fault fix: a short read used to leave the zeroed block as the
    // document's patcher.
    if ((err != 0 && count != length) || count != length) {
        error("makeqkvd: could not read %s", name);
        return;
    }
    std::string doc = kiv::app::qkvd_build(kind, annotation, bytes);
    std::string out = kiv::app::qkvd_name(name);
    char full[KIV_PATH_BUFSIZE];
    if (path_toabsolutesystempath(folder, out.c_str(), full) != 0 ||
        kiv::data::replace_file(full, doc.data(), doc.size()) != 0)
        object_error(nullptr, "Could not open %s for writing", out.c_str());
}

// Settles kind, name, folder and annotation, then hands them to write_document. A lone "midi"
// leaves have false: the dialog asks for the file, which is packed as "mmmm".
void makeqkvd_main(T *, symbol *, short ac, atom *av)
{
    const char *kind = ac > 0 ? kind_of(av) : nullptr;
    const bool shifted = first_is_name(ac, av);
    char name[KIV_PATH_BUFSIZE] = {};
    pathid folder = 0;
    bool have = false;
    std::string annotation;
    if (ac == 2) {
        symbol *s = shifted ? atom_getsym(av) : atom_getsym(av + 1);
        if (s && s->name[0]) {
            std::snprintf(name, sizeof name, "%s", s->name);
            filetype type = 0;
            // A failed lookup is not reported; the dialog below asks instead.
            have = locatefile_extended(name, &folder, &type, kSourceTypes,
                                       short(std::size(kSourceTypes))) == 0;
        }
    } else if (ac >= 3) {
        // The first symbol that is no kind word is the file name: the
        // folder and the annotation then follow it.
        const atom *rest = shifted ? av : av + 1;
        // Atoms from the file name on. "midi song.kivpat 5 hello" and "song.kivpat 5 hello" both
        // give 3, so the annotation is read; "midi song.kivpat 5" gives 2 and has none.
        long left = shifted ? ac : ac - 1;
        symbol *s = atom_getsym(rest);
        if (s && s->name[0]) {
            const atom_long number = atom_getlong(rest + 1);
            // A number beyond a path id would wrap round to another folder.
            if (number < SHRT_MIN || number > SHRT_MAX)
                return;
            std::snprintf(name, sizeof name, "%s", s->name);
            folder = pathid(number);
            have = true;
        }
        // Read even when the name was empty, so the annotation then goes with the file picked in
        // the dialog.
        if (left >= 3 && atom_gettype(rest + 2) == A_SYM)
            annotation = atom_getsym(rest + 2)->name;
    }
    if (!have) {
        filetype type = 0;
        // Drops what a failed lookup left in the buffer.
        name[0] = 0;
        if (open_dialog(name, &folder, &type, kSourceTypes, short(std::size(kSourceTypes))) != 0)
            return;
    }
    write_document(kind ? kind : "aaaa", name, folder, annotation);
}

void openqkvd_main(T *, symbol *, short ac, atom *av)
{
    char name[KIV_PATH_BUFSIZE] = {};
    pathid folder = 0;
    bool have = false;
    if (ac > 0 && atom_gettype(av) == A_SYM && atom_getsym(av)->name[0]) {
        std::snprintf(name, sizeof name, "%s", atom_getsym(av)->name);
        filetype type = 0;
        have = locatefile_extended(name, &folder, &type, &kDeviceType, 1) == 0;
    }
    if (!have) {
        filetype type = 0;
        name[0] = 0;
        if (open_dialog(name, &folder, &type, &kDeviceType, 1) != 0)
            return;
    }
    // This function frees the handle, and only after the patcher is built, since the loader reads
    // straight from its memory.
    kiv_handle h = nullptr;
    if (loader_loadqkvd_tohandle(name, folder, &h) != 0 || !h)
        return;
    long length = sysmem_handlesize(h);
    if (object *p = lowload_jpatcher_fromqkvd_data("testdevice", *h, length, nullptr))
        typedmess(p, sym("vis"), 0, nullptr);
    sysmem_freehandle(h);
}

} // namespace

namespace kiv::app {

// kind must point to four readable bytes; no zero byte is needed. With the annotation "hi" and 100
// patcher bytes the chunks take 12, 11 and 108 bytes, 131 in all. Sizes are cut to 32 bits here,
// so the caller checks the limit first, as write_document does.
std::string qkvd_build(const char kind[4], const std::string &annotation,
                       const std::string &patcher)
{
    std::string out;
    put_chunk_header(out, "ampf", 4);
    out.append(kind, 4);
    if (!annotation.empty()) {
        put_chunk_header(out, "anno", uint32_t(annotation.size() + 1));
        out += annotation;
        out.push_back('\0');
    }
    put_chunk_header(out, "ptch", uint32_t(patcher.size()));
    out += patcher;
    return out;
}

// "a.b.kivpat" gives "a.b.qkvd", and "song" gives "song.qkvd".
std::string qkvd_name(const std::string &source)
{
    auto dot = source.rfind('.');
    return (dot == std::string::npos ? source : source.substr(0, dot)) + ".qkvd";
}

} // namespace kiv::app

extern "C" {

// The null result says nothing about success: makeqkvd_main reports its errors itself.
void *kiv_makeqkvd(T *x, symbol *s, long ac, atom *av)
{
    // The open dialog may be needed: it runs on the main thread.
    defer(x, kiv::as_method(makeqkvd_main), s, short(ac), av);
    return nullptr;
}

void *kiv_openqkvd(T *x, symbol *s, long ac, atom *av)
{
    // Deferred because openqkvd_main may open the dialog as well, and it builds and shows a
    // patcher.
    defer(x, kiv::as_method(openqkvd_main), s, short(ac), av);
    return nullptr;
}

} // extern "C"
