// External bundles' properties, their version check and the bundle of
// running code.
#include "files/classprops.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

#include "data/dictionary.h"
#include "files/filetype.h"
#include "files/locatefile.h"
#include "files/pathname.h"
#include "files/version.h"
#include "kernel/atom.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

namespace {

using Properties = std::unordered_map<symbol *, symbol *>;

// Answers questions about a bundle from its Info.json. A question goes to this table first, keyed
// by the file name that was asked for; a miss locates the bundle, reads the JSON and turns its
// values into symbols. The version check takes the factory mark from the table but the version
// from the bundle itself. Symbols are compared by address, so names and keys must come from
// gensym.
std::unordered_map<symbol *, Properties> &cache()
{
    // Allocated on first use and left undeleted, so no destructor runs at exit and code that still
    // asks then finds the table intact.
    static auto *c = new std::unordered_map<symbol *, Properties>;
    return *c;
}

// Where a bundle keeps its information, below the bundle folder.
constexpr const char *kInfoFile = "/Contents/Info.json";
// The slashes on both sides make the match a whole folder name: "/MyContents/" does not match.
constexpr const char *kContentsFolder = "/Contents/";

// The text cut to at most max bytes without splitting a UTF-8 character.
std::string cut_utf8(std::string text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t end = max;
    // Steps back from a continuation byte (10xxxxxx) to the lead byte of its character, which
    // resize then drops too. The bytes 61 C3 A9 cut to 2: byte 2 is A9, so end moves to 1 and "a"
    // remains. text[end] exists because the text is longer than max.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// The bundle's "Info.json" as a dictionary (freed by the caller), or null.
_dictionary *read_info(symbol *filename, pathid path)
{
    char bundle[KIV_PATH_BUFSIZE];
    if (path_toabsolutesystempath(path, filename->name, bundle) != 0)
        return nullptr;
    std::ifstream in(std::string(bundle) + kInfoFile, std::ios::binary);
    if (!in)
        return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    return dictionary_fromjson(text.str().c_str());
}

// Brings symbols and numbers to text, so a whole number 1 and the text "1" give the same property.
// %g keeps six significant digits: 2.0 becomes "2" and 1.2345678 becomes "1.23457". On false *out
// is untouched.
bool value_text(_dictionary *d, symbol *key, std::string *out)
{
    atom a;
    if (dictionary_getatom(d, key, &a) == 0) {
        switch (atom_gettype(&a)) {
        case A_SYM:
            *out = atom_getsym(&a)->name;
            return true;
        case A_LONG:
            *out = std::to_string(atom_getlong(&a));
            return true;
        case A_FLOAT: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", atom_getfloat(&a));
            *out = buf;
            return true;
        }
        default:
            break;
        }
    }
    // Reached when the key gives no atom or one of another type. The text is copied because the
    // callers free the dictionary afterwards.
    const char *text = nullptr;
    if (dictionary_getstring(d, key, &text) == 0 && text) {
        *out = text;
        return true;
    }
    return false;
}

Properties read_properties(symbol *filename, pathid path)
{
    Properties props;
    _dictionary *info = read_info(filename, path);
    if (!info)
        return props;
    object *sub = nullptr;
    if (dictionary_getdictionary(info, gensym("VmrObjectProperties"), &sub) == 0 && sub) {
        auto *d = reinterpret_cast<_dictionary *>(sub);
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(d, &count, &keys) == 0) {
            for (long i = 0; i < count; ++i) {
                std::string value;
                if (!value_text(d, keys[i], &value))
                    continue;
                // emplace keeps an entry that is already there, so when two long keys cut to the
                // same 255 bytes, the first in the dictionary's order wins.
                symbol *k = gensym(cut_utf8(keys[i]->name, CLASSPROPS_KEY_MAX).c_str());
                props.emplace(k, gensym(cut_utf8(value, CLASSPROPS_VALUE_MAX).c_str()));
            }
            dictionary_freekeys(d, count, keys);
        }
    }
    object_free(info);
    return props;
}

