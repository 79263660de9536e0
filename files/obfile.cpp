// The file object: typed reads and writes of one file.
#include "files/obfile.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <type_traits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "data/kivstring.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/locatefile.h"
#include "files/pathname.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

// "big" swaps and "little" does not: the host order is taken to be little.
static_assert(std::endian::native == std::endian::little);

namespace {

// Assigned as the last step of obfile_init, so a non-null value means the class is complete and
// registered. If class_new fails it stays null, and the next obfile_new tries the set-up again.
kivclass *s_class = nullptr;
symbol *s_bytesyms[256];  // one-character symbols by byte; byte 0 the empty symbol

symbol *S(const char *text)
{
    return gensym(text);
}

// The file pointer decides whether the object is open. The isopen field is a copy kept for the
// attribute, so obfile_open and obfile_close must change both together.
bool is_open(const t_obfile *x)
{
    return x->file != nullptr;
}

// Symbols are compared by pointer, which relies on gensym giving one symbol per text. "little" and
// "native" both answer false here, which is right because the host order is little.
bool big_endian(const t_obfile *x)
{
    return x->byteorder == S("big");
}

// A null or empty symbol counts as "TEXT", so an object without type arguments still has a type to
// give a file it creates.
filetype type_code(symbol *s)
{
    return !s || !s->name[0] ? fileformat_symtofiletype(S("TEXT")) : fileformat_symtofiletype(s);
}

// Goes through a byte array so that one body serves integers and floats without reading a value
// through a pointer of another type. For an int16_t, 0x0102 becomes 0x0201.
template <typename T>
T swapped(T value)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Swapping twice gives the value back, so write_values and read_values share this one function for
// both directions.
template <typename T>
T ordered(const t_obfile *x, T value)
{
    return big_endian(x) ? swapped(value) : value;
}

// Bytes written; 0 when closed.
long write_bytes(t_obfile *x, const void *bytes, int64_t count)
{
    // The count test also covers an empty vector, whose data() may be null.
    if (!is_open(x) || count <= 0)
        return 0;
    // n goes in as the wanted count and is read back as the count written, which is what the
    // callers report.
    int64_t n = count;
    sysfile_write(x->file, &n, bytes);
    return long(n);
}

// Reads at most count items of size bytes (count first cut to the items
// the rest of the file holds, so a huge count allocates nothing more).
// The bytes read; empty when closed, without count, or for a count below 1.
std::vector<unsigned char> read_items(t_obfile *x, long argc, atom *argv, int64_t size)
{
    std::vector<unsigned char> bytes;
    if (!is_open(x) || argc < 1 || !argv)
        return bytes;
    const int64_t count = atom_getlong(argv);
    if (count <= 0)
        return bytes;
    int64_t pos = 0, eof = 0;
    if (sysfile_getpos_64(x->file, &pos) != 0 || sysfile_geteof_64(x->file, &eof) != 0)
        return bytes;
    // The position can lie beyond the end of the file, and the difference is then negative; it is
    // taken as nothing left.
    const int64_t left = std::max<int64_t>(0, eof - pos);
    // Dividing instead of multiplying keeps a huge count from overflowing. With 10 bytes left and
    // size 4, a count of 2 gives 8 bytes; a count of 3 exceeds 10 / 4 = 2 and gives all 10, so the
    // result need not be a multiple of size. read_values drops such a tail.
    const int64_t wanted = count > left / size ? left : count * size;
    if (wanted <= 0)
        return bytes;
    bytes.resize(size_t(wanted));
    int64_t n = wanted;
    sysfile_read(x->file, &n, bytes.data());
    // n now holds the count read, so a short read shrinks the buffer and no filler zeros reach the
    // callers.
    bytes.resize(size_t(std::max<int64_t>(0, n)));
    return bytes;
}

void answer_long(atom *rv, long value)
{
    if (rv)
        atom_setlong(rv, value);
}

// With no atoms rv is left untouched, so a caller sees "nothing read" as an unset answer and not
// as an empty array. The rv test comes first so that no array is made that nobody would own.
void answer_array(atom *rv, const std::vector<atom> &atoms)
{
    if (!rv || atoms.empty())
        return;
    if (_atomarray *a = atomarray_new(long(atoms.size()), atoms.data()))
        atom_setobj(rv, a);
}

// --- writing -----------------------------------------------------------------------------

long obfile_writebytes(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    std::vector<unsigned char> bytes;
    for (long i = 0; i < argc; ++i)
        bytes.push_back(static_cast<unsigned char>(atom_getlong(argv + i)));
    answer_long(rv, write_bytes(x, bytes.data(), int64_t(bytes.size())));
    return 0;
}

// Writes one byte per argument, the first of the symbol's name. A number gives byte 0, and so does
// the empty symbol, whose first byte is its terminator; obfile_readchars turns that byte back into
// the empty symbol.
long obfile_writechars(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    std::vector<unsigned char> bytes;
    for (long i = 0; i < argc; ++i)
        bytes.push_back(atom_gettype(argv + i) == A_SYM
                            ? static_cast<unsigned char>(atom_getsym(argv + i)->name[0])
                            : 0);
    answer_long(rv, write_bytes(x, bytes.data(), int64_t(bytes.size())));
    return 0;
}

// Only the first argument is used, and no terminating zero is written, so a reader has to know the
// length. A missing or non-symbol argument counts as empty text and answers 0.
long obfile_writestring(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    const char *text = argc > 0 && atom_gettype(argv) == A_SYM ? atom_getsym(argv)->name : "";
    answer_long(rv, write_bytes(x, text, int64_t(std::strlen(text))));
    return 0;
}

// "writeint16" .. "writefloat64".
template <typename T>
long write_values(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    std::vector<T> values;
    for (long i = 0; i < argc; ++i) {
        T v;
        if constexpr (std::is_floating_point_v<T>)
            v = T(atom_getfloat(argv + i));
        else
            v = T(atom_getlong(argv + i));  // cut to the low bits
        // The cut comes before the swap, so the low bits are kept whatever the byte order: 70000
        // as int16_t is 4464 (70000 - 65536), and that value is then put in file order.
        values.push_back(ordered(x, v));
    }
    const long bytes = write_bytes(x, values.data(), int64_t(values.size() * sizeof(T)));
    // Answers values and not bytes; the division leaves out a value written in part, so 10 bytes
    // of int32_t count as 2.
    answer_long(rv, bytes / long(sizeof(T)));
    return 0;
}


long obfile_writeline(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    const char *text = argc > 0 && atom_gettype(argv) == A_SYM ? atom_getsym(argv)->name : "";
    // The answer covers the text alone, without the line break. Empty text writes nothing here,
    // but the break below still goes out and makes an empty line.
    const long written = write_bytes(x, text, int64_t(std::strlen(text)));
    // "unix" and "native" both end up at "\n".
    const char *brk = x->linebreak == S("dos") ? "\r\n" : x->linebreak == S("mac") ? "\r" : "\n";
    write_bytes(x, brk, int64_t(std::strlen(brk)));
    answer_long(rv, written);
    return 0;
}

// --- reading -----------------------------------------------------------------------------

long obfile_readbytes(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    std::vector<atom> atoms;
    // The bytes are unsigned, so the answered numbers run from 0 to 255.
    for (unsigned char b : read_items(x, argc, argv, 1)) {
        atom a;
        atom_setlong(&a, b);
        atoms.push_back(a);
    }
    answer_array(rv, atoms);
    return 0;
}

long obfile_readchars(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    std::vector<atom> atoms;
    for (unsigned char b : read_items(x, argc, argv, 1)) {
        atom a;
        // The table has an entry for byte 0 as well, so the array holds one atom for each byte
        // read.
        atom_setsym(&a, s_bytesyms[b]);
        atoms.push_back(a);
    }
    answer_array(rv, atoms);
    return 0;
}

// The file position moves past the bytes read, even when the symbol ends earlier at a zero byte.
// When nothing could be read, rv stays unset.
long obfile_readstring(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    const std::vector<unsigned char> bytes = read_items(x, argc, argv, 1);
    if (bytes.empty() || !rv)
        return 0;
    const std::string text(bytes.begin(), bytes.end());
    atom_setsym(rv, gensym(text.c_str()));  // ends at the first zero byte
    return 0;
}

// "readint16" .. "readfloat64".
template <typename T>
long read_values(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    const std::vector<unsigned char> bytes = read_items(x, argc, argv, sizeof(T));
    std::vector<atom> atoms;
    // A last piece shorter than one value is dropped: 10 bytes of int32_t give the values at 0 and
    // 4, and at 8 the test 12 <= 10 ends the loop.
    for (size_t at = 0; at + sizeof(T) <= bytes.size(); at += sizeof(T)) {
        T v;
        // Copied and not read through a cast pointer, since the bytes are a plain buffer and not
        // objects of type T.
        std::memcpy(&v, bytes.data() + at, sizeof(T));
        v = ordered(x, v);
        atom a;
        if constexpr (std::is_floating_point_v<T>)
            atom_setfloat(&a, double(v));
        else
            atom_setlong(&a, atom_long(v));
        atoms.push_back(a);
    }
    answer_array(rv, atoms);
    return 0;
}


// Reads a chunk, looks for the first break in it and moves the file back to just after that break.
// An empty line answers the empty symbol, while the end of the file leaves rv unset, so a caller
// can tell the two apart. If the chunk holds no break, the whole chunk is answered and the next
// call goes on within the same line.
long obfile_readline(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    atom count;
    atom_setlong(&count, argc > 0 ? atom_getlong(argv) : OBFILE_DEFAULT_LINE);
    const std::vector<unsigned char> bytes = read_items(x, 1, &count, 1);
    if (bytes.empty())
        return 0;
    const auto brk = std::find_if(bytes.begin(), bytes.end(),
                                  [](unsigned char c) { return c == '\r' || c == '\n'; });
    if (brk != bytes.end()) {
        // With "ab\r\ncd" read as 6 bytes, the break is at 2, after becomes 3 and then 4 for the
        // "\n", and the file moves back by 6 - 4 = 2, to "cd". The size test keeps the look at the
        // next byte inside the buffer.
        size_t after = size_t(brk - bytes.begin()) + 1;
        if (*brk == '\r' && after < bytes.size() && bytes[after] == '\n')
            ++after;
        // Back to just after the break: the rest is the next line's.
        sysfile_setpos_64(x->file, SYSFILE_FROMMARK, -int64_t(bytes.size() - after));
    }
    if (rv)
        atom_setsym(rv, gensym(std::string(bytes.begin(), brk).c_str()));
    return 0;
}

long obfile_readtext(t_obfile *x, symbol *, long argc, atom *argv, atom *rv)
{
    if (!is_open(x))
        return -1;
    // The zero-terminate flag is added to whatever flags the caller gives.
    const long flags = (argc > 0 ? long(atom_getlong(argv)) : 1) | SYSFILE_TEXT_ZERO_TERMINATE;
    kiv_handle h = sysmem_newhandle(0);
    if (!h)
        return -1;
    sysfile_readtextfile(x->file, h, 0, flags);
    // A failed conversion leaves raw bytes without their terminator.
    const long size = sysmem_handlesize(h);
    // The copy is bounded by the handle's size, because a missing terminator would let a plain
    // C-string copy run on. The resize below then cuts the text at its first zero byte, which also
    // drops the terminator if it is there.
    std::string text = *h && size > 0 ? std::string(*h, size_t(size)) : std::string();
    text.resize(std::strlen(text.c_str()));
    sysmem_freehandle(h);
    _string *s = string_new(text.c_str());
    // The new string object passes to the caller through rv; without rv nobody would own it, so it
    // is freed.
    if (s && rv)
        atom_setobj(rv, s);
    else if (s)
        object_free(s);
    return 0;
}

// --- attributes --------------------------------------------------------------------------

kiv_err one_atom(long *ac, atom **av)
{
    char alloc;
    return atom_alloc(ac, av, &alloc) == 0 ? 0 : -4;
}

// Never fails: a value that is missing, not a symbol or not among kept becomes the fallback. This
// is why the setters leave their default out of the kept list; setting "read", for example,
// reaches the field through otherwise.
kiv_err set_choice(symbol **field, long ac, atom *av, std::initializer_list<const char *> kept,
                   const char *otherwise)
{
    symbol *s = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    for (const char *k : kept)
        if (s == S(k)) {
            *field = s;
            return 0;
        }
    *field = S(otherwise);
    return 0;
}

// Takes effect with the next value read or written, because ordered looks at the field for each
// value.
kiv_err set_byteorder(t_obfile *x, object *, long ac, atom *av)
{
    return set_choice(&x->byteorder, ac, av, {"big", "little"}, "native");
}
kiv_err set_linebreak(t_obfile *x, object *, long ac, atom *av)
{
    return set_choice(&x->linebreak, ac, av, {"dos", "mac", "unix"}, "native");
}
// Changes the field alone. A file already open keeps its permission until obfile_open runs again.
kiv_err set_access(t_obfile *x, object *, long ac, atom *av)
{
    return set_choice(&x->access, ac, av, {"write", "readwrite"}, "read");
}

// Worked out from the folder id on each request by asking for the path of an empty file name.
kiv_err get_foldername(t_obfile *x, object *, long *ac, atom **av)
{
    if (one_atom(ac, av) != 0)
        return -4;
    char name[KIV_PATH_BUFSIZE] = "";
    path_topotentialname(x->path, "", name, 0);
    atom_setsym(*av, S(name));
    return 0;
}

// "position" and "eof": 0 while closed.
template <long (*read)(sysfile *, int64_t *)>
kiv_err get_filelong(t_obfile *x, object *, long *ac, atom **av)
{
    if (one_atom(ac, av) != 0)
        return -4;
    int64_t value = 0;
    if (is_open(x))
        read(x->file, &value);
    atom_setlong(*av, value);
    return 0;
}

// Ignored while the file is closed, and still answers 0.
kiv_err set_position(t_obfile *x, object *, long ac, atom *av)
{
    if (is_open(x) && ac > 0 && av)
        sysfile_setpos_64(x->file, SYSFILE_FROMSTART, atom_getlong(av));
    return 0;
}

// A negative size is ignored, as is any size while the file is closed.
kiv_err set_eof(t_obfile *x, object *, long ac, atom *av)
{
    if (is_open(x) && ac > 0 && av && atom_getlong(av) >= 0)
        sysfile_seteof_64(x->file, atom_getlong(av));
    return 0;
}

// Fits obfile_open to the A_GIMME signature. The arguments are ignored; the file opened is the one
// in the filename field.
long obfile_openmessage(t_obfile *x, symbol *, long, atom *)
{
    return obfile_open(x);
}

void obfile_free(t_obfile *x)
{
    obfile_close(x);
}

void add_attr(kivclass *c, const char *name, const char *type, long flags, method get, method set,
              long offset)
{
    class_addattr(c, attr_offset_new(name, S(type), flags, get, set, offset));
}

// The folder part of a name ends at its last "/": ":" and "\" are name
// characters on Linux.
long create_file(t_obfile *x, const char *name)
{
    pathid path = 0;
    char file[KIV_FILENAME_BUFSIZE];
    const char *slash = std::strrchr(name, '/');
    if (slash) {
        // "/tmp/a.txt" gives the folder "/tmp" and the file "a.txt". For "/a.txt" the slash is the
        // first character, and the extra 1 keeps it so that the folder is "/" and not empty.
        const std::string folder(name, size_t(slash - name) + (slash == name ? 1 : 0));
        char rest[KIV_FILENAME_BUFSIZE];
        // Text left over in rest means that the last part of the folder name did not resolve to a
        // folder, so nothing is created.
        if (path_frompathname(folder.c_str(), &path, rest) != 0 || rest[0])
            return -1;
        strncpy_zero(file, slash + 1, sizeof file);
    } else {
        strncpy_zero(file, name, sizeof file);
    }
    const long err = path_createsysfile(file, path, type_code(x->filetype), &x->file);
    // The object learns its new folder and bare file name only on success. A failed creation
    // leaves path at 0, so the next open searches again.
    if (err == 0) {
        x->path = path;
        x->filename = S(file);
    }
    return err;
}

} // namespace

