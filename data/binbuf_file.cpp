// The legacy binary message file (its encoder and decoder over memory, and
// the process-wide bf_ state), and the file forms of message buffers. The
// file entry points are thin wrappers: they name the file through the file
// layer's hook, read it whole or write it whole with POSIX calls, and leave
// the formats to the code that works on memory.
//
// TODO: once the file handles of the file layer exist (sysfile_*,
// toolfile_*), read and write through them (path_opensysfile,
// sysfile_readtohandle, path_createsysfile, sysfile_writetextfile,
// toolfile_new) and add bf_openfromtoolfile and bf_chktype over
// bf_openfrombytes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "data/atombuf.h"
#include "data/binbuf.h"
#include "data/binbuf_internal.h"
#include "data/atomicfile.h"
#include "data/charset.h"
#include "data/fileio_internal.h"
#include "kernel/hooks.h"
#include "kernel/loadargs.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

namespace {

// Bytes of a system path name (the file layer's KIV_PATH_BUFSIZE).
constexpr size_t kPathBytes = 2048;
// The handle binbuf_read's binary path starts from, so that appending one
// atom at a time rarely resizes it.
constexpr long kBinaryPresize = 4096;
// The fourth byte of a file of the old binary format.
constexpr unsigned char kOldFormatByte = 1;

// The system path of the file, through the file layer. 0 or an errno.
int system_path(const char *name, short path, std::string &out)
{
    // Returns 0 with the full path in out, EINVAL for a null name, or ENOENT when the hook fails.
    // On an error out is left as it was, which readtohandle relies on to tell a missing path
    // later.
    if (!name)
        return EINVAL;
    char buf[kPathBytes];
    // Emptied first, so that a hook that reports success but writes no path is still caught by the
    // test of buf[0].
    buf[0] = 0;
    if (g_kiv_hooks.path_toabsolutesystempath(path, name, buf) != 0 || !buf[0])
        return ENOENT;
    buf[kPathBytes - 1] = 0;
    out = buf;
    return 0;
}

// Reads the whole file: a regular file of at most kWholeFileMax bytes
// (refusals are posted). 0 or an errno.
int read_whole(const char *shown, const std::string &path, std::vector<unsigned char> &bytes)
{
    // The error comes back even after a refusal has been posted, so callers stop on it and may add
    // their own message.
    const long err = kiv::data::read_file(path.c_str(), bytes);
    kiv::data::post_refused_file(shown, err);
    return static_cast<int>(err);
}

// The writer's process-wide state: one binary file at a time.
struct WriteState {
    // Set once the file is open and cleared by bs_quit. While it is false, bs_quit has no file to
    // commit or abandon.
    bool writing = false;
    bool binary = false;
    // Once this is set, further atoms are dropped, and bf_closewrite passes it to bs_quit, which
    // abandons the file instead of committing it.
    int failed = 0;  // an errno met while encoding
    kiv::data::AtomicFile file;
    // Collects the encoded bytes in memory and numbers the symbols. The file gets them in one
    // write, from bf_closewrite.
    kiv::bf::Writer writer;
};

WriteState &write_state()
{
    static WriteState state;
    return state;
}

// The outcome of the last bs_quit or failed open, with 0 for success. binbuf_writefiletype reports
// it when closing fails.
long s_last_file_error = 0;

// The reader's process-wide state (bf_openfrombytes ... bf_closeread).
std::unique_ptr<kiv::bf::Reader> s_reader;

// What owns the bytes s_reader reads, when the reader was given an owner.
struct ReaderOwner {
    void (*release)(void *) = nullptr;
    void *context = nullptr;
};
ReaderOwner s_reader_owner;

// Ends the reader, then lets its bytes go.
void close_reader()
{
    // The reader goes first because it points into the bytes that the owner is about to release.
    s_reader.reset();
    // The owner is taken out of the global before it is called, so a release function that closes
    // the reader again finds no owner and the bytes are released once.
    const ReaderOwner owner = std::exchange(s_reader_owner, ReaderOwner{});
    if (owner.release)
        owner.release(owner.context);
}

// Appends the low bytes of v, least significant first: 0x1234 in 2 bytes gives 34 12. At most 4
// bytes, since a shift of 32 or more is undefined for a 32-bit value.
void put_le(std::vector<unsigned char> &out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Line breaks of a text file: each "\r", "\n" and "\r\n" becomes "\n".
std::string with_line_feeds(const char *text, long size)
{
    // "a\r\nb\rc" becomes "a\nb\nc". The result is never longer than the input, so the reserve
    // below suffices.
    std::string out;
    out.reserve(static_cast<size_t>(size));
    for (long i = 0; i < size; ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // The bound comes before the look ahead, so a "\r" in the last position does not read
            // past the text.
            if (i + 1 < size && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool valid_version(uint32_t v)
{
    return v == BF_VERSION || v == BF_VERSION_LOCKED;
}

// The atoms of a table file go to the table hook; true when they did.
bool table_file(std::vector<atom> &atoms, void **made)
{
    // A nonzero result from atombuf_gethandle means that no table came out of the atoms, and the
    // caller evaluates them as messages. Otherwise the result is true even if the hook made
    // nothing, so a table's atoms are not evaluated as well.
    kiv_handle h = nullptr;
    long n = 0;
    if (atombuf_gethandle(static_cast<long>(atoms.size()), atoms.data(), &h, &n, gensym("table")) != 0)
        return false;
    *made = g_kiv_hooks.tabfromhandle(h, n);
    // The handle is still owned here after the hook returns.
    sysmem_freehandle(h);
    return true;
}

} // namespace

// ---------------------------------------------------------------- codec

namespace kiv::bf {

void Writer::header(uint32_t version)
{
    put_le(bytes, version, 4);
}

// Numbers symbols in order of first use, from 0. Reader::symbol_at rebuilds the same numbering by
// appending each new name, so no symbol number may be skipped or reordered.
long Writer::index(symbol *s, bool *isnew)
{
    auto found = table_.find(s);
    if (found != table_.end()) {
        *isnew = false;
        return found->second;
    }
    // Taken before the insertion, so the number equals the count of symbols already known, which
    // is how the reader recognises a new one.
    const long idx = static_cast<long>(table_.size());
    table_.emplace(s, idx);
    *isnew = true;
    return idx;
}

// Picks the shortest form the reader can restore. 5 fits in the tag byte; 200 takes one more byte;
// 300 takes two, 2C 01; 40000 is over 32767 and takes four, 40 9C 00 00. Negative values are huge
// as unsigned, so they skip the first two tests: -1 is stored as FF FF.
void Writer::put_int32(unsigned kind, unsigned shortkind, uint32_t value)
{
    const auto s = static_cast<int32_t>(value);
    if (value < 16) {
        bytes.push_back(static_cast<unsigned char>(shortkind << 4 | value));
    } else if (value < 256) {
        // The one-byte form is unsigned, and getlong must not sign-extend it: 200 has to come back
        // as 200.
        bytes.push_back(static_cast<unsigned char>(kind << 4 | 1));
        bytes.push_back(static_cast<unsigned char>(value));
    } else if (s >= -32768 && s <= 32767) {
        bytes.push_back(static_cast<unsigned char>(kind << 4 | 2));
        put_le(bytes, value, 2);
    } else {
        bytes.push_back(static_cast<unsigned char>(kind << 4 | 4));
        put_le(bytes, value, 4);
    }
}

void Writer::put(const atom &a)
{
    switch (a.type) {
    case A_LONG:
        // The value is still written after the warning, cut to its low 32 bits: 2147483648 reads
        // back as -2147483648.
        if (a.value.integer >= 2147483648LL)
            warn("bf_putatom: atom contains value too big for binbuf!");
        put_int32(kLong, kShortLong, static_cast<uint32_t>(a.value.integer));
        break;
    case A_FLOAT: {
        // Floats are stored in single precision and always in four bytes, the one size the reader
        // accepts without an error.
        const float f = static_cast<float>(a.value.real);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        bytes.push_back(static_cast<unsigned char>(kFloat << 4 | 4));
        put_le(bytes, bits, 4);
        break;
    }
    case A_SYM:
    case A_DOLLSYM: {
        // A null symbol is replaced by a real one, because its name may have to be written below.
        symbol *s = a.value.sym ? a.value.sym : gensym("");
        bool isnew = false;
        // Plain and dollar symbols share one table, so a name used as both is stored once and only
        // the tag tells them apart.
        const long idx = index(s, &isnew);
        if (a.type == A_SYM)
            put_int32(kSym, kShortSym, static_cast<uint32_t>(idx));
        else
            put_int32(kDollSym, kShortDollSym, static_cast<uint32_t>(idx));
        // The name and its zero byte must directly follow the first use of the number. In a new
        // file "foo" used twice gives a tag byte with number 0, then "foo" and a zero, and later a
        // single tag byte.
        if (isnew)
            bytes.insert(bytes.end(), s->name, s->name + std::strlen(s->name) + 1);
        break;
    }
    case A_SEMI:
        bytes.push_back(kSemi << 4);
        break;
    case A_COMMA:
        bytes.push_back(kComma << 4);
        break;
    case A_DOLLAR:
        // The number shares the tag byte with the kind, so there is room for 0 to 15.
        bytes.push_back(static_cast<unsigned char>(kDollar << 4 | (a.value.integer & 0xF)));
        break;
    default:
        bug("bf_putatom");
        break;
    }
}

bool Reader::header(uint32_t *version)
{
    // The subtraction is unsigned, so it depends on pos_ never passing n_. The reading methods all
    // keep to that, and move pos_ to n_ when the data runs out.
    if (n_ - pos_ < kHeaderBytes) {
        // A file cut inside its header holds no atoms.
        pos_ = n_;
        return false;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < kHeaderBytes; ++i)
        v |= static_cast<uint32_t>(p_[pos_ + i]) << (8 * i);
    pos_ += kHeaderBytes;
    *version = v;
    return true;
}

// Reads a little-endian number of 1, 2 or 4 bytes. Running out of data clears ok and uses up the
// rest. Another size posts an error, consumes nothing and yields 0 with ok still true, so decoding
// goes on with the next byte.
long Reader::getlong(long size, bool *ok)
{
    *ok = true;
    if (size != 1 && size != 2 && size != 4) {
        error("bf_getlong: data size error %ld", size);
        return 0;
    }
    if (n_ - pos_ < static_cast<size_t>(size)) {
        pos_ = n_;
        *ok = false;
        return 0;
    }
    uint32_t v = 0;
    for (long i = 0; i < size; ++i)
        v |= static_cast<uint32_t>(p_[pos_ + i]) << (8 * i);
    pos_ += static_cast<size_t>(size);
    // One byte is unsigned and the wider sizes are signed, mirroring put_int32: C8 gives 200,
    // while FF FF gives -1.
    if (size == 1)
        return static_cast<long>(v);
    if (size == 2)
        return static_cast<int16_t>(v);
    return static_cast<int32_t>(v);
}

// Reads a zero-terminated name, or returns null when the terminator is missing, after using up the
// remaining bytes.
symbol *Reader::getsym()
{
    if (pos_ >= n_)
        return nullptr;
    const unsigned char *start = p_ + pos_;
    const void *end = std::memchr(start, 0, n_ - pos_);
    if (!end) {
        pos_ = n_;
        return nullptr;
    }
    const size_t len = static_cast<size_t>(static_cast<const unsigned char *>(end) - start);
    // Steps over the whole stored name even when it is cut to BF_NAME_MAX below, so the next tag
    // byte is still found.
    pos_ += len + 1;
    std::string name(reinterpret_cast<const char *>(start), len < BF_NAME_MAX ? len : BF_NAME_MAX);
    return gensym(name.c_str());
}

// With three symbols known, 0 to 2 pick one of them, 3 reads a new name from the data, and
// anything else, such as 7 or -1, falls back to symbol 0. With none known there is nothing to fall
// back to, so only 0 works.
bool Reader::symbol_at(long idx, symbol **out)
{
    const long count = static_cast<long>(symbols_.size());
    if (idx < 0 || idx > count) {
        if (count == 0) {
            error("bf_getatom: symbol %ld used before any symbol is named", idx);
            return false;
        }
        idx = 0;
    }
    if (idx == count) {
        symbol *s = getsym();
        if (!s) {
            error("bf_getatom: file ends inside an atom");
            return false;
        }
        symbols_.push_back(s);
    }
    *out = symbols_[static_cast<size_t>(idx)];
    return true;
}

// End is reported only between atoms; data that stops inside one is Broken. In both cases the atom
// is left as A_NOTHING with a value of 0.
Status Reader::next(atom *a)
{
    a->type = A_NOTHING;
    a->value.integer = 0;
    if (pos_ >= n_)
        return Status::End;
    const unsigned tag = p_[pos_++];
    const unsigned kind = tag >> 4;
    const long low = static_cast<long>(tag & 0xF);
    bool ok = true;
    symbol *s = nullptr;
    switch (kind) {
    case kLong: {
        const long v = getlong(low, &ok);
        a->value.integer = v;
        a->type = A_LONG;
        break;
    }
    case kFloat: {
        if (low != 4)
            error("unknown floating-point size");
        // Four bytes are read whatever size the tag gives. getlong sign-extends them, and the cast
        // back to 32 bits recovers the exact bit pattern.
        const long bits = getlong(4, &ok);
        const auto u = static_cast<uint32_t>(bits);
        float f;
        std::memcpy(&f, &u, sizeof f);
        a->value.real = f;
        a->type = A_FLOAT;
        break;
    }
    case kShortLong:
        a->value.integer = low;
        a->type = A_LONG;
        break;
    case kSym:
    case kDollSym: {
        const long idx = getlong(low, &ok);
        // Leaves the switch for the shared check below, before a number that was not fully read is
        // looked up.
        if (!ok)
            break;
        if (!symbol_at(idx, &s))
            return Status::Broken;
        a->value.sym = s;
        a->type = kind == kSym ? A_SYM : A_DOLLSYM;
        break;
    }
    case kShortSym:
    case kShortDollSym:
        if (!symbol_at(low, &s))
            return Status::Broken;
        a->value.sym = s;
        a->type = kind == kShortSym ? A_SYM : A_DOLLSYM;
        break;
    case kSemi:
        a->type = A_SEMI;
        break;
    case kComma:
        a->type = A_COMMA;
        break;
    case kDollar:
        a->value.integer = low;
        a->type = A_DOLLAR;
        break;
    default:
        // The length of an unknown kind cannot be told, so there is no way to find the next atom.
        error("bad file byte %u", tag);
        return Status::Broken;
    }
    if (!ok) {
        // kLong and kFloat have already set a type by now, so the atom is emptied again.
        a->type = A_NOTHING;
        a->value.integer = 0;
        error("bf_getatom: file ends inside an atom");
        return Status::Broken;
    }
    return Status::Atom;
}

// Appends the atoms to the vector. After a failure it holds those read before the bad spot, and
// both callers then discard them. The version is read past but not compared; bf_fastload checks it
// beforehand.
bool decode(const unsigned char *bytes, size_t size, std::vector<atom> &atoms, bool macroman)
{
    Reader r(bytes, size);
    uint32_t version;
    if (!r.header(&version)) {
        error("bf_getatom: file ends inside its header");
        return false;
    }
    atom a;
    for (;;) {
        switch (r.next(&a)) {
        case Status::Atom:
            // The conversion changes the atom only. The reader's table keeps the symbol as it was
            // read, so a repeated symbol is converted afresh and not twice over.
            if (macroman && a.type == A_SYM)
                a.value.sym = charset_macromantoutf8_sym(a.value.sym);
            atoms.push_back(a);
            break;
        case Status::End:
            return true;
        case Status::Broken:
            return false;
        }
    }
}

} // namespace kiv::bf

// -------------------------------------------------------- C interfaces

extern "C" {

// Nonzero makes bf_opentowrite mark the file as locked, and bf_fastload sets g_kiv_no_unlock when
// it loads such a file.
long g_bf_writelocked = 0;

long bf_opentowrite(const char *name, short path, long binary)
{
    WriteState &w = write_state();
    // Abandons a file still being written, and restarts the symbol numbering at 0 for the new one.
    bs_quit(-1);
    std::string target;
    int err = system_path(name, path, target);
    if (!err)
        err = static_cast<int>(w.file.open(target.c_str()));
    if (err) {
        error("%s: error %d creating file", name ? name : "", err);
        s_last_file_error = err;
        return 1;
    }
    w.writing = true;
    w.binary = binary != 0;
    try {
        if (w.binary)
            w.writer.header(g_bf_writelocked ? BF_VERSION_LOCKED : BF_VERSION);
        else
            bug("bf_opentowrite");
    } catch (const std::bad_alloc &) {
        // The exception must not leave a C interface. The open still returns 0, and the failure
        // shows up at bf_closewrite.
        w.failed = ENOMEM;
    }
    return 0;
}

void bf_putatom(atom *a)
{
    WriteState &w = write_state();
    if (!w.writing || !w.binary) {
        bug("no text yet");
        return;
    }
    // After a failure the encoded data has a gap, so nothing more is added; the file will be
    // abandoned anyway.
    if (!a || w.failed)
        return;
    try {
        w.writer.put(*a);
    } catch (const std::bad_alloc &) {
        w.failed = ENOMEM;
    }
}

void bf_putint32(long kind, long shortkind, uint32_t value)
{
    WriteState &w = write_state();
    if (!w.writing || w.failed)
        return;
    try {
        // The masks keep each kind within the four high bits of the tag byte.
        w.writer.put_int32(static_cast<unsigned>(kind) & 0xF, static_cast<unsigned>(shortkind) & 0xF,
                           value);
    } catch (const std::bad_alloc &) {
        w.failed = ENOMEM;
    }
}

long bs_index(symbol *s)
{
    bool isnew = false;
    try {
        return write_state().writer.index(s, &isnew);
    } catch (const std::bad_alloc &) {
        // The 0 returned next is also a valid number, so the failure is recorded here and stops
        // the file from being committed.
        write_state().failed = ENOMEM;
        return 0;
    }
}

long bf_closewrite(void)
{
    WriteState &w = write_state();
    if (!w.writing)
        return bs_quit(EBADF);
    int err = w.failed;
    // The file is first written to here, and only if the whole encoding succeeded.
    if (!err)
        err = static_cast<int>(w.file.write(w.writer.bytes.data(), w.writer.bytes.size()));
    return bs_quit(err);
}

// Ends the write state whatever happened: 0 commits the file, anything else abandons it. A failing
// commit replaces the 0, so the result is the final outcome.
long bs_quit(long err)
{
    WriteState &w = write_state();
    if (w.writing) {
        if (err == 0)
            err = w.file.commit();
        else
            w.file.abandon();
    }
    s_last_file_error = err;
    w.writing = false;
    w.binary = false;
    w.failed = 0;
    w.writer = kiv::bf::Writer();
    return err;
}

// The reader works on the caller's bytes, which must stay in place until it is closed. A bad
// header returns 1 but leaves the reader set, and the next open or bf_closeread removes it.
long bf_openfrombytes(const void *bytes, long size, long)
{
    close_reader();
    try {
        s_reader = std::make_unique<kiv::bf::Reader>(static_cast<const unsigned char *>(bytes),
                                                     size > 0 ? static_cast<size_t>(size) : 0);
    } catch (const std::bad_alloc &) {
        s_reader.reset();
        return 1;
    }
    uint32_t version = 0;
    return s_reader->header(&version) && valid_version(version) ? 0 : 1;
}

// Returns 0 for an atom and -1 otherwise. The end of the data and a broken atom look the same to
// the caller, apart from the error posted for the latter.
long bf_getatom(atom *a)
{
    if (!a)
        return -1;
    if (!s_reader) {
        a->type = A_NOTHING;
        return -1;
    }
    try {
        return s_reader->next(a) == kiv::bf::Status::Atom ? 0 : -1;
    } catch (const std::bad_alloc &) {
        a->type = A_NOTHING;
        return -1;
    }
}

// 0 can be a stored value, but also means no reader, too little data or an unsupported size.
long bf_getlong(long size)
{
    if (!s_reader)
        return 0;
    bool ok = true;
    const long v = s_reader->getlong(size, &ok);
    return ok ? v : 0;
}

symbol *bf_getsym(void)
{
    return s_reader ? s_reader->getsym() : nullptr;
}

void bf_closeread(void)
{
    close_reader();
}

// The return value tells only whether the file could be read; the answer goes to isnew.
long bf_newformat(const char *name, short path, long *isnew)
{
    std::string file;
    if (system_path(name, path, file) != 0)
        return 1;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    unsigned char head[4] = {0, 0, 0, 0};
    ssize_t got;
    // A read interrupted by a signal is tried again.
    do {
        got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0)
        return 1;
    // A file shorter than four bytes has no format byte to judge by and counts as new.
    if (isnew)
        *isnew = !(got == 4 && head[3] == kOldFormatByte);
    return 0;
}

void *bf_fastload(const char *name, short path, long, long argc, atom *argv)
{
    const char *shown = name ? name : "";
    std::string file;
    std::vector<unsigned char> bytes;
    int err = system_path(name, path, file);
    if (!err)
        err = read_whole(shown, file, bytes);
    if (err) {
        error("%s: can't open, error %d", shown, err);
        return nullptr;
    }
    // This reader only checks the header. decode starts again from the first byte with a reader of
    // its own.
    kiv::bf::Reader head(bytes.data(), bytes.size());
    uint32_t version = 0;
    if (!head.header(&version) || !valid_version(version)) {
        error("%s: can't open, bad header.", shown);
        return nullptr;
    }
    // The flag stays set when this function returns, so it also covers the evaluation below.
    if (version == BF_VERSION_LOCKED && !g_kiv_no_unlock)
        g_kiv_no_unlock = 1;
    std::vector<atom> atoms;
    try {
        atoms.reserve(1024);
        if (!kiv::bf::decode(bytes.data(), bytes.size(), atoms, true))
            return nullptr;
    } catch (const std::bad_alloc &) {
        error("%s: can't read, out of memory", shown);
        return nullptr;
    }
    // The values match those set by binbuf_read: 0 for text, 1 for the old binary format, 2 for
    // this one.
    g_binbuf_format = 2;
    void *made = nullptr;
    if (table_file(atoms, &made))
        return made;
    // With no receiver passed, the first atom of the list has to name one.
    return aeval(static_cast<long>(atoms.size()), atoms.data(), argc, argv, nullptr);
}

void *bf_singlefast(kiv_handle h, const char *name, long argc, atom *argv)
{
    if (!h || !*h)
        return nullptr;
    std::vector<atom> atoms;
    // Set for both the decoding and the messages sent. Running out of memory while decoding is
    // caught below, so that path also reaches the line that clears the flag.
    g_kiv_no_unlock = 1;
    bool ok;
    try {
        atoms.reserve(1024);
        ok = kiv::bf::decode(reinterpret_cast<const unsigned char *>(*h),
                             static_cast<size_t>(sysmem_handlesize(h)), atoms, false);
    } catch (const std::bad_alloc &) {
        error("%s: can't read, out of memory", name ? name : "");
        ok = false;
    }
    void *result = nullptr;
    if (ok)
        result = aeval(static_cast<long>(atoms.size()), atoms.data(), argc, argv, nullptr);
    g_kiv_no_unlock = 0;
    return result;
}

// ------------------------------------------------ message buffer files

long binbuf_read(binbuf *x, const char *name, short path, long binary)
{
    if (!x)
        return 1;
    // Cleared before the file is looked at, so a read that fails does not keep the old contents.
    binbuf_clear(x);
    const char *shown = name ? name : "";
    std::string file;
    std::vector<unsigned char> bytes;
    int err = system_path(name, path, file);
    if (!err)
        err = read_whole(shown, file, bytes);

    if (!binary) {
        if (err) {
            error("%s: can't load, error %d", shown, err);
            return -1;
        }
        char *text = reinterpret_cast<char *>(bytes.data());
        if (binbuf_text(x, &text, static_cast<long>(bytes.size())) != 0) {
            error("%s: can't load, out of memory", shown);
            return -1;
        }
        g_binbuf_format = 0;
        return 0;
    }

    // Unlike the text path, this posts no error of its own; only a refusal has been posted by
    // read_whole.
    if (err)
        return 1;
    // Tested before the version, since an old file should get its own message and not the one
    // about a bad magic number.
    if (bytes.size() >= 4 && bytes[3] == kOldFormatByte) {
        g_binbuf_format = 1;
        return binbuf_oldread(x, nullptr, name);
    }
    kiv::bf::Reader r(bytes.data(), bytes.size());
    uint32_t version = 0;
    if (!r.header(&version) || !valid_version(version)) {
        error("%s: bad magic number", shown);
        return -1;
    }
    sysmem_resizehandle(x->handle, kBinaryPresize);
    bool failed = false;
    try {
        atom a;
        for (;;) {
            const kiv::bf::Status st = r.next(&a);
            if (st == kiv::bf::Status::End)
                break;
            if (st == kiv::bf::Status::Broken || binbuf_insq(x, 1, &a, 1, 1) != 0) {
                failed = true;
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    g_binbuf_format = 2;
    if (failed) {
        // Drops the atoms inserted so far, so the caller gets the whole file or an empty buffer.
        binbuf_clear(x);
        return 1;
    }
    return 0;
}

long binbuf_oldread(binbuf *, void *, const char *name)
{
    error("%s: can't read old format files", name ? name : "");
    return 1;
}

long binbuf_write(binbuf *x, const char *name, short path, long binary)
{
    return binbuf_writefiletype(x, name, path, binary);
}

long binbuf_writefiletype(binbuf *x, const char *name, short path, long binary)
{
    if (!x)
        return 1;
    const char *shown = name ? name : "";
    if (binary) {
        // This uses the process-wide writer, so a bf_ write already in progress is abandoned.
        if (bf_opentowrite(name, path, 1) != 0)
            return 1;
        long tp = 0, vp = 0;
        atom a;
        while (!binbuf_getatom(x, &tp, &vp, &a))
            bf_putatom(&a);
        // bf_putatom returns nothing, so an encoding failure in the loop first shows up here,
        // together with write and commit errors.
        if (bf_closewrite() != 0) {
            error("%s: error %ld writing file", shown, s_last_file_error);
            return 1;
        }
        return 0;
    }

    // The complete text is built before the file is opened, so running out of memory here does not
    // touch an existing file.
    kiv_handle h = sysmem_newhandle(0);
    long len = 0;
    if (!h || binbuf_totext(x, h, &len) != 0) {
        sysmem_freehandle(h);
        error("%s: out of memory before writing file", shown);
        return 1;
    }
    std::string text;
    try {
        // The handle is read only when it has contents.
        text = with_line_feeds(len > 0 ? *h : "", len);
    } catch (const std::bad_alloc &) {
        sysmem_freehandle(h);
        error("%s: out of memory before writing file", shown);
        return 1;
    }
    sysmem_freehandle(h);

    std::string file;
    kiv::data::AtomicFile out;
    int err = system_path(name, path, file);
    if (!err)
        err = static_cast<int>(out.open(file.c_str()));
    if (err) {
        error("%s: error %d creating file", shown, err);
        return 1;
    }
    // The system's own code, so that a full disk and a folder in the way
    // read differently.
    err = static_cast<int>(out.write(text.data(), text.size()));
    if (!err)
        err = static_cast<int>(out.commit());
    if (err) {
        error("%s: error %d creating file", shown, err);
        return 1;
    }
    return 0;
}

// ------------------------------------------------- text file to handle

long readtohandle(const char *name, short path, char ***h, long *size)
{
    const char *shown = name ? name : "";
    std::string file;
    // A failure here is not final: the hook below is still asked by name, and an empty path
    // becomes ENOENT further down.
    if (system_path(name, path, file) == 0) {
        // The hook reads the file by itself, so the limits on type and size have to be checked
        // before it is called.
        const long refused = kiv::data::check_whole_file(file.c_str());
        if (kiv::data::post_refused_file(shown, refused))
            return 1;
    }
    // The file layer reads text in any encoding it knows; without it the
    // bytes are read here and taken as UTF-8.
    if (kiv_handle text = sysmem_newhandle(0)) {
        // 0, 1 and 2 settle the matter. Any other result frees the handle and falls through to the
        // plain read below.
        switch (g_kiv_hooks.path_readtextfile(name, path, text)) {
        case 0:
            // The size is taken while the handle is certain to exist, as it is freed next when the
            // caller wants only the size.
            if (size)
                *size = sysmem_handlesize(text);
            if (h)
                *h = text;
            else
                sysmem_freehandle(text);
            return 0;
        case 1:
            sysmem_freehandle(text);
            error("%s: can't open", shown);
            return 1;
        case 2:
            sysmem_freehandle(text);
            g_kiv_hooks.readerror(shown);
            return 1;
        default:
            sysmem_freehandle(text);
            break;
        }
    }
    std::vector<unsigned char> bytes;
    int err = file.empty() ? ENOENT : static_cast<int>(kiv::data::read_file(file.c_str(), bytes));
    // Memory and read errors go on to the alerts below; the rest end here, with a message unless
    // the refusal has already been posted.
    if (err && err != ENOMEM && err != EIO) {
        if (!kiv::data::post_refused_file(shown, err))
            error("%s: can't open", shown);
        return 1;
    }
    std::string text;
    if (!err) {
        try {
            text = with_line_feeds(reinterpret_cast<const char *>(bytes.data()),
                                   static_cast<long>(bytes.size()));
        } catch (const std::bad_alloc &) {
            err = ENOMEM;
        }
    }
    kiv_handle out = err ? nullptr : sysmem_newhandle(static_cast<long>(text.size()));
    // Null with err at 0 means that the handle itself could not be allocated, which is reported as
    // a lack of memory.
    if (!out) {
        if (err && err != ENOMEM) {
            g_kiv_hooks.readerror(shown);
        } else {
            char alert[256];
            std::snprintf(alert, sizeof alert, "Not enough memory to open %s", shown);
            g_kiv_hooks.ouchstring(alert);
        }
        return 1;
    }
    // A UTF-8 byte-order mark is not part of the text.
    size_t skip = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const long length = static_cast<long>(text.size() - skip);
    // The handle was made for the full text. With a mark in front, 10 bytes leave a length of 7,
    // and the handle's size must agree with the one reported.
    sysmem_resizehandle(out, length);
    if (length > 0)
        std::memcpy(*out, text.data() + skip, static_cast<size_t>(length));
    // A caller that passes h owns the handle from here on and has to free it.
    if (h)
        *h = out;
    else
        sysmem_freehandle(out);
    if (size)
        *size = length;
    return 0;
}

} // extern "C"

// Call this after bf_openfrombytes: opening closes the previous reader first, which would release
// an owner set too early. The owner is simply replaced, without releasing an earlier one, so set
// it once per open reader.
void kiv::bf::adopt_on_close(void (*release)(void *), void *context)
{
    s_reader_owner = ReaderOwner{release, context};
}
