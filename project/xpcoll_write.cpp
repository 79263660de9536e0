// Writing a collective: the header, the entries' bytes back to back, then
// the directory. Every write is checked and the first failure fails the
// whole build, so a full disk never leaves a damaged file reported as
// written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files/fileops.h"
#include "files/pathname.h"
#include "files/safename.h"
#include "kernel/kernel.h"
#include "project/xpcoll.h"
#include "project/xpcoll_internal.h"

namespace {

// Entry data must end where "of32" and "sz32" can still describe it.
constexpr uint64_t kMaxDataEnd = 0xffffffffULL;

// Tries for a free temporary name before giving up (each try is one
// lookup; a clash needs another process racing us with the same name).
constexpr int kTempNameTries = 100;

// Errors stick: after one failure every later write, seek or position call refuses at once. That
// is why some callers ignore single results and ask only at the end.
bool failed(_xpcoll *x)
{
    return !x || !x->file || x->writeerror;
}

long fail(_xpcoll *x)
{
    if (x)
        x->writeerror = -1;
    return -1;
}

// Nothing to write counts as success, which lets empty entries and zero padding through. A short
// write fails the build just like an error.
long put(_xpcoll *x, const void *bytes, int64_t n)
{
    if (failed(x))
        return -1;
    if (n == 0)
        return 0;
    int64_t count = n;
    if (sysfile_write(x->file, &count, bytes) != 0 || count != n)
        return fail(x);
    return 0;
}

long put32(_xpcoll *x, uint32_t v)
{
    unsigned char b[4];
    kiv_xpcoll::store32(b, v);
    return put(x, b, 4);
}

long position(_xpcoll *x, int64_t *pos)
{
    if (failed(x) || sysfile_getpos_64(x->file, pos) != 0)
        return fail(x);
    return 0;
}

long seek(_xpcoll *x, int64_t pos)
{
    if (failed(x) || sysfile_setpos_64(x->file, SYSFILE_FROMSTART, pos) != 0)
        return fail(x);
    return 0;
}

// A leading ".kiv-" and six characters drawn from 62; the - 1 keeps the array's closing NUL out of
// the draw. The name may already be taken: xpcoll_beginwrite checks that.
std::string temp_name()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device rd;
    std::string name = ".kiv-";
    for (int i = 0; i < 6; ++i)
        name += kChars[rd() % (sizeof(kChars) - 1)];
    return name;
}

// Reserves the entry's place: its data would start at the current end.
// 0 with *start, or -1 (refused, the build marked failed).
long reserve(_xpcoll *x, const char *name, uint64_t size, int64_t *start)
{
    // Nothing is written here. A refusal still marks the build failed, so a collective can't be
    // finished with an entry silently left out.
    if (failed(x) || !name)
        return fail(x);
    // The reader's own limit: a longer name would be written but then refused as damage on
    // opening.
    if (std::strlen(name) > XPCOLL_MAX_NAME) {
        error("%s: name too long for a collective", name);
        return fail(x);
    }
    if (position(x, start) != 0)
        return -1;
    // The end is what counts: a start of 0xfffffff0 takes 15 more bytes, while 16 would end at
    // 0x100000000 and is refused.
    if (uint64_t(*start) + size > kMaxDataEnd) {
        error("%s: collective would exceed 4 GB", name);
        return fail(x);
    }
    return 0;
}

// Called only after the data is in the file. The casts of start and size to 32 bits lose nothing
// because reserve() has already bounded their sum.
_xpcentry *append(_xpcoll *x, const char *name, int64_t start, uint64_t size, filetype type,
                  filetype restype, long resid, long flags, uint32_t moddate)
{
    _xpcentry *e = xpcentry_new();
    if (!e) {
        fail(x);
        return nullptr;
    }
    e->owner = x;
    xpcentry_setname(e, gensym(name));
    e->offset = uint32_t(start);
    e->size = uint32_t(size);
    e->type = type;
    e->restype = restype;
    e->resid = short(resid);
    // An entry with a resource type is hidden whatever flags the caller passed.
    e->flags = uint32_t(flags) | (restype ? XPCENTRY_FLAG_HIDDEN : 0);
    e->moddate = moddate;
    linklist_append(x->entries, e);
    return e;
}

