// Reading a collective's directory into entries. Every size in the file is
// checked against its parent chunk (and, at the top, against the file) in
// 64-bit arithmetic before anything is read or allocated, so a damaged or
// hostile file fails with a reason and never makes us touch memory outside
// the chunk it claims to be.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/charset.h"
#include "files/filetype.h"
#include "kernel/kernel.h"
#include "project/xpcoll.h"
#include "project/xpcoll_internal.h"

namespace {

using kiv_xpcoll::load32;
using kiv_xpcoll::tag;

// Chunk header: a four-byte tag and a four-byte size. The size counts these 8 bytes too, so a
// value chunk of size 12 carries 4 data bytes and an empty chunk has size 8.
constexpr uint32_t kHeaderChunk = 8;

// Keeps only the first reason: the deepest check fails first and names the real cause, and the
// general reasons its callers add afterwards change nothing. Answers -1 so that a caller can
// return it directly.
long damaged(_xpcoll *x, const char *reason)
{
    if (x && !x->damage)
        x->damage = reason;
    return -1;
}

const char *coll_name(_xpcoll *x)
{
    return x && x->name ? x->name->name : "";
}

// A read that ends exactly at the end of the file may report EOF although every byte arrived, so
// EOF passes when the count is full. A short count fails whatever the error says.
bool read_exact(sysfile *f, void *dst, int64_t n)
{
    int64_t count = n;
    const long err = sysfile_read(f, &count, dst);
    return count == n && (err == 0 || err == SYSFILE_ERR_EOF);
}

// Data bytes not yet consumed; readpos counts from the start of the data, not of the header. Size
// 20 with readpos 4 leaves 20 - 8 - 4 = 8. The arithmetic is unsigned, so the size must be known
// to be at least 8 and readpos must never pass the data's end, or the result wraps to a huge
// count.
uint32_t left(const xpcchunk *c)
{
    return c->size - kHeaderChunk - c->readpos;
}

// The string at the read position, or the reason it cannot be read.
const char *read_string(xpcchunk *c, char *out)
{
    // The caller finds an empty string, not old bytes, after any failure.
    out[0] = '\0';
    if (!c || !c->data || left(c) == 0)
        return "string without NUL";
    const unsigned char *start = c->data + c->readpos;
    const auto *nul = static_cast<const unsigned char *>(std::memchr(start, 0, left(c)));
    if (!nul)
        return "string without NUL";
    const size_t length = size_t(nul - start);
    // The length leaves out the NUL; callers give buffers of XPCOLL_MAX_NAME + 1 bytes, so the
    // longest accepted name still fits with its NUL.
    if (length > XPCOLL_MAX_NAME)
        return "name of 512 bytes or more";
    std::memcpy(out, start, length + 1);
    // Strings are padded to a multiple of 4 counted from the data's start;
    // padding missing at the chunk's end is forgiven, never read.
    const uint32_t next = (c->readpos + uint32_t(length) + 1 + 3) & ~3u;
    // Clamping keeps readpos inside the chunk, which left() relies on. Five characters at readpos
    // 0 give next = 8; in a chunk of size 14 the data ends at 6, so readpos becomes 6.
    const uint32_t end = c->size - kHeaderChunk;
    c->readpos = next < end ? next : end;
    bool high = false;
    for (size_t i = 0; i < length && !high; ++i)
        high = static_cast<unsigned char>(out[i]) >= 0x80;
    // Plain ASCII needs no conversion; only a name with a byte of 0x80 or above is passed on. An
    // answer of 1 comes with a new buffer, which has to be freed on both paths below.
    char *composed = nullptr;
    if (high && kivstring_conform(out, long(length), &composed, nullptr) == 1 && composed) {
        const size_t n = std::strlen(composed);
        // Conversion can change the byte length, so the limit is checked again before copying back
        // into the caller's buffer.
        if (n > XPCOLL_MAX_NAME) {
            sysmem_freeptr(composed);
            out[0] = '\0';
            return "name of 512 bytes or more";
        }
        std::memcpy(out, composed, n + 1);
        sysmem_freeptr(composed);
    }
    return nullptr;
}

void debug(const char *fmt, ...) KIV_FORMAT_PRINTF(1, 2);

// Silent unless debugging is switched on. A line longer than the buffer is cut, not overrun.
void debug(const char *fmt, ...)
{
    if (!xpcoll_getdebug())
        return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    cpost("%s\n", line);
}

void debug_date(uint32_t date)
{
    if (!date) {
        debug("  file mod date is zero");
        return;
    }
    datetime d{};
    systime_secondstodate(date, &d);
    debug("  file mod date: %d/%d/%d, %d:%d:%d", d.month, d.day, d.year, d.hour, d.minute,
          d.second);
}

// Fills the entry from one "dire" chunk. 0, or -1 with x->damage set.
long read_entry(_xpcoll *x, xpcchunk *dire, _xpcentry *e)
{
    char text[XPCOLL_MAX_NAME + 1];
    xpcchunk sub;
    // Sub-chunks may come in any order, and a repeated tag overwrites the earlier value. The first
    // switch decodes the data into text or v, the second stores it, so a value that can't be read
    // stops the entry before its field is touched.
    while (xpcoll_getchunk(x, dire, &sub) == 0) {
        uint32_t v = 0;
        const char *bad = nullptr;
        switch (sub.tag) {
        case tag("fnam"):
        case tag("rnam"):
        case tag("auth"):
            bad = read_string(&sub, text);
            break;
        case tag("type"):
        case tag("sz32"):
        case tag("of32"):
        case tag("vers"):
        case tag("rsrc"):
        case tag("rsid"):
        case tag("crea"):
        case tag("cvrs"):
        case tag("comp"):
        case tag("flag"):
        case tag("mdat"):
        case tag("cksm"):
            if (xpcoll_getchunk32bit(&sub, &v) != 0)
                bad = "value chunk of fewer than 4 data bytes";
            break;
        default:
            continue; // a tag of a later writer: skipped
        }
        if (bad)
            return damaged(x, bad);
        switch (sub.tag) {
        case tag("type"):
            // One of the two type codes is folded into the other here, so code that uses the
            // entries has a single code to test for.
            e->type = v == XPCENTRY_TYPE_XCFM ? XPCENTRY_TYPE_KVXF : v;
            debug("  filetype: %s", xpcoll_debugtypestring(e->type));
            break;
        case tag("fnam"):
            xpcentry_setname(e, gensym(text));
            debug("  filename: %s", text);
            break;
        case tag("sz32"):
            e->size = v;
            debug("  size: %ld", long(v));
            break;
        case tag("of32"):
            e->offset = v;
            debug("  offset: %ld", long(v));
            break;
        case tag("vers"):
            e->version = v;
            if (v)
                debug("  version: %ld", long(v));
            break;
        case tag("rsrc"):
            e->restype = v;
            debug("  resource type: %s", xpcoll_debugtypestring(v));
            break;
        case tag("rsid"):
            // The writer sign-extends the id to 32 bits; cutting it back to a short restores
            // negative ids: 0xffffffff becomes -1.
            e->resid = short(v);
            debug("  resource id: %d", int(e->resid));
            break;
        case tag("rnam"):
            e->resname = gensym(text);
            debug("  resource name: %s", text);
            break;
        case tag("auth"):
            e->author = gensym(text);
            debug("  author info: %s", text);
            break;
        case tag("crea"):
            e->creator = v;
            debug("  creator type: %s", xpcoll_debugtypestring(v));
            break;
        case tag("cvrs"):
            e->creatorversion = v;
            debug("  creator version: %d", int(v));
            break;
        case tag("comp"):
            e->compression = v;
            debug("  compression data: %lx", (unsigned long)v);
            break;
        case tag("flag"):
            e->flags = v;
            if (v)
                debug("  item flags: %lx", (unsigned long)v);
            break;
        case tag("mdat"):
            e->moddate = v;
            debug_date(v);
            break;
        case tag("cksm"):
            e->checksum = v;
            debug("  checksum: %ld", long(v));
            break;
        default:
            break;
        }
    }
    // The loop ends with the same -1 for a finished chunk and for a broken one; only x->damage
    // tells them apart.
    return x->damage ? -1 : 0;
}

// For entries that are not yet in the collective's list; once appended there they must not be
// passed here.
void free_entries(std::vector<_xpcentry *> &entries)
{
    for (_xpcentry *e : entries)
        object_free(e);
    entries.clear();
}

} // namespace

