// The font panel's recent and favourite fonts: reading a list from its
// file in the preferences folder (only names survive), adding names, and
// writing both lists at quit.
#include "controls/fontpanel_internal.h"

#include <cstdio>
#include <string>

#include "data/dictionary.h"
#include "data/jsonreader.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/preferences.h"
#include "files/prefsfolder.h"
#include "kernel/atom.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// Keeps two ordered lists of font names as dictionaries in the panel record, where the keys are
// the names and the values carry nothing. Loading goes from read_list_file through read_file and
// fontpanel_readlist, and ends here with a newly built dictionary, so other content of the file is
// dropped. While the program runs, the add functions append to the lists of the shared panel and
// the get functions copy them out as arrays. write_lists puts both back into their files.
_dictionary *list_from_names(long count, symbol **names)
{
    _dictionary *d = dictionary_new();
    for (long i = 0; d && i < count; i++)
        dictionary_appendsym(d, names[i], gensym(""));
    return d;
}

// The outputs are set to zero and null first, so an early return reads as an empty list. The array
// handed out is new memory that belongs to the caller.
void copy_out(_dictionary *d, bool newestfirst, long *count, symbol ***fonts)
{
    if (count)
        *count = 0;
    if (!fonts)
        return;
    *fonts = nullptr;
    long n = 0;
    symbol **keys = nullptr;
    if (!d || dictionary_getkeys_ordered(d, &n, &keys) != 0 || n <= 0) {
        if (keys)
            dictionary_freekeys(d, n, keys);
        return;
    }
    auto **out = static_cast<symbol **>(sysmem_newptr(n * long(sizeof(symbol *))));
    if (out) {
        // The keys come in the order added. With three keys and newestfirst set, out[0] takes
        // keys[2], out[1] keys[1] and out[2] keys[0].
        for (long i = 0; i < n; i++)
            out[i] = keys[newestfirst ? n - 1 - i : i];
        *fonts = out;
        // Written only once the array exists, so a failed allocation is not reported as a list
        // with names.
        if (count)
            *count = n;
    }
    dictionary_freekeys(d, n, keys);
}

// On false, out may hold the part read so far, and the caller must not use it.
bool read_file(const std::string &path, std::string &out)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before the append, so out stays within the limit: a file of exactly 4194304 bytes
        // passes, one byte more is refused.
        if (long(out.size() + n) > kiv::fontpanel::kMaxListFileBytes) {
            ok = false;
            break;
        }
        out.append(buf, n);
    }
    // fread gives 0 both at the end of the file and on an error, and ferror tells them apart.
    if (std::ferror(f))
        ok = false;
    std::fclose(f);
    return ok;
}

} // namespace

namespace kiv::fontpanel {

// A list that is null is skipped, which leaves its file as it was.
void write_lists(Panel *x)
{
    if (x && x->recent)
        preferences_writedictionary(&x->recent->ob, kRecentFile);
    if (x && x->favorites)
        preferences_writedictionary(&x->favorites->ob, kFavoritesFile);
}

_dictionary *read_list_file(const char *name)
{
    pathid folder = 0;
    char full[KIV_PATH_BUFSIZE] = {};
    std::string text;
    symbol **names = nullptr;
    long count = 0;
    // The steps depend on each other from left to right. If one fails, count stays 0 and names
    // null, and list_from_names then makes the empty list.
    if (preferences_path(nullptr, 0, &folder) == 0 && path_toabsolutesystempath(folder, name, full) == 0 &&
        read_file(full, text))
        count = fontpanel_readlist(text.data(), long(text.size()), &names);
    _dictionary *d = list_from_names(count, names);
    if (names)
        sysmem_freeptr(names);
    return d;
}

} // namespace kiv::fontpanel