// Single results are ignored on purpose, since the first failure sticks and the last line reports
// it. Optional values are left out when empty or 0, and the reader then keeps what a new entry
// starts with.
long write_values(_xpcoll *x, _xpcentry *e)
{
    using kiv_xpcoll::tag;
    xpcoll_writechunk32bit(x, tag("type"), e->type);
    if (e->name)
        xpcoll_writechunkstring(x, tag("fnam"), e->name->name);
    xpcoll_writechunk32bit(x, tag("sz32"), e->size);
    xpcoll_writechunk32bit(x, tag("of32"), e->offset);
    xpcoll_writechunk32bit(x, tag("vers"), e->version);
    if (e->type == XPCENTRY_TYPE_RSRC) {
        xpcoll_writechunk32bit(x, tag("rsrc"), e->restype);
        // Widened through int32_t to keep the sign: -1 is stored as 0xffffffff, which the reader
        // cuts back to -1.
        xpcoll_writechunk32bit(x, tag("rsid"), uint32_t(int32_t(e->resid)));
        if (e->resname)
            xpcoll_writechunkstring(x, tag("rnam"), e->resname->name);
    }
    if (e->author)
        xpcoll_writechunkstring(x, tag("auth"), e->author->name);
    if (e->creator)
        xpcoll_writechunk32bit(x, tag("crea"), e->creator);
    if (e->creatorversion)
        xpcoll_writechunk32bit(x, tag("cvrs"), e->creatorversion);
    if (e->compression)
        xpcoll_writechunk32bit(x, tag("comp"), e->compression);
    xpcoll_writechunk32bit(x, tag("flag"), e->flags);
    xpcoll_writechunk32bit(x, tag("mdat"), e->moddate);
    return failed(x) ? -1 : 0;
}

// Syncs the finished temporary file and renames it over the target,
// keeping the permission bits of a file it replaces.
long replace_target(_xpcoll *x)
{
    char folder[KIV_PATH_BUFSIZE];
    char from[KIV_PATH_BUFSIZE];
    char to[KIV_PATH_BUFSIZE];
    // All three paths are worked out first, so a failure here leaves the temporary file open and
    // the target untouched.
    if (path_toabsolutesystempath(x->folder, nullptr, folder) != 0 ||
        path_toabsolutesystempath(x->folder, x->tempname->name, from) != 0 ||
        path_toabsolutesystempath(x->folder, x->target->name, to) != 0)
        return -1;
    struct stat st;
    // Done through the descriptor, so it has to come before the file is closed. With no regular
    // file to replace, the new file keeps the mode it was created with.
    if (::stat(to, &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(x->file->refnum, st.st_mode & 07777);
    // The bytes must be on disk before the rename; otherwise a crash could leave the target's name
    // on a file with missing data.
    if (::fsync(x->file->refnum) != 0)
        return -1;
    if (xpcoll_closefile(x) != 0)
        return -1;
    // Both names are in the same folder, so this is one atomic step: others see either the old
    // file or the complete new one.
    if (::rename(from, to) != 0)
        return -1;
    x->tempname = nullptr; // it is the target now: nothing to clean up
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir); // the rename is done; a failed folder sync cannot undo it
        ::close(dir);
    }
    return 0;
}

} // namespace

extern "C" {

// Builds under a temporary name in the target's own folder; the target is not touched until
// xpcoll_endwrite renames over it. On failure the temporary file is closed and deleted and *out
// stays null.
long xpcoll_beginwrite(const char *name, pathid path, _xpcoll **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!kiv_safe_component(name)) {
        error("%s: can't create file error %d", name ? name : "", EINVAL);
        return -1;
    }
    std::string temp;
    for (int i = 0; i < kTempNameTries && temp.empty(); ++i) {
        std::string candidate = temp_name();
        if (!path_exists(path, candidate.c_str()))
            temp = candidate;
    }
    sysfile *f = nullptr;
    const long err =
        temp.empty() ? -1 : path_createsysfile(temp.c_str(), path, XPCOLL_TYPE_FILE, &f);
    // When every try hit an existing name, temp is still empty and no file was created.
    if (err != 0 || !f) {
        error("%s: can't create file error %ld", name, err ? err : -1L);
        return -1;
    }
    _xpcoll *x = nullptr;
    if (xpcoll_beginwritetofilehandle(name, path, f, &x) != 0) {
        sysfile_close(f);
        path_deletefile(temp.c_str(), path);
        error("%s: can't create file error %d", name, -1);
        return -1;
    }
    // Set only here: a non-null tempname is what makes xpcoll_endwrite rename, or delete the file
    // on failure. A collective begun on a caller's handle has none.
    x->target = gensym(name);
    x->tempname = gensym(temp.c_str());
    *out = x;
    return 0;
}

