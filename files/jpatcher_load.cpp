// JSON patcher files, their parse cache, and device documents.
#include "files/jpatcher_load.h"
#include "files/jpatcher_load_internal.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "data/dictionary.h"
#include "data/hashtab.h"
#include "data/jsonreader.h"
#include "data/jsonreader_internal.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/loader.h"
#include "files/loader_internal.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/loadargs.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/typedcall.h"
#include "kernel/atom.h"
#include "kernel/dispatch.h"

using kiv::files::fourcc;
using kiv::files::tr_format;

namespace {

_hashtab *s_cache = nullptr;
long s_depth = 0;
// The boxes and cords of a patcher's document set aside as text: its
// "boxes" and "lines", each made when its turn comes.
struct Aside {
    _jsonreader_aside *boxes = nullptr;
    _jsonreader_aside *lines = nullptr;

    // Both stores, or none when either cannot be had.
    static Aside make()
    {
        Aside a{jsonreader_aside_new(), jsonreader_aside_new()};
        if (!a.boxes || !a.lines)
            a.release();
        return a;
    }
    void release()
    {
        jsonreader_aside_free(boxes);
        jsonreader_aside_free(lines);
        boxes = lines = nullptr;
    }
    explicit operator bool() const { return boxes && lines; }
};

// What was set aside from the document whose patcher is being made, and
// that patcher's dictionary (nested loads restore them).
Aside s_aside;
_dictionary *s_aside_for = nullptr;

// The device-kind chunk holds this many bytes.
constexpr uint32_t kDeviceKindBytes = 4;
// Chunk tags and lengths are this many bytes each.
constexpr int64_t kChunkFieldBytes = 4;
// Version numbers assumed for a device that names its version partly.
constexpr atom_long kDefaultMajor = 5;
constexpr atom_long kDefaultMinor = 1;
constexpr atom_long kDefaultRevision = 8;

symbol *cache_key(const char *name, pathid path)
{
    std::string key = std::string(name) + "+" + std::to_string(path);
    return gensym(key.c_str());
}

bool is_dictionary(object *o)
{
    return o && object_classname(o) == gensym("dictionary");
}

void free_value(atom &a)
{
    if (a.type == A_OBJ && a.value.obj)
        object_free(a.value.obj);
    a.type = A_NOTHING;
}

// Reads exactly count bytes; false when fewer are there.
bool read_exact(sysfile *f, void *dst, int64_t count)
{
    int64_t n = count;
    const long err = sysfile_read(f, &n, dst);
    return n == count && (err == 0 || err == SYSFILE_ERR_EOF);
}

// The bytes between the position and the end of the file.
int64_t remaining(sysfile *f)
{
    int64_t length = 0, position = 0;
    if (sysfile_geteof_64(f, &length) != 0 || sysfile_getpos_64(f, &position) != 0)
        return -1;
    return length - position;
}

uint32_t tag_of(const unsigned char b[4])
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
           uint32_t(b[3]);
}

uint32_t little_endian(const unsigned char b[4])
{
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
           (uint32_t(b[3]) << 24);
}

object *application()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

// Asks the application whether the device's version can be loaded: true
// to go on.
bool version_accepted(const char *text, long length)
{
    _jsonreader *reader = jsonreader_new();
    if (!reader)
        return true;
    atom parsed{};
    bool accepted = true;
    if (jsonreader_parse_len(reader, text, length, &parsed) == 0 && parsed.type == A_OBJ &&
        is_dictionary(parsed.value.obj)) {
        auto *top = reinterpret_cast<_dictionary *>(parsed.value.obj);
        object *patcher = nullptr, *version = nullptr;
        dictionary_getdictionary(top, gensym("patcher"), &patcher);
        if (is_dictionary(patcher))
            dictionary_getdictionary(reinterpret_cast<_dictionary *>(patcher),
                                     gensym("appversion"), &version);
        object *app = application();
        if (is_dictionary(version) && app) {
            auto *v = reinterpret_cast<_dictionary *>(version);
            atom_long major = 0, minor = 0, revision = 0;
            dictionary_getdeflong(v, gensym("major"), &major, kDefaultMajor);
            dictionary_getdeflong(v, gensym("minor"), &minor, kDefaultMinor);
            dictionary_getdeflong(v, gensym("revision"), &revision, kDefaultRevision);
            atom av[3];
            atom_setlong(&av[0], major);
            atom_setlong(&av[1], minor);
            atom_setlong(&av[2], revision);
            atom rv{};
            if (object_method_typed(app, gensym("checkpatcherversion"), 3, av, &rv) == 0)
                accepted = atom_getlong(&rv) == 0;
        }
    }
    free_value(parsed);
    object_free(reinterpret_cast<object *>(reader));
    return accepted;
}