extern "C" {

// Returns how many names were kept. The array in out goes to the caller, who frees it with
// sysmem_freeptr; it is null when the count is 0.
long fontpanel_readlist(const char *text, long length, symbol ***out)
{
    if (out)
        *out = nullptr;
    if (!text || length <= 0 || !out)
        return 0;
    _jsonreader *r = jsonreader_new();
    if (!r)
        return 0;
    atom result;
    // Gives the atom a type that is no object, so the test after parsing also holds if the parser
    // stored no result.
    atom_setlong(&result, 0);
    const kiv_err err = jsonreader_parse_len(r, text, length, &result);
    object_free(r);
    if (err != 0 || atom_gettype(&result) != A_OBJ || !atom_getobj(&result))
        return 0;
    auto *top = static_cast<object *>(atom_getobj(&result));
    long n = 0;
    // Valid JSON of another kind, such as an array, yields no names but is still freed below.
    if (object_classname(top) == gensym("dictionary")) {
        auto *d = reinterpret_cast<_dictionary *>(top);
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(d, &count, &keys) == 0 && count > 0) {
            *out = static_cast<symbol **>(sysmem_newptr(count * long(sizeof(symbol *))));
            // The array has room for every key, but names are packed at its front. Of five keys
            // with two numbers as values, three are stored and n is 3.
            for (long i = 0; *out && i < count; i++) {
                atom v;
                if (dictionary_getatom(d, keys[i], &v) == 0 && atom_gettype(&v) == A_SYM && keys[i]->name[0])
                    (*out)[n++] = keys[i];
            }
            if (*out && n == 0) {
                sysmem_freeptr(*out);
                *out = nullptr;
            }
        }
        if (keys)
            dictionary_freekeys(d, count, keys);
    }
    object_free(top);
    return n;
}

// A name already in the list keeps its place, so the order is that of adding and not of last use.
void fontpanel_addrecent(symbol *name)
{
    auto *p = reinterpret_cast<kiv::fontpanel::Panel *>(fontpanel_getinstance());
    if (!p || !p->recent || !name || !name->name[0] || dictionary_hasentry(p->recent, name))
        return;
    dictionary_appendsym(p->recent, name, gensym(""));
    // Only the latest are kept: the oldest entries go first.
    long count = 0;
    symbol **keys = nullptr;
    // Deletes the count - FONTPANEL_RECENT_MAX oldest names; one name over the limit means just
    // keys[0]. The loop walks the key array fetched before, not the dictionary it is changing.
    if (dictionary_getkeys_ordered(p->recent, &count, &keys) == 0)
        for (long i = 0; i + FONTPANEL_RECENT_MAX < count; i++)
            dictionary_deleteentry(p->recent, keys[i]);
    if (keys)
        dictionary_freekeys(p->recent, count, keys);
}

// Unlike the recent fonts, this list is not trimmed here.
void fontpanel_addfavorite(symbol *name)
{
    auto *p = reinterpret_cast<kiv::fontpanel::Panel *>(fontpanel_getinstance());
    if (!p || !p->favorites || !name || !name->name[0] || dictionary_hasentry(p->favorites, name))
        return;
    dictionary_appendsym(p->favorites, name, gensym(""));
}

void fontpanel_getrecent(long *count, symbol ***fonts)
{
    auto *p = reinterpret_cast<kiv::fontpanel::Panel *>(fontpanel_getinstance());
    copy_out(p ? p->recent : nullptr, true, count, fonts);
}

void fontpanel_getfavorites(long *count, symbol ***fonts)
{
    auto *p = reinterpret_cast<kiv::fontpanel::Panel *>(fontpanel_getinstance());
    copy_out(p ? p->favorites : nullptr, false, count, fonts);
}

// Empties the lists in memory; the files change when write_lists next runs.
void fontpanel_clearlists(void)
{
    auto *p = reinterpret_cast<kiv::fontpanel::Panel *>(fontpanel_getinstance());
    if (!p)
        return;
    if (p->recent)
        dictionary_clear(p->recent);
    if (p->favorites)
        dictionary_clear(p->favorites);
}

// Gives out the panel's own dictionary and no copy, so a change made to it changes the list, and
// the caller must not free it.
_dictionary *fontpanel_recentdictionary(object *x)
{
    return x ? reinterpret_cast<kiv::fontpanel::Panel *>(x)->recent : nullptr;
}

_dictionary *fontpanel_favoritesdictionary(object *x)
{
    return x ? reinterpret_cast<kiv::fontpanel::Panel *>(x)->favorites : nullptr;
}

} // extern "C"