// Empties the file first: whatever the handle held is lost. On failure the handle stays the
// caller's, still open.
long xpcoll_beginwritetofilehandle(const char *name, pathid path, sysfile *file, _xpcoll **out)
{
    if (!file || !out)
        return -1;
    *out = nullptr;
    if (sysfile_seteof_64(file, 0) != 0 || sysfile_setpos_64(file, SYSFILE_FROMSTART, 0) != 0)
        return -1;
    _xpcoll *x = xpcoll_new(name, path, file, 0);
    if (!x)
        return -1;
    x->sourcetype = XPCOLL_TYPE_FILE;
    // A placeholder with directory offset 0 that holds the first 16 bytes, so entry data starts at
    // offset 16. xpcoll_writedirectory fills in the real offset.
    if (xpcoll_writeheader(x, 0) != 0) {
        x->file = nullptr; // still the caller's
        object_free(x);
        return -1;
    }
    *out = x;
    return 0;
}

// Reserve, write, then append: the entry joins the list only once its bytes are in the file. An
// empty handle gives an entry of size 0. A null answer means no entry was added.
_xpcentry *xpcoll_addhandle(_xpcoll *x, kiv_handle h, const char *name, filetype type,
                            filetype restype, long resid, long flags, uint32_t moddate)
{
    if (!h) {
        fail(x);
        return nullptr;
    }
    const long size = sysmem_handlesize(h);
    int64_t start = 0;
    if (size < 0 || reserve(x, name, uint64_t(size), &start) != 0)
        return nullptr;
    if (put(x, *h, size) != 0)
        return nullptr;
    return append(x, name, start, uint64_t(size), type, restype, resid, flags, moddate);
}

// Copies from the source's current position to its end, not from its start, so position the source
// first.
_xpcentry *xpcoll_addfilehandle(_xpcoll *x, const char *name, sysfile *src, filetype type,
                                uint32_t moddate, long flags)
{
    int64_t from = 0;
    int64_t end = 0;
    if (!src || sysfile_getpos_64(src, &from) != 0 || sysfile_geteof_64(src, &end) != 0 ||
        end < from) {
        fail(x);
        return nullptr;
    }
    const uint64_t size = uint64_t(end - from);
    int64_t start = 0;
    if (reserve(x, name, size, &start) != 0)
        return nullptr;
    int64_t after = 0;
    // The copy's own answer isn't enough: the output must also have moved by exactly size bytes,
    // or the next entry's offset would be wrong.
    if (size > 0 && (sysfile_spoolcopy_64(src, x->file, int64_t(size)) != 0 ||
                     position(x, &after) != 0 || after != start + int64_t(size))) {
        fail(x);
        return nullptr;
    }
    return append(x, name, start, size, type, 0, 0, flags, moddate);
}

// The result of writing the directory needs no test, because a failure there sets writeerror. A
// build with a temporary file is then moved over its target; one on a caller's handle is only
// synced, if it has a descriptor.
long xpcoll_endwrite(_xpcoll *x)
{
    if (!x)
        return -1;
    xpcoll_writedirectory(x);
    long result = x->writeerror ? -1 : 0;
    if (result == 0 && x->tempname)
        result = replace_target(x);
    else if (result == 0 && x->file && x->file->refnum >= 0 && ::fsync(x->file->refnum) != 0)
        result = -1;
    xpcoll_closefile(x);
    if (result != 0) {
        x->writeerror = -1;
        error("%s: error writing collective", x->target ? x->target->name : x->name->name);
        // Still set only when the rename did not happen, so this deletes the unfinished file and
        // leaves any earlier target as it was.
        if (x->tempname) {
            path_deletefile(x->tempname->name, x->folder);
            x->tempname = nullptr;
        }
    }
    return result;
}