extern "C" {

void obfile_init(void)
{
    if (s_class)
        return;
    s_bytesyms[0] = S("");
    // 65 gives the symbol "A". The loop starts at 1 since byte 0 would be the terminator itself;
    // its entry is set above. The table is filled before the class exists, so obfile_readchars
    // finds it complete.
    for (int b = 1; b < 256; ++b) {
        const char text[2] = {char(b), 0};
        s_bytesyms[b] = S(text);
    }
    kivclass *c = class_new("obfile", kiv::as_method(obfile_new), kiv::as_method(obfile_free),
                            long(sizeof(t_obfile)), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(obfile_openmessage), "open", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(obfile_close), "close", 0);
    struct Data {
        const char *name;
        method fn;
    };
    const Data data[] = {
        {"writebytes", kiv::as_method(obfile_writebytes)},
        {"readbytes", kiv::as_method(obfile_readbytes)},
        {"writechars", kiv::as_method(obfile_writechars)},
        {"readchars", kiv::as_method(obfile_readchars)},
        {"writestring", kiv::as_method(obfile_writestring)},
        {"readstring", kiv::as_method(obfile_readstring)},
        {"writeint16", kiv::as_method(write_values<int16_t>)},
        {"readint16", kiv::as_method(read_values<int16_t>)},
        {"writeint32", kiv::as_method(write_values<int32_t>)},
        {"readint32", kiv::as_method(read_values<int32_t>)},
        {"writefloat32", kiv::as_method(write_values<float>)},
        {"readfloat32", kiv::as_method(read_values<float>)},
        {"writefloat64", kiv::as_method(write_values<double>)},
        {"readfloat64", kiv::as_method(read_values<double>)},
        {"writeline", kiv::as_method(obfile_writeline)},
        {"readline", kiv::as_method(obfile_readline)},
        {"readtext", kiv::as_method(obfile_readtext)},
    };
    // These methods take the return atom as their fifth parameter. A function with another
    // signature must not join this table.
    for (const Data &d : data)
        class_addmethod(c, d.fn, d.name, A_GIMMEBACK, 0);

    const long readonly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    add_attr(c, "filename", "symbol", 0, nullptr, nullptr, long(offsetof(t_obfile, filename)));
    class_addattr(c, attr_offset_array_new("typelist", S("symbol"), OBFILE_MAX_TYPES, 0, nullptr,
                                           nullptr, long(offsetof(t_obfile, typecount)),
                                           long(offsetof(t_obfile, typelist))));
    add_attr(c, "filetype", "symbol", 0, nullptr, nullptr, long(offsetof(t_obfile, filetype)));
    add_attr(c, "byteorder", "symbol", 0, nullptr, kiv::as_method(set_byteorder),
             long(offsetof(t_obfile, byteorder)));
    add_attr(c, "linebreak", "symbol", 0, nullptr, kiv::as_method(set_linebreak),
             long(offsetof(t_obfile, linebreak)));
    add_attr(c, "access", "symbol", 0, nullptr, kiv::as_method(set_access),
             long(offsetof(t_obfile, access)));
    add_attr(c, "isopen", "long", readonly, nullptr, nullptr, long(offsetof(t_obfile, isopen)));
    class_addattr(c, attribute_new("foldername", S("symbol"), readonly,
                                   kiv::as_method(get_foldername), nullptr));
    class_addattr(c, attribute_new("position", S("long"), 0,
                                   kiv::as_method(get_filelong<sysfile_getpos_64>),
                                   kiv::as_method(set_position)));
    class_addattr(c, attribute_new("eof", S("long"), 0,
                                   kiv::as_method(get_filelong<sysfile_geteof_64>),
                                   kiv::as_method(set_eof)));
    class_register(S("nobox"), c);
    s_class = c;
}

t_obfile *obfile_new(symbol *, long argc, atom *argv)
{
    // Sets the class up if start-up has not done so; later calls return at once.
    obfile_init();
    if (!s_class)
        return nullptr;
    auto *x = reinterpret_cast<t_obfile *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->filename = argc > 0 && atom_gettype(argv) == A_SYM ? atom_getsym(argv) : S("");
    x->access = argc > 1 && atom_gettype(argv + 1) == A_SYM ? atom_getsym(argv + 1) : S("read");
    x->filetype = S("");
    x->byteorder = S("native");
    x->linebreak = S("native");
    // Arguments 0 and 1 are the name and the access, so the types start at 2, and non-symbols are
    // skipped: after them, TEXT 5 JSON gives two types. Counting starts from the typecount
    // object_alloc leaves, so the code relies on new objects being zeroed, as it does for path and
    // file.
    for (long i = 2; i < argc && x->typecount < OBFILE_MAX_TYPES; ++i)
        if (atom_gettype(argv + i) == A_SYM)
            x->typelist[x->typecount++] = atom_getsym(argv + i);
    if (x->typecount > 0)
        x->filetype = x->typelist[0];
    // The result is dropped on purpose: the object is returned even when the file could not be
    // opened, and isopen tells which it was.
    obfile_open(x);
    return x;
}

long obfile_open(t_obfile *x)
{
    if (!x)
        return -1;
    obfile_close(x);
    // An object without a file name is no error; it just stays closed.
    if (!x->filename || !x->filename->name[0])
        return 0;
    char name[KIV_PATH_BUFSIZE];
    strncpy_zero(name, x->filename->name, sizeof name);
    filetype types[OBFILE_MAX_TYPES];
    for (int32_t i = 0; i < x->typecount; ++i)
        types[i] = type_code(x->typelist[i]);
    long found = 0;
    filetype type = 0;
    // The search path is consulted only while no folder is known. Once path is set, a reopen goes
    // straight to that folder and found stays 0.
    if (x->path == 0) {
        pathid path = 0;
        found = locatefile_extended(name, &path, &type, types, short(x->typecount));
        if (found == 0)
            x->path = path;
    }
    long err;
    if (x->access == S("read")) {
        // Read access never creates a file, so a failed look-up ends here with its error.
        if (found != 0)
            return found;
        err = path_opensysfile(name, x->path, &x->file, PATH_PERM_READ);
    } else if (found != 0) {
        err = create_file(x, name);
        // create_file has put the bare name into filename, so "/tmp/a.txt" is now "a.txt". The
        // local copy must follow, because the type look-up and the final assignment below use it
        // together with the folder id.
        strncpy_zero(name, x->filename->name, sizeof name);
    } else {
        // Any access other than "read" and "write" opens for both, including an unknown one kept
        // by the constructor.
        err = path_opensysfile(name, x->path, &x->file,
                               x->access == S("write") ? PATH_PERM_WRITE : PATH_PERM_READWRITE);
    }
    if (err != 0) {
        x->file = nullptr;
        return err;
    }
    x->isopen = x->file ? 1 : 0;
    // type is still 0 when the look-up was skipped or found nothing. If it cannot be told here
    // either, the filetype field keeps its earlier value.
    if (type == 0)
        getfiletype(name, x->path, &type);
    if (type)
        x->filetype = fileformat_filetypetosym(type);
    x->filename = S(name);
    return 0;
}

// May be called on a closed or null object, which obfile_open and obfile_free rely on.
void obfile_close(t_obfile *x)
{
    if (!x || !x->file)
        return;
    sysfile_close(x->file);
    x->file = nullptr;
    x->isopen = 0;
}

} // extern "C"