// The text of a patcher file in a new handle (*text, zero-terminated;
// *length without the zero), or -1 with the loader's error posted.
long read_patcher_text(const char *name, pathid path, kiv_handle *text, long *length)
{
    *text = nullptr;
    sysfile *f = nullptr;
    const long err = path_opensysfile(name, path, &f, PATH_PERM_READ);
    if (err != 0 || !f) {
        error(tr_format("can't load patcher: error %d opening %s"), static_cast<int>(err), name);
        return -1;
    }
    kiv_handle h = sysmem_newhandle(0);
    if (!h) {
        sysfile_close(f);
        return -1;
    }
    sysfile_readtextfile(f, h, 0, SYSFILE_TEXT_LF_BREAKS | SYSFILE_TEXT_ZERO_TERMINATE);
    sysfile_close(f);
    long size = sysmem_handlesize(h);
    // The zero byte after the text is there even when the read left raw
    // bytes behind.
    if (size == 0 || (*h)[size - 1] != '\0') {
        sysmem_resizehandle(h, size + 1);
        (*h)[size] = '\0';
        size++;
    }
    if (size - 1 < 0) {
        error("jpatcher_load_namespace: patcher [%s] is too big!", name);
        sysmem_freehandle(h);
        return -1;
    }
    *text = h;
    *length = size - 1;
    return 0;
}

void post_parse_error(_jsonreader *reader, const char *text, const char *name)
{
    char message[JSONREADER_ERRORSTRING_SIZE];
    jsonreader_errorstring_n(reader, text, message, sizeof message);
    error(tr_format("error parsing patcher file %s"), name ? name : "");
    error("%s", message);
}

// Makes the patcher from d; with consumable, d is the load's own and is
// freed after it, so the patcher may free each box's and cord's dictionary
// once it has made them (JPATCHER_LOADCONSUME_SYMBOL), and takes the cords
// boxes and cords set aside in aside (none: nothing) as it makes them.
object *load_fromdictionary(const char *name, pathid path, _dictionary *d, long argc,
                            atom *argv, symbol *classnamespace, bool consumable,
                            Aside aside = {})
{
    if (!d)
        return nullptr;
    object *sub = nullptr;
    dictionary_getdictionary(d, gensym("patcher"), &sub);
    if (!is_dictionary(sub)) {
        error("patcher file %s missing patcher!", name ? name : "");
        return nullptr;
    }
    auto *patcher = reinterpret_cast<_dictionary *>(sub);
    symbol *arguments = gensym("arguments");
    dictionary_deleteentry(patcher, arguments);
    if (argc > 0 && argv)
        dictionary_appendatoms(patcher, arguments, argc, argv);
    // The file's own text must never name the file a save goes to: what a
    // load without a name and folder (a device document, a buffer) finds
    // there goes, and the patcher is left without a file.
    symbol *filename = gensym("filename");
    symbol *vol = gensym("vol");
    if (name && name[0] && path != 0) {
        dictionary_appendsym(patcher, filename, gensym(name));
        dictionary_appendlong(patcher, vol, path);
    } else {
        dictionary_deleteentry(patcher, filename);
        dictionary_deleteentry(patcher, vol);
    }
    symbol *ns = (classnamespace && classnamespace->name[0]) ? classnamespace : gensym("box");
    dictionary_appendsym(patcher, gensym("classnamespace"), ns);
    atom a;
    atom_setobj(&a, sub);
    // Only the dictionary stamped here may give a patcher its file: the
    // patcher compares against this binding (nested loads restore it).
    symbol *stamp = gensym(JPATCHER_LOADSTAMP_SYMBOL);
    void *outer = stamp->thing;
    stamp->thing = sub;
    symbol *consume = gensym(JPATCHER_LOADCONSUME_SYMBOL);
    void *outer_consume = consume->thing;
    consume->thing = consumable ? sub : nullptr;
    const Aside outer_aside = s_aside;
    _dictionary *const outer_aside_for = s_aside_for;
    s_aside = consumable ? aside : Aside{};
    s_aside_for = s_aside ? patcher : nullptr;
    auto *made = static_cast<object *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    s_aside = outer_aside;
    s_aside_for = outer_aside_for;
    consume->thing = outer_consume;
    stamp->thing = outer;
    return made;
}