long xpcoll_writechunkheader(_xpcoll *x, uint32_t tag, uint32_t size)
{
    unsigned char b[8];
    kiv_xpcoll::store32(b, tag);
    kiv_xpcoll::store32(b + 4, size);
    return put(x, b, 8);
}

// The size isn't known until the body has run, so the header is written with 0 and then again.
// Start 100 and a body of 24 bytes end at 132, giving size 32. Each call keeps its own start, so a
// body may write chunks of its own.
long xpcoll_writechunk(_xpcoll *x, uint32_t tag, xpcoll_chunkbody body, void *arg)
{
    int64_t start = 0;
    int64_t end = 0;
    if (position(x, &start) != 0 || xpcoll_writechunkheader(x, tag, 0) != 0)
        return -1;
    if (body && body(x, arg) != 0)
        return fail(x);
    if (position(x, &end) != 0)
        return -1;
    if (uint64_t(end - start) > 0xffffffffULL)
        return fail(x);
    if (seek(x, start) != 0 || xpcoll_writechunkheader(x, tag, uint32_t(end - start)) != 0)
        return -1;
    // Back to the end, or the next chunk would overwrite this one's body.
    return seek(x, end);
}

long xpcoll_writechunk32bit(_xpcoll *x, uint32_t tag, uint32_t value)
{
    if (xpcoll_writechunkheader(x, tag, 12) != 0)
        return -1;
    return put32(x, value);
}

// The 9 is the 8-byte header and the NUL; padding fills the data to a multiple of 4. "abc" needs
// none and gives size 12; "abcd" needs 3 and gives 16. Null text is written as an empty string.
long xpcoll_writechunkstring(_xpcoll *x, uint32_t tag, const char *text)
{
    const size_t length = text ? std::strlen(text) : 0;
    const size_t padding = (length + 1) % 4 ? 4 - (length + 1) % 4 : 0;
    static const char kZeros[4] = {0, 0, 0, 0};
    if (xpcoll_writechunkheader(x, tag, uint32_t(length + padding + 9)) != 0 ||
        put(x, text ? text : "", int64_t(length)) != 0 || put(x, kZeros, 1) != 0)
        return -1;
    return put(x, kZeros, int64_t(padding));
}

// Always 16 bytes, header included, with the high half of the offset first; that fixed length lets
// it be rewritten in place without disturbing the entries.
long xpcoll_writeheader(_xpcoll *x, uint64_t directory)
{
    if (xpcoll_writechunkheader(x, kiv_xpcoll::tag("kv@c"), 16) != 0 ||
        put32(x, uint32_t(directory >> 32)) != 0)
        return -1;
    return put32(x, uint32_t(directory));
}

// The current end becomes the directory's offset. It goes into the header at the start of the
// file, then writing returns to that end for the "dlst" chunk, so no entry data may be added
// afterwards.
long xpcoll_writedirectory(_xpcoll *x)
{
    int64_t end = 0;
    if (position(x, &end) != 0 || seek(x, 0) != 0 || xpcoll_writeheader(x, uint64_t(end)) != 0 ||
        seek(x, end) != 0)
        return -1;
    return xpcoll_writechunk(x, kiv_xpcoll::tag("dlst"), xpcoll_writedirchunk, nullptr);
}

// Body of the "dlst" chunk: one "dire" chunk for each entry, in list order. Without entries it
// writes nothing and the directory is a bare 8-byte header.
long xpcoll_writedirchunk(_xpcoll *x, void *)
{
    const atom_long n = linklist_getsize(x->entries);
    for (atom_long i = 0; i < n; ++i)
        if (xpcoll_writeentry(x, linklist_getindex(x->entries, i)) != 0)
            return -1;
    return 0;
}

long xpcoll_writeentry(_xpcoll *x, void *entry)
{
    return xpcoll_writechunk(x, kiv_xpcoll::tag("dire"), xpcoll_writedirentry, entry);
}

// Body of one "dire" chunk. A null entry fails the whole build rather than leaving an empty chunk
// behind.
long xpcoll_writedirentry(_xpcoll *x, void *entry)
{
    return entry ? write_values(x, static_cast<_xpcentry *>(entry)) : fail(x);
}

} // extern "C"