extern "C" {

// With a parent, the next sub-chunk is a view into the parent's buffer: nothing is allocated, and
// it is valid only as long as the parent's data. Without one, the chunk at the file position is
// read whole into new memory, which the caller gives back through xpcoll_freechunk. -1 means
// either the end or damage; damage also sets x->damage.
long xpcoll_getchunk(_xpcoll *x, xpcchunk *parent, xpcchunk *out)
{
    if (!out)
        return -1;
    // Zeroed before any check, so that freeing the chunk after a failed call does nothing.
    std::memset(out, 0, sizeof *out);
    if (parent) {
        if (!parent->data && parent->size > kHeaderChunk)
            return -1;
        // Fewer than 8 bytes left hold no chunk: they end the parent.
        const uint32_t room = left(parent);
        if (room < kHeaderChunk)
            return -1;
        const unsigned char *at = parent->data + parent->readpos;
        const uint32_t size = load32(at + 4);
        // Besides being malformed, a size of 0 would leave readpos where it is, and the callers'
        // loops would never end.
        if (size < kHeaderChunk)
            return damaged(x, "chunk size below 8");
        if (size > room)
            return damaged(x, "sub-chunk runs past its parent");
        out->parent = parent;
        out->tag = load32(at);
        out->size = size;
        out->data = const_cast<unsigned char *>(at) + kHeaderChunk;
        out->filepos = -1;
        // Steps over the whole sub-chunk at once, so the next call finds its sibling whether or
        // not the caller read this one's data.
        parent->readpos += size;
        return 0;
    }
    if (!x || !x->file)
        return -1;
    int64_t pos = 0;
    int64_t eof = 0;
    if (sysfile_getpos_64(x->file, &pos) != 0 || sysfile_geteof_64(x->file, &eof) != 0)
        return damaged(x, "unreadable file");
    // Standing exactly at the end of the file is not damage in itself; a caller that needed a
    // chunk here records its own reason.
    if (pos >= eof)
        return -1;
    unsigned char head[kHeaderChunk];
    if (eof - pos < int64_t(kHeaderChunk))
        return damaged(x, "chunk header past the end of the file");
    if (!read_exact(x->file, head, kHeaderChunk))
        return damaged(x, "unreadable file");
    const uint32_t size = load32(head + 4);
    if (size < kHeaderChunk)
        return damaged(x, "chunk size below 8");
    const int64_t datapos = pos + int64_t(kHeaderChunk);
    // Checked before allocating: a size of 0xffffffff in a file of a few bytes fails here and
    // never asks for 4 GB.
    if (int64_t(size - kHeaderChunk) > eof - datapos)
        return damaged(x, "chunk runs past the end of the file");
    out->tag = load32(head);
    out->size = size;
    out->filepos = datapos;
    const int64_t n = int64_t(size - kHeaderChunk);
    if (n > 0) {
        out->data = static_cast<unsigned char *>(sysmem_newptr(long(n)));
        if (!out->data)
            return damaged(x, "not enough memory");
        if (!read_exact(x->file, out->data, n)) {
            xpcoll_freechunk(out);
            return damaged(x, "unreadable file");
        }
    }
    return 0;
}

// Only a chunk without a parent owns its data; for a sub-chunk the pointer is merely dropped.
// Sub-chunks must not be used after their top-level chunk is freed.
void xpcoll_freechunk(xpcchunk *c)
{
    if (!c)
        return;
    if (!c->parent && c->data)
        sysmem_freeptr(c->data);
    c->data = nullptr;
}

// The size test comes before left(), whose subtraction would wrap for a chunk smaller than its
// header. On failure neither readpos nor *out changes.
long xpcoll_getchunk32bit(xpcchunk *c, uint32_t *out)
{
    if (!c || !out || c->size < kHeaderChunk || left(c) < 4 || !c->data)
        return -1;
    *out = load32(c->data + c->readpos);
    c->readpos += 4;
    return 0;
}

// High half first: the words 1 and 0 give 4294967296. All 8 bytes are required up front, so a
// chunk with only 4 left is refused without consuming them.
long xpcoll_getchunk64bit(xpcchunk *c, uint64_t *out)
{
    uint32_t hi = 0;
    uint32_t lo = 0;
    if (!c || !out || c->size < kHeaderChunk || left(c) < 8)
        return -1;
    xpcoll_getchunk32bit(c, &hi);
    xpcoll_getchunk32bit(c, &lo);
    *out = uint64_t(hi) << 32 | lo;
    return 0;
}

// Without a chunk the value comes from the file's current position, which moves on by 4.
long xpcoll_get32bit(_xpcoll *x, xpcchunk *c, uint32_t *out)
{
    if (c)
        return xpcoll_getchunk32bit(c, out);
    unsigned char b[4];
    if (!x || !x->file || !out || !read_exact(x->file, b, 4))
        return -1;
    *out = load32(b);
    return 0;
}

long xpcoll_getchunkstring(xpcchunk *c, char *out)
{
    if (!out)
        return -1;
    return read_string(c, out) ? -1 : 0;
}

// The text sits in one static buffer that the next call overwrites, so use or copy it before
// asking for another type.
const char *xpcoll_debugtypestring(filetype type)
{
    static char text[16];
    if (!type)
        return std::strcpy(text, "<zero>");
    fileformat_typetostring(type, text);
    return text;
}

// Hands over the directory offset as stored; xpcoll_loaddirectory compares it with the file's
// length before seeking.
long xpcoll_readheader(_xpcoll *x, uint64_t *offset)
{
    if (!x || !x->file || !offset)
        return -1;
    xpcchunk header;
    if (xpcoll_getchunk(x, nullptr, &header) != 0) {
        damaged(x, "no header");
        return -1;
    }
    const long err = xpcoll_getchunk64bit(&header, offset);
    xpcoll_freechunk(&header);
    return err ? damaged(x, "header of fewer than 8 data bytes") : 0;
}

// All or nothing: entries collect in a local vector and reach x->entries only after the whole
// directory has passed, so a failed load adds nothing to the collective.
long xpcoll_loaddirectory(_xpcoll *x)
{
    if (!x || !x->file || !x->entries)
        return -1;
    const filetype t = x->sourcetype;
    if (t && t != XPCOLL_TYPE_FILE && t != XPCOLL_TYPE_KIVC && t != XPCOLL_TYPE_FROZEN) {
        // Old collectives kept their directory in a resource fork, which
        // Linux files do not have.
        error("%s: not a collective", coll_name(x));
        return -1;
    }
    // A reason left from an earlier attempt would make the first entry look damaged, and would
    // hide the new reason.
    x->damage = nullptr;
    const unsigned long id = (unsigned long)(uintptr_t)x;
    uint64_t offset = 0;
    long err = 0;
    if (sysfile_setpos_64(x->file, SYSFILE_FROMSTART, 0) != 0) {
        debug("xpcoll %lx (%s) error %d seeking to zero", id, coll_name(x), -1);
        err = -1;
    } else if (xpcoll_readheader(x, &offset) != 0) {
        debug("xpcoll %lx (%s) error %d getting header", id, coll_name(x), -1);
        err = -1;
    }
    int64_t eof = 0;
    // Compared unsigned, so an offset of 2^63 or more is refused as well and the cast to int64_t
    // below can't turn negative.
    if (!err && (sysfile_geteof_64(x->file, &eof) != 0 || offset >= uint64_t(eof))) {
        damaged(x, "directory offset past the end");
        err = -1;
    }
    if (!err) {
        debug("xpcoll %lx (%s) reading directory: starts at offset %ld", id, coll_name(x),
              long(offset));
        if (sysfile_setpos_64(x->file, SYSFILE_FROMSTART, int64_t(offset)) != 0) {
            debug("xpcoll %lx (%s) error %d seeking to %ld", id, coll_name(x), -1, long(offset));
            err = -1;
        }
    }
    xpcchunk dir;
    // The shared xpcoll_freechunk below also runs when an earlier error skipped reading the
    // directory, so dir must already be empty.
    std::memset(&dir, 0, sizeof dir);
    if (!err && xpcoll_getchunk(x, nullptr, &dir) != 0) {
        debug("xpcoll %lx (%s) error %d getting directory chunk", id, coll_name(x), -1);
        damaged(x, "no directory chunk");
        err = -1;
    }
    if (!err && dir.tag != tag("dlst")) {
        debug("the first chunk is %s, not dlst, bailing", xpcoll_debugtypestring(dir.tag));
        xpcoll_freechunk(&dir);
        return -1;
    }
    std::vector<_xpcentry *> entries;
    xpcchunk sub;
    while (!err && xpcoll_getchunk(x, &dir, &sub) == 0) {
        debug("--- chunk type %s:", xpcoll_debugtypestring(sub.tag));
        if (sub.tag != tag("dire"))
            continue;
        _xpcentry *e = xpcentry_new();
        if (!e) {
            damaged(x, "not enough memory");
            break;
        }
        // Collected before it is filled, so that an entry failing halfway is freed with the
        // others.
        entries.push_back(e);
        e->owner = x;
        if (read_entry(x, &sub, e) != 0)
            break;
        // Added in 64 bits: offset 0xfffffff0 with size 0x20 gives 0x100000010 and is refused,
        // where a 32-bit sum would wrap to 0x10 and pass.
        if (uint64_t(e->offset) + uint64_t(e->size) > uint64_t(eof)) {
            damaged(x, "entry data past the end of the file");
            break;
        }
        debug("-------");
    }
    xpcoll_freechunk(&dir);
    // The loop above leaves err at 0 when it stops on damage, so both have to be tested.
    if (err || x->damage) {
        free_entries(entries);
        if (x->damage)
            error("%s: damaged collective (%s)", coll_name(x), x->damage);
        return -1;
    }
    for (_xpcentry *e : entries)
        linklist_append(x->entries, e);
    debug("---- end of directory for %lx (%s)", id, coll_name(x));
    return 0;
}

} // extern "C"