// Parses length bytes of patcher text into parsed; false, with the parse
// error posted and nothing left in parsed, when it is not JSON. With aside,
// the objects of the patcher's "boxes" and "lines" are set aside there.
bool parse_patcher_text(const char *name, const char *text, long length, atom &parsed,
                        Aside aside = {})
{
    parsed = atom{};
    _jsonreader *reader = jsonreader_new();
    if (!reader)
        return false;
    symbol *const arrays[] = {gensym("boxes"), gensym("lines")};
    _jsonreader_aside *const stores[] = {aside.boxes, aside.lines};
    const bool read = (aside ? jsonreader_parse_setaside_arrays(reader, text, length, &parsed,
                                                                 gensym("patcher"), 2, arrays,
                                                                 stores)
                             : jsonreader_parse_len(reader, text, length, &parsed)) == 0;
    if (!read) {
        post_parse_error(reader, text, name);
        free_value(parsed);
    }
    object_free(reinterpret_cast<object *>(reader));
    return read;
}

// Whether the document of a load goes into the parse cache: when may_cache,
// a cache exists and a name is given.
bool cached_document(const char *name, bool may_cache)
{
    return may_cache && s_cache && name && name[0];
}

// Builds the patcher from a parsed document the load owns: the document
// goes into the parse cache (cached_document); else it is freed, and the
// patcher may use it up as it is made, taking what was set aside in aside.
object *build_parsed(const char *name, pathid path, atom &parsed, long argc, atom *argv,
                     symbol *classnamespace, bool may_cache, Aside aside)
{
    auto *d = (parsed.type == A_OBJ && is_dictionary(parsed.value.obj))
                  ? reinterpret_cast<_dictionary *>(parsed.value.obj)
                  : nullptr;
    // Valid JSON that is not an object (an array at the top) holds no
    // patcher either, and must not fail without a word.
    if (!d)
        error("patcher file %s missing patcher!", name ? name : "");
    const bool keep = d && cached_document(name, may_cache);
    object *made = load_fromdictionary(name, path, d, argc, argv, classnamespace, !keep,
                                       keep ? Aside{} : aside);
    if (keep)
        hashtab_store(s_cache, cache_key(name, path), d);
    else
        free_value(parsed);
    return made;
}

// The element of the patcher's store set aside at index (see
// jpatcher_load_takeline), then forgotten with those on the side already
// made.
long take_set_aside(_dictionary *patcher, _jsonreader_aside *store, atom_long index,
                    atom *result, void (*forget)(_jsonreader_aside *, atom_long))
{
    if (!patcher || patcher != s_aside_for) {
        if (result)
            *result = atom{};
        return -1;
    }
    const long taken = jsonreader_aside_take(store, index, result);
    forget(store, index);
    return taken;
}

} // namespace