// The bundle's version as three numbers; 0.0.0 when it cannot be read.
void bundle_version(const char *filename, pathid path, long version[3])
{
    version[0] = version[1] = version[2] = 0;
    _dictionary *info = read_info(gensym(filename), path);
    if (!info)
        return;
    std::string text;
    if (value_text(info, gensym("CFBundleShortVersionString"), &text))
        kiv_parseversion(text.c_str(), &version[0], &version[1], &version[2]);
    object_free(info);
}

} // namespace

extern "C" {

symbol *classfilename_getproperty_forfile(symbol *filename, pathid path, symbol *key)
{
    if (!filename || !key)
        return nullptr;
    auto found = cache().find(filename);
    if (found == cache().end()) {
        // Made before the bundle is read: a bundle that cannot be read is
        // not asked again.
        found = cache().emplace(filename, Properties{}).first;
        bool located = true;
        if (path == 0) {
            char name[KIV_PATH_BUFSIZE];
            // The search gets a copy because the name may come back changed. The answer is still
            // filed under the name asked for, since found was made before filename is replaced.
            strncpy_zero(name, filename->name, sizeof name);
            filetype types[TYPELIST_MAKE_MAX];
            short count = 0;
            typelist_make(types, 2, &count);
            filetype type = 0;
            located = locatefile_extended(name, &path, &type, types, count) == 0;
            if (located)
                filename = gensym(name);
        }
        if (located)
            found->second = read_properties(filename, path);
    }
    const auto value = found->second.find(key);
    return value == found->second.end() ? nullptr : value->second;
}

symbol *classfilename_getproperty(symbol *filename, symbol *key)
{
    return classfilename_getproperty_forfile(filename, 0, key);
}

symbol *class_getproperty(kivclass *c, symbol *key)
{
    return c ? classfilename_getproperty(c->filename, key) : nullptr;
}

int classfilename_verify_version(const char *filename, pathid path, const char *classname,
                                 long report)
{
    if (!filename || path == 0)
        return 0;
    // Compares addresses: a missing property is null and so differs from "yes", and another
    // spelling such as "Yes" does not count either.
    if (classfilename_getproperty_forfile(gensym(filename), path, gensym("vmrfactoryexternal")) !=
        gensym("yes"))
        return 0;
    long bundle[3];
    // Info.json is read again here because the cached properties cover only the
    // "VmrObjectProperties" dictionary, while the version stands beside it at the top level.
    bundle_version(filename, path, bundle);
    long mine[3];
    kiv_versiontriple(&mine[0], &mine[1], &mine[2]);
    const long order = kiv_compareversions(bundle, mine);
    if (order == 0)
        return 0;
    if (report) {
        bug("You are using %s version of '%s' (%ld.%ld.%ld) than was shipped with Kiv "
            "%ld.%ld.%ld.",
            order > 0 ? "a newer" : "an older", classname ? classname : filename, bundle[0],
            bundle[1], bundle[2], mine[0], mine[1], mine[2]);
        bug("Please verify your installation and your search paths.");
    }
    return order > 0 ? 1 : -1;
}

char *GetCurrentlyExecutingBundleOfFunction(const void *address)
{
    Dl_info info;
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname)
        return nullptr;
    // The first "/Contents/" counts: "/opt/x/foo.kvo/Contents/lib/foo" gives the 14 bytes
    // "/opt/x/foo.kvo", and one more byte is allocated for the terminator. A path that begins with
    // it would leave an empty folder and is refused.
    const char *contents = std::strstr(info.dli_fname, kContentsFolder);
    if (!contents || contents == info.dli_fname)
        return nullptr;
    const size_t length = size_t(contents - info.dli_fname);
    auto *bundle = static_cast<char *>(sysmem_newptr(long(length + 1)));
    if (!bundle)
        return nullptr;
    std::memcpy(bundle, info.dli_fname, length);
    bundle[length] = '\0';
    return bundle;
}

char *GetCurrentlyExecutingBundle(void)
{
    return nullptr;
}

void appbuilder_register(void *, ...)
{
}

void appbuilder_keyword(void *, ...)
{
}

void classprops_clearcache(void)
{
    cache().clear();
}

} // extern "C"
