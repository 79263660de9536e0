// Open file handles: files, windows of files and memory read like files;
// whole reads, text reads and writes, the copy loop, and tool files.
#include "files/sysfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "data/charset.h"
#include "files/fileops.h"
#include "files/sysfile_internal.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/symbol.h"

namespace {

// Copies, converted text reads and text writes move data in chunks of
// this size.
constexpr int64_t kChunk = 4096;

// Linux moves at most this much in one read or write (MAX_RW_COUNT).
constexpr int64_t kLinuxMaxCall = 0x7ffff000;
// Larger requests are not refused: read_descriptor and write_descriptor split them into calls of
// at most this size.
constexpr int64_t kMaxCall = std::min<int64_t>(SYSFILE_MAX_CALL_BYTES, kLinuxMaxCall);

// A plain block behind a memory handle: the block, then the size it was
// given, so that the holder can stand in for a handle (*holder is the
// block) and still know how much may be used.
struct PointerHolder {
    // Must stay the first member: memory_data takes the holder's address for a handle and reads
    // the block pointer from its start.
    char *block;
    int64_t capacity;
};

// This test decides which fields count. With memory set, the window and the mark are in start,
// length and position; without it, the descriptor in refnum carries the mark.
bool is_memory(const sysfile *f)
{
    return f->memory != nullptr;
}

bool is_subfile(const sysfile *f)
{
    return !is_memory(f) && (f->flags & SYSFILE_SUBFILE);
}

// How many bytes the memory behind a handle holds.
int64_t memory_capacity(const sysfile *f)
{
    // Here f->memory is really a PointerHolder and not a handle from sysmem, so its size has to
    // come from the holder and not from sysmem_handlesize.
    if (f->flags & SYSFILE_POINTER)
        return reinterpret_cast<const PointerHolder *>(f->memory)->capacity;
    return sysmem_handlesize(f->memory);
}

char *memory_data(const sysfile *f)
{
    return *f->memory;
}

// A handle on a file that can be read and positioned.
bool has_descriptor(const sysfile *f)
{
    return f && !is_memory(f) && !(f->flags & SYSFILE_NOTHING_TO_CLOSE) && f->refnum >= 0;
}

int64_t file_position(const sysfile *f)
{
    // The kernel keeps the mark of an open file, and f->position is not used for it. The result is
    // an absolute offset, or -1 when the descriptor cannot be positioned.
    return lseek(f->refnum, 0, SEEK_CUR);
}

// Reads up to *count bytes at the descriptor's position, in as many calls
// as needed. SYSFILE_ERR_EOF when fewer came, -1 on an error (the bytes
// read before it are counted).
long read_descriptor(int fd, int64_t *count, char *dst)
{
    const int64_t want = *count;
    int64_t got = 0;
    long err = 0;
    while (got < want) {
        // A call may return less than was asked. If 5000 bytes are wanted and 3000 come, the next
        // turn asks for 2000 and puts them at dst + 3000.
        const ssize_t n = read(fd, dst + got, size_t(std::min(want - got, kMaxCall)));
        if (n < 0) {
            // A signal came before any byte was moved, so the same call is simply made again.
            if (errno == EINTR)
                continue;
            err = -1;
            break;
        }
        // Zero bytes from read means the end of the file. A request for zero bytes never gets here
        // and returns 0, even at the end.
        if (n == 0) {
            err = SYSFILE_ERR_EOF;
            break;
        }
        got += n;
    }
    *count = got;
    return err;
}

long write_descriptor(int fd, int64_t *count, const char *src)
{
    // Works like read_descriptor: a partial write goes on with the rest, and after an error *count
    // still tells how many bytes went out.
    const int64_t want = *count;
    int64_t done = 0;
    long err = 0;
    while (done < want) {
        const ssize_t n = write(fd, src + done, size_t(std::min(want - done, kMaxCall)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = -1;
            break;
        }
        done += n;
    }
    *count = done;
    return err;
}

// The break a set of text flags asks for: the first of 1, 2, 4, 8; "\n"
// when none is set.
const char *chosen_break(long flags)
{
    if (flags & SYSFILE_TEXT_NATIVE_BREAKS)
        return "\n";
    if (flags & SYSFILE_TEXT_CR_BREAKS)
        return "\r";
    if (flags & SYSFILE_TEXT_CRLF_BREAKS)
        return "\r\n";
    return "\n";
}

// With none of these bits set, sysfile_readtextfile_low leaves the bytes as they are and does not
// fall back on the default of chosen_break.
constexpr long kBreakFlags = SYSFILE_TEXT_NATIVE_BREAKS | SYSFILE_TEXT_CR_BREAKS |
                             SYSFILE_TEXT_CRLF_BREAKS | SYSFILE_TEXT_LF_BREAKS;

// Turns every "\r\n", lone "\r" and lone "\n" into one break. Text may
// come in pieces: a "\n" that begins a piece after one that ended in "\r"
// belongs to that "\r".
class BreakConverter {
public:
    // Only a view of the break is kept, so its text must outlive the converter. The literals
    // returned by chosen_break do.
    explicit BreakConverter(const char *brk) : brk_(brk) {}

    // The text between breaks goes over in one piece: start-up reads its
    // interface and preference files through here, and a byte at a time
    // was most of the reading.
    void feed(const char *p, size_t n, std::string &out)
    {
        const char *const end = p + n;
        if (p == end)
            return;   // a "\r" that ended the last piece still waits for its "\n"
        // With "\n" as the break, the pieces "a\r" and "\nb" give "a\n" and then "b". Without this
        // skip the pair would become two breaks.
        if (after_cr_ && *p == '\n')
            ++p;
        after_cr_ = false;
        while (p < end) {
            const char *b = p;
            while (b < end && *b != '\r' && *b != '\n')
                ++b;
            out.append(p, size_t(b - p));
            if (b == end)
                break;
            out += brk_;
            p = b + 1;
            if (*b == '\r') {
                // When "\r" is the last byte of the piece, what follows is not known yet, so the
                // decision is left to the next call. Otherwise a following "\n" is swallowed right
                // here. "\n\r" remains two breaks.
                if (p == end)
                    after_cr_ = true;
                else if (*p == '\n')
                    ++p;
            }
        }
    }

private:
    std::string_view brk_;
    bool after_cr_ = false;
};

// Replaces the handle's contents by the text, plus a zero byte when asked.
long store_text(kiv_handle h, const std::string &text, bool terminate)
{
    // The zero byte is counted in the handle's size, so "abc" with a terminator gives a handle of
    // 4 bytes. Empty text without one gives size 0, and then *h is not touched.
    const long size = long(text.size()) + (terminate ? 1 : 0);
    if (sysmem_resizehandle(h, size) != 0)
        return -1;
    if (size > 0) {
        std::memcpy(*h, text.data(), text.size());
        if (terminate)
            (*h)[text.size()] = '\0';
    }
    return 0;
}

// Keeps a handle locked while text is read into it, then puts its lock
// state back.
class HandleLock {
public:
    // sysmem_lockhandle returns the earlier state, which the destructor puts back. A handle its
    // caller had already locked thus stays locked.
    explicit HandleLock(kiv_handle h) : h_(h), was_(sysmem_lockhandle(h, 1)) {}
    ~HandleLock() { sysmem_lockhandle(h_, was_); }
    // A copy would put the lock state back a second time, so copying is ruled out.
    HandleLock(const HandleLock &) = delete;
    HandleLock &operator=(const HandleLock &) = delete;

private:
    kiv_handle h_;
    long was_;
};

bool starts_with_utf8_mark(const std::string &text)
{
    // The casts matter where char is signed: the byte 0xEF would then be -17 and would not equal
    // 239.
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// --- tool files ---------------------------------------------------------------

std::atomic<kivclass *> s_toolfile_class{nullptr};

toolfile *toolfile_alloc()
{
    // The class is made on first use, so a tool file can be opened before anyone called
    // toolfile_initclass. If the class cannot be made, the result is null.
    if (!s_toolfile_class.load())
        toolfile_initclass();
    kivclass *c = s_toolfile_class.load();
    return c ? reinterpret_cast<toolfile *>(object_alloc(c)) : nullptr;
}

bool is_memory_toolfile(const toolfile *t)
{
    return t->nofile != 0;
}

// Writes what the buffer holds. 0, or the write's error.
long toolfile_write_buffer(toolfile *t)
{
    // In a writing tool file the bytes from buffer up to current are those not yet written.
    int64_t count = t->current - t->buffer;
    if (count == 0 || !t->file)
        return 0;
    const int64_t want = count;
    long err = sysfile_write(t->file, &count, t->buffer);
    // sysfile_write can return 0 and still take fewer bytes, as memory that cannot grow does, so
    // the count has to be compared too.
    if (!err && count != want)
        err = -1;
    if (err) {
        // The error is remembered for toolfile_error, and no later successful write clears it.
        // current stays where it was, as the buffer counts as empty only after a full write.
        t->writeerror = -1;
        return err;
    }
    t->current = t->buffer;
    return 0;
}

// Fills the buffer of a reading tool file. false at the end.
bool toolfile_fill(toolfile *t)
{
    // Memory is never refilled: its whole text already lies between current and readend, so
    // running out of it is the end. After a read error the file is not asked again until
    // toolfile_seek clears the flag.
    if (is_memory_toolfile(t) || t->readerror || !t->file) {
        t->atend = 1;
        return false;
    }
    int64_t count = TOOLFILE_BUFSIZE;
    const long err = sysfile_read(t->file, &count, t->buffer);
    // Reaching the end of the file also counts as an error here. For a file shorter than the
    // buffer the first fill delivers its bytes and sets readerror, and the fill after that sets
    // atend without another read.
    if (err)
        t->readerror = 1;
    t->current = t->buffer;
    t->readend = t->buffer + count;
    if (count == 0) {
        t->atend = 1;
        return false;
    }
    return true;
}

void toolfile_release_memory(toolfile *t)
{
    if (!t->memory)
        return;
    // The lock state goes back before the handle is freed or left to its owner. A borrowed handle
    // is therefore returned as it was lent.
    sysmem_lockhandle(t->memory, t->savedlock);
    if (t->ownsmemory)
        sysmem_freehandle(t->memory);
    // Clearing the pointer makes a second call do nothing.
    t->memory = nullptr;
    t->ownsmemory = 0;
}

// Makes the tool file read the first size bytes of the handle.
void toolfile_readmemory(toolfile *t, kiv_handle h, long size, bool owned)
{
    t->memory = h;
    // current and readend are plain pointers into the block, so the block must not move while the
    // tool file reads it. toolfile_release_memory undoes this lock.
    t->savedlock = short(sysmem_lockhandle(h, 1));
    t->ownsmemory = owned ? 1 : 0;
    t->nofile = 1;
    t->writing = 0;
    t->atend = 0;
    t->readerror = 0;
    const long available = sysmem_handlesize(h);
    t->current = *h;
    // The size is kept within the handle: for a handle of 40 bytes, 100 becomes 40 and -5 becomes
    // 0. A handle without a block gives null for both pointers, so the first read finds the end.
    t->readend = *h ? *h + std::clamp<long>(size, 0, available) : nullptr;
    t->bufend = t->readend;
}

} // namespace

namespace kiv::files {

// Takes over the descriptor in either case: it is closed here when no handle can be made, and by
// sysfile_close otherwise. The caller must not close it after this call.
sysfile *sysfile_fromfd(int fd)
{
    auto *f = static_cast<sysfile *>(sysmem_newptrclear(sizeof(sysfile)));
    if (!f) {
        close(fd);
        return nullptr;
    }
    f->refnum = fd;
    return f;
}

int sysfile_descriptor(const sysfile *f)
{
    return has_descriptor(f) ? f->refnum : -1;
}

} // namespace kiv::files

extern "C" {

// --- handles -------------------------------------------------------------------

long sysfile_close(sysfile *f)
{
    if (!f)
        return -1;
    long err = 0;
    if (is_memory(f)) {
        const bool growable = f->flags & SYSFILE_GROWABLE;
        // SYSFILE_FREE_ANYWAY overrides SYSFILE_CALLERS_MEMORY, so a caller can hand its memory
        // over and have it freed here.
        const bool callers = (f->flags & SYSFILE_CALLERS_MEMORY) && !(f->flags & SYSFILE_FREE_ANYWAY);
        if (f->flags & SYSFILE_POINTER) {
            auto *holder = reinterpret_cast<PointerHolder *>(f->memory);
            // The block may belong to the caller, but the holder was made by sysfile_openptrsize
            // and is freed in each case.
            if (!(f->flags & SYSFILE_LEAVE_MEMORY) && !callers)
                sysmem_freeptr(holder->block);
            sysmem_freeptr(holder);
        } else if (!(f->flags & SYSFILE_LEAVE_MEMORY)) {
            // Growing doubles the room, so the handle may be larger than its contents. It is cut
            // to what was written: 13 bytes in a handle of 26 leave one of 13.
            if (growable)
                sysmem_resizehandle(f->memory, long(f->start + f->length));
            if (!callers)
                sysmem_freehandle(f->memory);
        }
    } else if (!(f->flags & SYSFILE_NOTHING_TO_CLOSE) && f->refnum >= 0) {
        // Called once, whatever it returns. Linux gives the descriptor up even when close reports
        // an error, and a second call could hit a descriptor another thread has just opened.
        err = close(f->refnum) == 0 ? 0 : -1;
    }
    // Read before f is freed. The object hears "fclose" last, when the handle no longer exists, so
    // its method must not use the handle.
    object *attached = f->attached;
    sysmem_freeptr(f);
    if (attached)
        object_method(attached, gensym("fclose"));
    return err;
}

long sysfile_setobject(sysfile *f, object *o)
{
    if (!f)
        return -1;
    // Only the pointer is stored, and it replaces an earlier one. The object must still exist when
    // sysfile_close sends it "fclose".
    f->attached = o;
    return 0;
}

long sysfile_read(sysfile *f, int64_t *count, void *dst)
{
    if (!f || !count || (*count > 0 && !dst) || *count < 0) {
        if (count)
            *count = 0;
        return -1;
    }
    if (is_memory(f)) {
        // With length 10 and position 8, a request for 5 bytes gives 2 and returns 0. Memory does
        // not report SYSFILE_ERR_EOF, so callers must look at the count. A position past the end
        // counts as nothing available.
        const int64_t available = std::max<int64_t>(0, f->length - f->position);
        const int64_t n = std::min(*count, available);
        if (n > 0)
            std::memcpy(dst, memory_data(f) + f->start + f->position, size_t(n));
        f->position += n;
        *count = n;
        return 0;
    }
    if (!has_descriptor(f)) {
        *count = 0;
        return -1;
    }
    if (f->flags & SYSFILE_SUBFILE) {
        // The window is checked against the descriptor's absolute position. With start 100, length
        // 50 and position 140, a request for 30 is cut to 10 and returns 0, as the shortened
        // request was met in full. The next read stands at 150 and returns SYSFILE_ERR_EOF.
        const int64_t position = file_position(f);
        const int64_t end = f->start + f->length;
        if (position < 0) {
            *count = 0;
            return -1;
        }
        if (position >= end) {
            *count = 0;
            return SYSFILE_ERR_EOF;
        }
        *count = std::min(*count, end - position);
    }
    return read_descriptor(f->refnum, count, static_cast<char *>(dst));
}

long sysfile_readnocache(sysfile *f, int64_t *count, void *dst)
{
    // The data is read through the cache like any other: Linux keeps no
    // more of it than memory allows, and dropping it would cost other
    // readers of the same file.
    return sysfile_read(f, count, dst);
}

long sysfile_write(sysfile *f, int64_t *count, const void *src)
{
    if (!f || !count || *count < 0 || (*count > 0 && !src)) {
        if (count)
            *count = 0;
        return -1;
    }
    if (is_memory(f)) {
        if (!(f->flags & SYSFILE_WRITABLE)) {
            *count = 0;
            return -1;
        }
        int64_t n = *count;
        if (f->position + n > f->length) {
            if (f->flags & SYSFILE_GROWABLE) {
                const int64_t length = f->position + n;
                if (f->start + length > memory_capacity(f)) {
                    // Twice the needed size is asked for, so a run of small writes does not resize
                    // each time. With start 0, length 10 and a full handle of 10, writing 5 bytes
                    // at position 8 needs 13 and makes the handle 26, while length becomes 13.
                    const int64_t size = 2 * (f->start + length);
                    if (size > LONG_MAX || sysmem_resizehandle(f->memory, long(size)) != 0) {
                        *count = 0;
                        return -1;
                    }
                }
                f->length = length;
            } else {
                // Memory that cannot grow takes what fits and still returns 0.
                // toolfile_write_buffer, the copy loop and the text writer compare the count for
                // this reason.
                n = std::max<int64_t>(0, f->length - f->position);
            }
        }
        if (n > 0)
            std::memcpy(memory_data(f) + f->start + f->position, src, size_t(n));
        f->position += n;
        *count = n;
        return 0;
    }
    if (is_subfile(f) || !has_descriptor(f)) {
        *count = 0;
        return -1;
    }
    return write_descriptor(f->refnum, count, static_cast<const char *>(src));
}

long sysfile_writenocache(sysfile *f, int64_t *count, const void *src)
{
    return sysfile_write(f, count, src);
}

long sysfile_geteof_64(sysfile *f, int64_t *length)
{
    if (!f || !length)
        return -1;
    // For a window this is the length of the window, not of the file or the memory around it.
    if (is_memory(f) || is_subfile(f)) {
        *length = f->length;
        return 0;
    }
    struct stat st;
    if (!has_descriptor(f) || fstat(f->refnum, &st) != 0)
        return -1;
    *length = st.st_size;
    return 0;
}

long sysfile_geteof(sysfile *f, long *length)
{
    int64_t value = 0;
    const long err = sysfile_geteof_64(f, &value);
    // A failure gives length 0 here, whereas sysfile_getpos leaves its result untouched.
    if (length)
        *length = err ? 0 : long(value);
    return err;
}

long sysfile_seteof_64(sysfile *f, int64_t length)
{
    if (!f || length < 0)
        return -1;
    if (is_memory(f)) {
        // The end of memory can be moved only within the room it already has, even when it is
        // growable; growth happens in sysfile_write.
        if (f->start + length > memory_capacity(f))
            return -1;
        f->length = length;
        // A mark behind the new end is pulled back to it.
        f->position = std::min(f->position, length);
        return 0;
    }
    // A sub-file is a read-only window of a file that holds other data.
    if (is_subfile(f) || !has_descriptor(f))
        return -1;
    // A longer length extends the file with zeros. The descriptor's position does not change, even
    // when it now lies past the end.
    while (ftruncate(f->refnum, length) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

long sysfile_seteof(sysfile *f, long length)
{
    return sysfile_seteof_64(f, length);
}

long sysfile_getpos_64(sysfile *f, int64_t *position)
{
    // For a sub-file that starts at 100, a raw position of 140 is reported as 40.
    int64_t raw = 0;
    if (!position || sysfile_getrawpos(f, &raw) != 0)
        return -1;
    // Memory and windows of files count from their own start.
    *position = is_memory(f) || is_subfile(f) ? raw - f->start : raw;
    return 0;
}

long sysfile_getpos(sysfile *f, long *position)
{
    int64_t value = 0;
    const long err = sysfile_getpos_64(f, &value);
    if (!err && position)
        *position = long(value);
    return err;
}

long sysfile_setpos_64(sysfile *f, long mode, int64_t offset)
{
    if (!f)
        return -1;
    if (is_memory(f) || is_subfile(f)) {
        // Positions inside the window: memory counts from 0, a sub-file
        // from its start in the file.
        const int64_t first = is_memory(f) ? 0 : f->start;
        // A sub-file with start 100 and length 50 gives first 100 and end 150, both absolute
        // offsets in the file. The same window in memory gives 0 and 50.
        const int64_t end = first + f->length;
        int64_t current = 0;
        if (is_memory(f)) {
            current = f->position;
        } else if ((current = file_position(f)) < 0) {
            return -1;
        }
        int64_t target = current;
        switch (mode) {
        case SYSFILE_FROMSTART:
            // Clamped to the window: in the 100 to 150 example an offset of 60 leads to 150, and
            // one of -5 to 100.
            target = first + std::clamp<int64_t>(offset, 0, f->length);
            break;
        case SYSFILE_FROMEOF:
            // Only a negative offset moves away from the end: -20 leads to 130, -80 stops at 100,
            // and 5 stays at 150.
            target = std::max(first, offset < 0 ? end + offset : end);
            break;
        case SYSFILE_FROMMARK:
            if (current >= end)
                return 0;
            target = std::clamp<int64_t>(current + offset, first, end);
            break;
        default:
            return 0;
        }
        if (is_memory(f)) {
            f->position = target;
            return 0;
        }
        return lseek(f->refnum, target, SEEK_SET) < 0 ? -1 : 0;
    }
    if (!has_descriptor(f))
        return -1;
    int whence = SEEK_SET;
    if (mode == 0)
        return 0;
    if (mode == SYSFILE_FROMEOF)
        whence = SEEK_END;
    else if (mode == SYSFILE_FROMMARK)
        whence = SEEK_CUR;
    // A plain file is not clamped as a window is. A position past the end is accepted, and one
    // before the start makes lseek fail.
    return lseek(f->refnum, offset, whence) < 0 ? -1 : 0;
}

long sysfile_setpos(sysfile *f, long mode, long offset)
{
    return sysfile_setpos_64(f, mode, offset);
}

long sysfile_getrawpos(sysfile *f, int64_t *position)
{
    if (!f || !position)
        return -1;
    if (is_memory(f)) {
        *position = f->start + f->position;
        return 0;
    }
    if (!has_descriptor(f))
        return -1;
    const int64_t raw = file_position(f);
    if (raw < 0)
        return -1;
    *position = raw;
    return 0;
}

long sysfile_setrawpos(sysfile *f, int64_t position)
{
    if (!f || position < 0)
        return -1;
    if (is_memory(f)) {
        // The raw position counts from the beginning of the memory: with start 100, raw 130 is
        // position 30, and raw 50 becomes 0. There is no upper limit, so sysfile_read has to cope
        // with a mark past the end.
        f->position = std::max<int64_t>(0, position - f->start);
        return 0;
    }
    if (!has_descriptor(f))
        return -1;
    return lseek(f->refnum, position, SEEK_SET) < 0 ? -1 : 0;
}

long sysfile_subfile(sysfile *f, int64_t start, int64_t length)
{
    if (!f || start < 0 || length < 0)
        return -1;
    if (is_memory(f)) {
        // The window counts from the beginning of the memory and not from an earlier window, so a
        // second call replaces the first one.
        if (start + length > memory_capacity(f))
            return -1;
        f->start = start;
        f->length = length;
        f->position = 0;
        return 0;
    }
    // The position is moved before the fields change, so a failure leaves the handle as it was,
    // and a new window begins at its own start. The length is not compared with the file's size,
    // so reading may reach the end of the file first.
    if (!has_descriptor(f) || lseek(f->refnum, start, SEEK_SET) < 0)
        return -1;
    f->flags |= SYSFILE_SUBFILE;
    f->start = start;
    f->length = length;
    return 0;
}

long sysfile_readtohandle(sysfile *f, kiv_handle *out)
{
    int64_t length = 0;
    if (!f || !out || sysfile_geteof_64(f, &length) != 0 || length > LONG_MAX)
        return -1;
    kiv_handle h = sysmem_newhandle(long(length));
    if (!h)
        return -1;
    int64_t count = length;
    // The whole contents are read whatever the current position was, and the mark is left behind
    // what was read.
    long err = sysfile_setpos_64(f, SYSFILE_FROMSTART, 0);
    if (!err && length > 0)
        err = sysfile_read(f, &count, *h);
    // Less than the measured length is a failure. A file reports that through err, while memory
    // can show it only in the count. *out is set on success alone, and the handle then belongs to
    // the caller.
    if (!err && count != length)
        err = -1;
    if (err) {
        sysmem_freehandle(h);
        return err;
    }
    *out = h;
    return 0;
}

long sysfile_readtoptr(sysfile *f, char **out)
{
    int64_t length = 0;
    if (!f || !out || sysfile_geteof_64(f, &length) != 0 || length > LONG_MAX)
        return -1;
    // The block gets the bare bytes with no zero after them, and its size is not passed back, so
    // the caller has to ask sysfile_geteof for it.
    char *p = static_cast<char *>(sysmem_newptr(long(length)));
    if (!p)
        return -1;
    int64_t count = length;
    long err = sysfile_setpos_64(f, SYSFILE_FROMSTART, 0);
    if (!err && length > 0)
        err = sysfile_read(f, &count, p);
    if (!err && count != length)
        err = -1;
    if (err) {
        sysmem_freeptr(p);
        return err;
    }
    *out = p;
    return 0;
}

long sysfile_spoolcopy_64(sysfile *src, sysfile *dst, int64_t count)
{
    if (!src || !dst || count < 0)
        return -1;
    // A count of 0 stands for the source's length. Copying starts at the source's current
    // position, so a source that is not at its start gives just the bytes that remain.
    if (count == 0) {
        const long err = sysfile_geteof_64(src, &count);
        if (err)
            return err;
    }
    char buffer[kChunk];
    int64_t remaining = count;
    while (remaining > 0) {
        // A copy of 10000 bytes goes over in pieces of 4096, 4096 and 1808.
        int64_t n = std::min(remaining, kChunk);
        const long err = sysfile_read(src, &n, buffer);
        // The end of the source is no error: bytes that came with it are still written, and the
        // next read brings none and ends the loop. A source shorter than count is thus a
        // successful copy.
        if (err && err != SYSFILE_ERR_EOF)
            return err;
        if (n == 0)
            break;
        const int64_t want = n;
        const long werr = sysfile_write(dst, &n, buffer);
        if (werr)
            return werr;
        // A destination that took less (memory that cannot grow) has lost
        // bytes: that is a failed copy, not a finished one.
        if (n != want)
            return -1;
        remaining -= n;
    }
    int64_t position = 0;
    // The destination is cut where the copy ended, so older and longer contents leave no tail.
    const long err = sysfile_getpos_64(dst, &position);
    return err ? err : sysfile_seteof_64(dst, position);
}

long sysfile_spoolcopy(sysfile *src, sysfile *dst, long count)
{
    return sysfile_spoolcopy_64(src, dst, count);
}

long sysfile_readtextfile_low(sysfile *f, kiv_handle h, long maxlen, long flags)
{
    if (!f || !h)
        return 0;
    HandleLock lock(h);
    const bool terminate = flags & SYSFILE_TEXT_ZERO_TERMINATE;
    int64_t length = 0;
    if (sysfile_geteof_64(f, &length) != 0)
        return -1;
    // A limit of 0 or less means no limit.
    if (maxlen > 0 && length > maxlen)
        length = maxlen;
    // Leaves room for the terminating zero, so that the size plus 1 still fits in a long.
    if (length > LONG_MAX - 1)
        return -1;

    if (!(flags & kBreakFlags)) {
        // Reading starts at the current position, while length measures the whole file, so fewer
        // bytes may come. If 60 of 100 arrive and a zero is asked for, the handle is cut to 61
        // bytes and the zero goes to index 60.
        if (sysmem_resizehandle(h, long(length) + (terminate ? 1 : 0)) != 0)
            return -1;
        int64_t count = length;
        const long err = length > 0 ? sysfile_read(f, &count, *h) : 0;
        if (err && err != SYSFILE_ERR_EOF)
            return -1;
        // A file that shrank since its length was read gives fewer bytes.
        if (count != length && sysmem_resizehandle(h, long(count) + (terminate ? 1 : 0)) != 0)
            return -1;
        if (terminate)
            (*h)[count] = '\0';
        return 0;
    }

    // The whole file, whatever the limit, in chunks.
    BreakConverter convert(chosen_break(flags));
    // Converting changes the size, since "\n" to "\r\n" grows and the reverse shrinks. The text is
    // therefore collected here, and the handle is sized once at the end by store_text.
    std::string text;
    text.reserve(size_t(length));
    char chunk[kChunk];
    for (;;) {
        int64_t count = kChunk;
        const long err = sysfile_read(f, &count, chunk);
        if (err && err != SYSFILE_ERR_EOF)
            return -1;
        // The count ends the loop and not the error, because the last partial chunk comes together
        // with SYSFILE_ERR_EOF and still has to be converted.
        if (count == 0)
            break;
        convert.feed(chunk, size_t(count), text);
    }
    return store_text(h, text, terminate);
}

long sysfile_readtextfile(sysfile *f, kiv_handle h, long maxlen, long flags)
{
    if (!f || !h)
        return 0;
    if (flags & SYSFILE_TEXT_KEEP_ENCODING)
        return sysfile_readtextfile_low(f, h, maxlen, flags);

    // The bytes are brought to UTF-8 before breaks are converted: in UTF-16
    // a break is two bytes, and the bytes 0x0A and 0x0D occur inside other
    // characters, so converting breaks byte by byte first would corrupt it.
    const bool converting = flags & kBreakFlags;
    // The flags are passed as 0 so that neither a break conversion nor a terminating zero gets
    // into the bytes whose encoding is about to be judged. Both are done at the end. The limit is
    // dropped when breaks are converted, as in sysfile_readtextfile_low.
    const long err = sysfile_readtextfile_low(f, h, converting ? 0 : maxlen, 0);
    if (err)
        return err;
    const long size = sysmem_handlesize(h);
    // An empty handle may have no block, so an empty literal stands in for it.
    const char *bytes = size > 0 ? *h : "";
    symbol *encoding = charset_whichencoding(bytes, size, nullptr);
    // Binary data is refused, but the handle already holds the raw bytes by now and keeps them.
    if (encoding == gensym("binary"))
        return -1;

    std::string text;
    if (encoding == gensym("utf-8")) {
        text.assign(bytes, size_t(size));
    } else {
        charset_converter *converter = charset_converter_new(encoding, gensym("utf-8"));
        if (!converter)
            return -1;
        char *out = nullptr;
        long outlen = 0;
        const kiv_err cerr = charset_converter_convert(converter, bytes, size, &out, &outlen);
        object_free(converter);
        if (cerr != KIV_ERR_NONE || !out)
            return -1;
        // Taken by length, so zero bytes inside the text survive. The converter's buffer is ours
        // to free after that.
        text.assign(out, size_t(outlen));
        sysmem_freeptr(out);
    }
    // Done after the conversion, so a mark that came over from another encoding is removed as
    // well.
    if (starts_with_utf8_mark(text))
        text.erase(0, 3);
    if (converting) {
        std::string converted;
        converted.reserve(text.size());
        BreakConverter convert(chosen_break(flags));
        convert.feed(text.data(), text.size(), converted);
        text.swap(converted);
    }
    return store_text(h, text, flags & SYSFILE_TEXT_ZERO_TERMINATE);
}

long sysfile_writetextfile(sysfile *f, kiv_handle h, long flags)
{
    if (!f || !h)
        return 0;
    long size = sysmem_handlesize(h);
    const char *text = *h;
    // One zero at the end is taken for the terminator that reading can add and is not written.
    // Further zeros before it are kept as text.
    if (size > 0 && text[size - 1] == '\0')
        --size;
    // A nonzero value turns conversion on even if it holds no break bit; chosen_break then gives
    // "\n". With 0 the text is written as it is.
    if (size > 0 && flags) {
        BreakConverter convert(chosen_break(flags));
        std::string out;
        out.reserve(size_t(kChunk) + 2);
        // Chunks of the source: a "\r\n" split between two of them is
        // still one break, as the converter remembers the "\r".
        for (long done = 0; done < size;) {
            const long n = std::min<long>(kChunk, size - done);
            convert.feed(text + done, size_t(n), out);
            done += n;
            // The output can be empty, when the last chunk was only the "\n" of a split pair.
            // Writing zero bytes succeeds, so this needs no case of its own.
            int64_t count = int64_t(out.size());
            if (sysfile_write(f, &count, out.data()) != 0 || count != int64_t(out.size()))
                return -1;
            out.clear();
        }
    } else if (size > 0) {
        int64_t count = size;
        if (sysfile_write(f, &count, text) != 0 || count != size)
            return -1;
    }
    // The file ends where the text ends, so writing a short text over a longer one leaves nothing
    // of the old.
    int64_t position = 0;
    if (sysfile_getpos_64(f, &position) != 0 || sysfile_seteof_64(f, position) != 0)
        return -1;
    return 0;
}

long sysfile_openhandle(kiv_handle h, long flags, sysfile **out)
{
    if (!h || !out)
        return -1;
    auto *f = static_cast<sysfile *>(sysmem_newptrclear(sizeof(sysfile)));
    if (!f)
        return -1;
    // The cleared block would say 0, which is a valid descriptor, so memory handles state -1
    // themselves.
    f->refnum = -1;
    // Marked as the caller's memory whatever flags were passed, so sysfile_close leaves the handle
    // alone unless SYSFILE_FREE_ANYWAY is set too.
    f->flags = uint32_t(flags | SYSFILE_CALLERS_MEMORY);
    f->memory = h;
    f->length = sysmem_handlesize(h);
    *out = f;
    return 0;
}

long sysfile_openptrsize(char *p, int64_t size, long flags, sysfile **out)
{
    // A plain block cannot grow: sysfile_write would pass the holder to sysmem_resizehandle, which
    // works on handles.
    if (!out || !p || size < 0 || (flags & SYSFILE_GROWABLE))
        return -1;
    auto *holder = static_cast<PointerHolder *>(sysmem_newptr(sizeof(PointerHolder)));
    auto *f = static_cast<sysfile *>(sysmem_newptrclear(sizeof(sysfile)));
    if (!holder || !f) {
        sysmem_freeptr(holder);
        sysmem_freeptr(f);
        return -1;
    }
    holder->block = p;
    holder->capacity = size;
    f->refnum = -1;
    // Unlike sysfile_openhandle, this does not add SYSFILE_CALLERS_MEMORY. sysfile_close therefore
    // frees the block unless the caller's flags say otherwise.
    f->flags = uint32_t(flags | SYSFILE_POINTER);
    f->memory = reinterpret_cast<kiv_handle>(holder);
    f->length = size;
    *out = f;
    return 0;
}

// --- tool files ------------------------------------------------------------------

long toolfile_initclass(void)
{
    if (s_toolfile_class.load())
        return 0;
    kivclass *c = class_new("toolfile", kiv::as_method(toolfile_new), kiv::as_method(toolfile_free),
                            long(sizeof(toolfile)), nullptr, A_CANT, 0);
    if (!c)
        return -1;
    class_register(gensym("box"), c);
    // Stored last, so whoever finds the pointer set finds a class that is already registered.
    s_toolfile_class.store(c);
    return 0;
}

toolfile *toolfile_new(const char *name, pathid path, filetype type)
{
    sysfile *file = nullptr;
    // The type chooses the direction: 0 opens an existing file for reading, and another value
    // creates a file of that type for writing.
    if (type == 0) {
        if (path_opensysfile(name, path, &file, PATH_PERM_READ) != 0)
            return nullptr;
    } else if (path_createsysfile(name, path, type, &file) != 0) {
        return nullptr;
    } else {
        // Emptied at once, so earlier contents cannot show behind a shorter new text.
        sysfile_seteof_64(file, 0);
    }
    toolfile *t = toolfile_alloc();
    if (!t) {
        sysfile_close(file);
        return nullptr;
    }
    t->file = file;
    t->path = path;
    t->writing = type != 0;
    // Both directions start with an empty buffer. For reading, current equal to readend makes the
    // first toolfile_getc fill it; for writing, current equal to buffer means nothing is waiting.
    t->current = t->buffer;
    t->readend = t->buffer;
    t->bufend = t->buffer + TOOLFILE_BUFSIZE;
    return t;
}

toolfile *toolfile_fromhandle(kiv_handle h, long size)
{
    if (!h)
        return nullptr;
    toolfile *t = toolfile_alloc();
    if (!t)
        return nullptr;
    // The handle is borrowed and stays locked until the tool file is freed. The caller must keep
    // it alive that long.
    toolfile_readmemory(t, h, size, false);
    return t;
}

long toolfile_getc(toolfile *t)
{
    if (!t || t->writing || t->atend)
        return -1;
    if (t->current >= t->readend && !toolfile_fill(t))
        return -1;
    // Through unsigned char the byte 0xFF comes back as 255 and cannot be mistaken for the -1 that
    // marks the end.
    return static_cast<unsigned char>(*t->current++);
}

long toolfile_fread(toolfile *t, void *buf, long count)
{
    if (!t || !buf || count <= 0 || t->writing)
        return 0;
    auto *dst = static_cast<char *>(buf);
    long done = 0;
    while (done < count && !t->atend) {
        if (t->current >= t->readend && !toolfile_fill(t))
            break;
        // Takes the smaller of what is still wanted and what the buffer holds, so a large request
        // runs over several fills. Fewer bytes than asked come back only when a fill finds nothing
        // more.
        const long n = std::min<long>(count - done, long(t->readend - t->current));
        std::memcpy(dst + done, t->current, size_t(n));
        t->current += n;
        done += n;
    }
    return done;
}

long toolfile_putc(toolfile *t, long c)
{
    if (!t || !t->writing)
        return -1;
    // A full buffer is written when the next byte arrives, not when it fills up. The last bytes
    // therefore wait for a flush, a seek, toolfile_burp or toolfile_free. If the write fails, the
    // new byte is not stored.
    if (t->current >= t->bufend && toolfile_write_buffer(t) != 0)
        return -1;
    *t->current++ = static_cast<char>(c);
    return 0;
}

long toolfile_fwrite(toolfile *t, const void *buf, long count)
{
    if (!t || !buf || count <= 0)
        return 0;
    const auto *src = static_cast<const unsigned char *>(buf);
    long done = 0;
    // The result counts bytes accepted into the buffer, which need not have reached the file yet.
    while (done < count && toolfile_putc(t, src[done]) == 0)
        ++done;
    return done;
}

long toolfile_flush(toolfile *t)
{
    if (!t || !t->writing)
        return 0;
    return toolfile_write_buffer(t);
}

void toolfile_seek(toolfile *t, long offset)
{
    if (!t)
        return;
    // Waiting bytes belong at the old position, so they must be written before the mark moves. A
    // failure here is kept in writeerror.
    if (t->writing)
        toolfile_flush(t);
    if (is_memory_toolfile(t)) {
        if (t->memory && *t->memory) {
            char *base = *t->memory;
            t->current = base + std::clamp<long>(offset, 0, long(t->readend - base));
        }
    } else if (t->file) {
        sysfile_setpos(t->file, SYSFILE_FROMSTART, offset);
        if (!t->writing) {
            // The buffer holds bytes from the old position. Dropping them makes the next read
            // fetch from the new one.
            t->current = t->buffer;
            t->readend = t->buffer;
        }
    }
    // Clearing both flags lets a tool file that had reached its end be read again.
    t->atend = 0;
    t->readerror = 0;
}

long toolfile_error(toolfile *t)
{
    return t ? t->writeerror : 0;
}

long toolfile_length(toolfile *t)
{
    if (!t)
        return 0;
    // This is the handle's full size, which can be more than the readable part when
    // toolfile_fromhandle was given a smaller size.
    if (is_memory_toolfile(t))
        return t->memory ? sysmem_handlesize(t->memory) : 0;
    long length = 0;
    sysfile_geteof(t->file, &length);
    return length;
}

long toolfile_burp(toolfile *t)
{
    if (!t || is_memory_toolfile(t) || !t->file)
        return -1;
    if (t->writing && toolfile_flush(t) != 0)
        return -1;
    // The bytes already in the buffer but not yet read come first: the
    // file's own position is past them.
    const long buffered = t->writing ? 0 : long(t->readend - t->current);
    int64_t position = 0;
    int64_t length = 0;
    if (sysfile_getpos_64(t->file, &position) != 0 || sysfile_geteof_64(t->file, &length) != 0)
        return -1;
    // Had 300 bytes of a 1000-byte file been buffered and 100 of them used, buffered would be 200,
    // position 300 and rest 700, and the handle would hold the 900 bytes not yet read.
    const int64_t rest = std::max<int64_t>(0, length - position);
    if (rest + buffered > LONG_MAX)
        return -1;
    kiv_handle h = sysmem_newhandle(long(rest + buffered));
    if (!h)
        return -1;
    if (buffered > 0)
        std::memcpy(*h, t->current, size_t(buffered));
    int64_t count = rest;
    const long err = rest > 0 ? sysfile_read(t->file, &count, *h + buffered) : 0;
    if ((err && err != SYSFILE_ERR_EOF) || count != rest) {
        sysmem_freehandle(h);
        return -1;
    }
    sysfile_close(t->file);
    // Cleared so that toolfile_free does not close the file again. From here on the tool file
    // reads from memory it owns, even if it was a writing one before.
    t->file = nullptr;
    toolfile_readmemory(t, h, long(rest + buffered), true);
    return 0;
}

void toolfile_freedata(toolfile *t)
{
    if (!t || !t->memory)
        return;
    // Frees the handle whether or not the tool file owns it. After this call the caller of
    // toolfile_fromhandle must neither use nor free the handle it passed in.
    sysmem_hunlock(t->memory);
    sysmem_freehandle(t->memory);
    t->memory = nullptr;
    t->ownsmemory = 0;
    // With all three null, the next read finds current at readend and reports the end.
    t->current = t->readend = t->bufend = nullptr;
}

long toolfile_check(toolfile *t, int64_t version)
{
    // The version is stored even when the answer is 1. The result is 0 for versions 2 and 3.
    if (t)
        t->version = version;
    return version == 2 || version == 3 ? 0 : 1;
}

void toolfile_free(toolfile *t)
{
    if (!t)
        return;
    // The flush needs the file, so it has to come before the close below. This is the class's free
    // method and releases what the object holds, not the object itself.
    if (t->writing)
        toolfile_flush(t);
    toolfile_release_memory(t);
    if (t->file) {
        sysfile_close(t->file);
        t->file = nullptr;
    }
}

} // extern "C"