extern "C" {

long jpatcher_dictionaryfile_isjpatcher(const char *name, pathid path)
{
    sysfile *f = nullptr;
    if (!name || path_opensysfile(name, path, &f, PATH_PERM_READ) != 0 || !f)
        return 0;
    char buf[JPATCHER_SNIFF_BYTES] = {};
    int64_t count = sizeof buf;
    sysfile_read(f, &count, buf);
    sysfile_close(f);
    static constexpr char kWord[] = "\"patcher\"";
    const size_t word = sizeof kWord - 1;
    for (int64_t i = 0; i + static_cast<int64_t>(word) <= count; i++) {
        if (std::memcmp(buf + i, kWord, word) == 0)
            return 1;
    }
    return 0;
}

object *jpatcher_load_namespace(const char *name, pathid path, long argc, atom *argv,
                                symbol *classnamespace)
{
    if (!name || !jpatcher_dictionaryfile_isjpatcher(name, path))
        return nullptr;
    s_depth++;
    bool owner = false;
    _dictionary *cached = nullptr;
    if (s_cache) {
        void *value = nullptr;
        if (hashtab_lookup(s_cache, cache_key(name, path), &value) == 0)
            cached = static_cast<_dictionary *>(value);
    } else {
        s_cache = hashtab_new(0);
        owner = s_cache != nullptr;
    }

    object *made = nullptr;
    if (cached) {
        made = jpatcher_load_fromdictionary_namespace(name, path, cached, argc, argv,
                                                      classnamespace);
    } else {
        kiv_handle text = nullptr;
        long length = 0;
        if (read_patcher_text(name, path, &text, &length) == 0) {
            // The outermost load frees the cache as it returns: its own
            // document is kept nowhere and its patcher may use it up.
            Aside aside = cached_document(name, !owner) ? Aside{} : Aside::make();
            atom parsed{};
            const bool read = parse_patcher_text(name, *text, length, parsed, aside);
            // The text goes before the patcher is made: a large file's text
            // would otherwise stay beside its dictionaries and its objects.
            sysmem_freehandle(text);
            if (read)
                made = build_parsed(name, path, parsed, argc, argv, classnamespace, !owner,
                                    aside);
            aside.release();
        }
    }

    if (owner) {
        _hashtab *cache = s_cache;
        s_cache = nullptr;
        object_free(cache);
    }
    s_depth--;
    return made;
}

object *jpatcher_load(const char *name, pathid path, long argc, atom *argv)
{
    return jpatcher_load_namespace(name, path, argc, argv, gensym("box"));
}

long jpatcher_checkfile(const char *name, pathid path)
{
    if (!name)
        return -1;
    kiv_handle text = nullptr;
    long length = 0;
    if (read_patcher_text(name, path, &text, &length) != 0)
        return -1;
    long err = -1;
    atom parsed{};
    if (parse_patcher_text(name, *text, length, parsed)) {
        if (parsed.type != A_OBJ || !is_dictionary(parsed.value.obj))
            error("patcher file %s missing patcher!", name);
        else
            err = 0;
        free_value(parsed);
    }
    sysmem_freehandle(text);
    return err;
}

object *jpatcher_load_frombuffer_namespace(const char *name, pathid path, const char *text,
                                           long length, long argc, atom *argv,
                                           symbol *classnamespace)
{
    Aside aside = cached_document(name, true) ? Aside{} : Aside::make();
    atom parsed{};
    object *made = nullptr;
    if (parse_patcher_text(name, text, length, parsed, aside))
        made = build_parsed(name, path, parsed, argc, argv, classnamespace, true, aside);
    aside.release();
    return made;
}

object *jpatcher_load_frombuffer(const char *name, pathid path, const char *text, long length,
                                 long argc, atom *argv)
{
    if (!text || length == 0)
        return static_cast<object *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    return jpatcher_load_frombuffer_namespace(name, path, text, length, argc, argv,
                                              gensym("box"));
}

object *jpatcher_load_fromdictionary_namespace(const char *name, pathid path, _dictionary *d,
                                               long argc, atom *argv, symbol *classnamespace)
{
    return load_fromdictionary(name, path, d, argc, argv, classnamespace, false);
}

object *jpatcher_load_fromdictionary(const char *name, pathid path, _dictionary *d, long argc,
                                     atom *argv)
{
    return jpatcher_load_fromdictionary_namespace(name, path, d, argc, argv, gensym("box"));
}

long jpatcher_load_takebox(_dictionary *patcher, atom_long index, atom *result)
{
    return take_set_aside(patcher, s_aside.boxes, index, result, jsonreader_aside_forgetupto);
}

long jpatcher_load_takeline(_dictionary *patcher, atom_long index, atom *result)
{
    return take_set_aside(patcher, s_aside.lines, index, result, jsonreader_aside_forget);
}

long jpatcher_loaddepth(void)
{
    return s_depth;
}

object *lowload_jpatcher_frombuffer(const char *text, long length)
{
    const long outermost = lowload_preload(0);
    g_kiv_no_unlock = 1;
    object *made = jpatcher_load_frombuffer(nullptr, 0, text, length, 0, nullptr);
    lowload_postload(made, !outermost);
    return made;
}

object *lowload_jpatcher_frombuffer_withobexprototype(const char *text, long length,
                                                      void *table)
{
    g_kiv_hooks.jpatcher_setobexprototype(table);
    object *made = lowload_jpatcher_frombuffer(text, length);
    // The table is the caller's: no patcher may find it after this call.
    g_kiv_hooks.jpatcher_setobexprototype(nullptr);
    return made;
}

long loader_loadqkvd_nextblock_oftype(sysfile *f, uint32_t *tag, uint32_t *length,
                                      kiv_handle *out)
{
    if (!f)
        return -1;
    const uint32_t wanted = tag ? *tag : 0;
    unsigned char field[kChunkFieldBytes];
    if (!read_exact(f, field, kChunkFieldBytes))
        return -1;
    for (;;) {
        const uint32_t found = tag_of(field);
        if (!read_exact(f, field, kChunkFieldBytes))
            return -1;
        const uint32_t size = little_endian(field);
        // A length is trusted no further than the file goes.
        const int64_t left = remaining(f);
        if (left < 0 || int64_t(size) > left)
            return -1;
        if (wanted == 0 || found == wanted) {
            kiv_handle h = sysmem_newhandle(static_cast<long>(size));
            if (!h)
                return -1;
            if (size > 0 && !read_exact(f, *h, size)) {
                sysmem_freehandle(h);
                return -1;
            }
            if (tag)
                *tag = found;
            if (length)
                *length = size;
            if (out)
                *out = h;
            else
                sysmem_freehandle(h);
            return 0;
        }
        if (sysfile_setpos_64(f, SYSFILE_FROMMARK, size) != 0)
            return -1;
        if (!read_exact(f, field, kChunkFieldBytes))
            return -1;
    }
}

long loader_loadqkvd_tohandle(const char *name, pathid path, kiv_handle *out)
{
    sysfile *f = nullptr;
    if (!name || !out || path_opensysfile(name, path, &f, PATH_PERM_READ) != 0 || !f)
        return -1;
    long result = -1;
    uint32_t tag = fourcc("ampf");
    uint32_t length = 0;
    kiv_handle chunk = nullptr;
    if (loader_loadqkvd_nextblock_oftype(f, &tag, &length, &chunk) == 0) {
        // The kind is read only from a chunk that holds it.
        const bool whole = length >= kDeviceKindBytes;
        const uint32_t kind = whole ? tag_of(reinterpret_cast<unsigned char *>(*chunk)) : 0;
        sysmem_freehandle(chunk);
        chunk = nullptr;
        if (whole) {
            if ((kind == fourcc("aaaa") || kind == fourcc("iiii") || kind == fourcc("mmmm")) &&
                fileutils_is_lowload_qkvd(nullptr)) {
                if (_dictionary *info = fileutils_get_qkvd_info())
                    dictionary_appendlong(info, gensym("qkvdtype"), kind);
            }
            tag = fourcc("ptch");
            if (loader_loadqkvd_nextblock_oftype(f, &tag, &length, &chunk) == 0) {
                *out = chunk;
                result = 0;
            }
        }
    }
    sysfile_close(f);
    return result;
}

object *lowload_jpatcher_fromqkvd_data(const char *name, const char *data, long length,
                                       void *table)
{
    if (!data || length < 0)
        return nullptr;
    const char *text = data;
    long textlength = length;
    char *owned_text = nullptr;
    object *collective = nullptr;
    pathid volume = 0;

    const filetype collective_type = fourcc("kv@c");
    filetype sniffed = 0;
    if (fileformat_sniffdata(data, length, &sniffed, &collective_type, 1) && sniffed) {
        kiv_handle copy = sysmem_newhandle(length);
        if (!copy)
            return nullptr;
        std::memcpy(*copy, data, static_cast<size_t>(length));
        sysfile *f = nullptr;
        // Closing the handle's file frees the copy.
        if (sysfile_openhandle(copy, SYSFILE_FREE_ANYWAY, &f) != 0 || !f) {
            sysmem_freehandle(copy);
            return nullptr;
        }
        collective = g_kiv_hooks.xpcoll_opensysfile(name, collective_type, f);
        if (!collective) {
            sysfile_close(f);
            return nullptr;
        }
        g_kiv_hooks.xpcoll_reference(collective);
        volume = g_kiv_hooks.xpcoll_getvol(collective);
        void *mainfile = nullptr;
        if (g_kiv_hooks.xpcoll_openfile(nullptr, volume, &mainfile, 0) == 0 && mainfile) {
            auto *mf = static_cast<sysfile *>(mainfile);
            int64_t size = 0;
            if (sysfile_geteof_64(mf, &size) == 0 && sysfile_readtoptr(mf, &owned_text) == 0) {
                text = owned_text;
                textlength = static_cast<long>(size);
            }
            sysfile_close(mf);
        }
    }

    object *made = nullptr;
    if (version_accepted(text, textlength)) {
        auto *env = static_cast<_hashtab *>(table);
        const bool own_table = env == nullptr;
        if (own_table)
            env = hashtab_new(0);
        if (env) {
            if (volume)
                hashtab_storelong(env, gensym("vol"), volume);
            if (collective) {
                hashtab_storeflags(env, gensym("collective"), collective, 1);
                if (_dictionary *info = fileutils_get_qkvd_info()) {
                    dictionary_appendobject_flags(info, gensym("collective"), collective,
                                                  DICTIONARY_ENTRY_NOFREE);
                    dictionary_appendlong(info, gensym("frozen"), 1);
                }
            }
        }
        made = lowload_jpatcher_frombuffer_withobexprototype(text, textlength, env);
        if (own_table && env)
            object_free(env);
    }
    if (collective)
        g_kiv_hooks.xpcoll_dereference(collective);
    if (owned_text)
        sysmem_freeptr(owned_text);
    return made;
}

long fileutils_is_lowload_qkvd(object *patcher)
{
    _dictionary *info = fileutils_get_qkvd_info();
    if (!info)
        return 0;
    symbol *key = gensym("patcher");
    if (!patcher) {
        dictionary_deleteentry(info, key);
        return 1;
    }
    object *recorded = nullptr;
    if (dictionary_getobject(info, key, &recorded) == 0 && recorded)
        return recorded == patcher ? 1 : 0;
    dictionary_appendobject_flags(info, key, patcher, DICTIONARY_ENTRY_NOFREE);
    return 1;
}

_dictionary *fileutils_get_qkvd_info(void)
{
    for (eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous) {
        if (ec->ec_class == EVENTCONTEXT_CLASS_LOADING &&
            ec->ec_variant == EVENTCONTEXT_VARIANT_QKVD)
            return static_cast<_dictionary *>(ec->ec_source);
    }
    return nullptr;
}

} // extern "C"
