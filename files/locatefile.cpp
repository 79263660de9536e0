// File lookup by name.
#include "files/locatefile.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/charset.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/pathcache_fast.h"
#include "files/path_internal.h"
#include "files/searchpath.h"
#include "kernel/attr.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

#include <utf8proc.h>

using kiv::files::fourcc;

namespace {

bool s_exclusive = false;
bool s_slow_but_complete = false;
// Set while a name is tried in a form other than the last one to try, so
// that a name missing in every form is reported once.
thread_local bool t_quiet = false;

// Whether a name is read as a path: on Linux only '/' separates, and a
// leading ':' marks a name relative to the application folder. "a:b.txt"
// and "a\b.txt" are file names.
bool has_separator(const char *name)
{
    return name[0] == ':' || std::strchr(name, '/') != nullptr;
}

// A name written relative to the application folder is never cut.
bool is_relative_form(const char *name)
{
    return name[0] == ':' || std::strncmp(name, "./", 2) == 0;
}

void cut_to_last_component(char *name)
{
    const char *slash = std::strrchr(name, '/');
    if (slash)
        std::memmove(name, slash + 1, std::strlen(slash + 1) + 1);
}

// A collective entry of low priority, kept until every other place fails.
struct LowPriority {
    bool found = false;
    pathid vol = 0;
    filetype type = 0;
    std::string name;
};

void set_outs(pathid *outvol, filetype *outtype, pathid vol, filetype type)
{
    if (outvol)
        *outvol = vol;
    if (outtype)
        *outtype = type;
}

// Collectives searched for the name: 0 when found and not low priority; a
// low-priority hit is recorded.
bool collective_hit(const char *name, const filetype *typelist, short count, pathid *outvol,
                    filetype *outtype, LowPriority &low)
{
    short vol = 0;
    uint32_t type = 0;
    short lowpriority = 0;
    if (g_kiv_hooks.xpcoll_filesearch(name, 0, &vol, &type, typelist, count, &lowpriority) != 0)
        return false;
    if (!lowpriority) {
        set_outs(outvol, outtype, vol, type);
        return true;
    }
    if (!low.found)
        low = LowPriority{true, vol, type, name};
    return false;
}

bool finish_low(const LowPriority &low, char *name, pathid *outvol, filetype *outtype)
{
    if (!low.found)
        return false;
    strncpy_zero(name, low.name.c_str(), KIV_PATH_BUFSIZE);
    set_outs(outvol, outtype, low.vol, low.type);
    return true;
}

// A list, then with each allowed suffix when the count is positive.
bool list_search(pathlink *list, char *name, pathid *outvol, filetype *outtype,
                 const filetype *typelist, short count)
{
    if (path_searchfilelist(list, name, outvol, outtype, typelist, 0, count, 1) == 0)
        return true;
    return count > 0 && path_pathlistextendedsearch(list, name, outvol, outtype, typelist, count) == 0;
}

// The fast path cache, then with each allowed suffix when the count is
// positive.
bool cache_search(pathcache_fast *cache, char *name, pathid *outvol, filetype *outtype,
                  const filetype *typelist, short count);

// Calls fn(name with suffix) for each suffix of the wanted types that may be
// appended, until it answers true; false when the name already ends with
// such a suffix.
template <typename Fn>
bool each_suffixed_name(const char *name, const filetype *typelist, short count, Fn fn)
{
    if (!typelist || count <= 0)
        return false;
    char existing[KIV_FILENAME_BUFSIZE];
    fileformat_typesuffix(name, existing, typelist, count);
    if (existing[0])
        return false;
    const size_t length = std::strlen(name);
    for (short t = 0; t < count; ++t) {
        symbol *suffixes[FILEFORMAT_MAX_SUFFIXES];
        long n = 0;
        fileformat_typetosuffix(typelist[t], suffixes, &n);
        for (long i = 0; i < n; ++i) {
            if (!fileformat_subok(suffixes[i]))
                continue;
            const size_t extra = std::strlen(suffixes[i]->name);
            if (length + extra >= KIV_PATH_BUFSIZE)
                continue;
            char candidate[KIV_PATH_BUFSIZE];
            std::memcpy(candidate, name, length);
            std::memcpy(candidate + length, suffixes[i]->name, extra + 1);
            if (fn(candidate))
                return true;
        }
    }
    return false;
}

bool cache_search(pathcache_fast *cache, char *name, pathid *outvol, filetype *outtype,
                  const filetype *typelist, short count)
{
    char attempt[KIV_PATH_BUFSIZE];
    strncpy_zero(attempt, name, KIV_PATH_BUFSIZE);
    if (pathcache_fast_locatefile(cache, attempt, outvol, outtype, typelist, count) == 0) {
        strncpy_zero(name, attempt, KIV_PATH_BUFSIZE);
        return true;
    }
    return each_suffixed_name(name, typelist, count, [&](char *candidate) {
        if (pathcache_fast_locatefile(cache, candidate, outvol, outtype, nullptr, 0) != 0)
            return false;
        strncpy_zero(name, candidate, KIV_PATH_BUFSIZE);
        return true;
    });
}

// The other Unicode normalisation forms of a name (composed, then
// decomposed) that differ from its own bytes. Empty for plain ASCII and for
// text that is not valid UTF-8.
std::vector<std::string> other_forms(const char *name)
{
    std::vector<std::string> out;
    bool high = false;
    for (const char *p = name; *p; ++p)
        high = high || static_cast<unsigned char>(*p) >= 0x80;
    if (!high)
        return out;
    for (const int form : {UTF8PROC_COMPOSE, UTF8PROC_DECOMPOSE}) {
        utf8proc_uint8_t *mapped = nullptr;
        const utf8proc_ssize_t n =
            utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(name), 0, &mapped,
                         static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE | form));
        if (n >= 0 && n < utf8proc_ssize_t(KIV_PATH_BUFSIZE) &&
            std::strcmp(reinterpret_cast<const char *>(mapped), name) != 0)
            out.emplace_back(reinterpret_cast<const char *>(mapped));
        std::free(mapped);
    }
    return out;
}

// Linux names are bytes: a name is looked for as given, and only then in
// its other normalisation forms, so that a file stored decomposed is found
// by its exact bytes and a composed name still finds it. The buffer keeps
// the name as given when every form fails.
template <typename Search>
short search_each_form(char *name, Search search)
{
    char given[KIV_PATH_BUFSIZE];
    strncpy_zero(given, name, KIV_PATH_BUFSIZE);
    const std::vector<std::string> forms = other_forms(given);
    t_quiet = !forms.empty();
    const short rc = search(name);
    t_quiet = false;
    if (rc == 0)
        return 0;
    for (size_t i = 0; i < forms.size(); ++i) {
        char attempt[KIV_PATH_BUFSIZE];
        strncpy_zero(attempt, forms[i].c_str(), KIV_PATH_BUFSIZE);
        t_quiet = i + 1 < forms.size();
        const short found = search(attempt);
        t_quiet = false;
        if (found == 0) {
            strncpy_zero(name, attempt, KIV_PATH_BUFSIZE);
            return 0;
        }
    }
    strncpy_zero(name, given, KIV_PATH_BUFSIZE);
    return rc;
}

} // namespace

extern "C" {

void locatefile_setslowbutcomplete(long on)
{
    s_slow_but_complete = on != 0;
}

long locatefile_getslowbutcomplete(void)
{
    return s_slow_but_complete ? 1 : 0;
}

void locatefile_setexclusive(long on)
{
    s_exclusive = on != 0;
}

long locatefile_getexclusive(void)
{
    return s_exclusive ? 1 : 0;
}

void locatefile_conformname(char *name)
{
    if (!name)
        return;
    char *composed = nullptr;
    if (kivstring_conform(name, long(std::strlen(name)), &composed, nullptr) == 1 && composed) {
        strncpy_zero(name, composed, KIV_PATH_BUFSIZE);
        sysmem_freeptr(composed);
    }
}

long path_findfile(char *name, pathid path, pathid *resolved, filetype *outtype,
                   const filetype *typelist, filetype creator, short count, short follow)
{
    if (!name || !name[0])
        return -1;
    fileinfo info{};
    long err = path_extendedfileinfo(name, path, &info, typelist, count, 1);
    if (err)
        return err;
    pathid folder = path;
    char target[KIV_PATH_BUFSIZE];
    strncpy_zero(target, name, KIV_PATH_BUFSIZE);
    if (info.flags & PATH_FILEINFO_ALIAS) {
        if (!follow)
            return -1;
        if (path_resolvefile(target, path, &folder) != 0 || !target[0])
            return -1;
        info = fileinfo{};
        if ((err = path_extendedfileinfo(target, folder, &info, typelist, count, 1)) != 0)
            return err;
    }
    // A plain folder is not a file to be found.
    if ((info.flags & PATH_FILEINFO_FOLDER) && !(info.flags & PATH_FILEINFO_PACKAGE))
        return -1;
    if ((creator && creator != info.creator) || (count > 0 && !typelist_included(info.type, typelist, count)))
        return -1;
    if (outtype)
        *outtype = info.type;
    if (resolved)
        *resolved = folder;
    strncpy_zero(name, target, KIV_PATH_BUFSIZE);
    return 0;
}

short path_searchfilelist(pathlink *list, char *name, pathid *outvol, filetype *outtype,
                          const filetype *typelist, filetype creator, short count, short follow)
{
    if (!name)
        return 1;
    for (; list; list = list->next) {
        char attempt[KIV_PATH_BUFSIZE];
        strncpy_zero(attempt, name, KIV_PATH_BUFSIZE);
        pathid folder = list->id;
        filetype type = 0;
        if (path_findfile(attempt, list->id, &folder, &type, typelist, creator, count, follow) == 0) {
            strncpy_zero(name, attempt, KIV_PATH_BUFSIZE);
            set_outs(outvol, outtype, folder, type);
            return 0;
        }
    }
    return 1;
}

long path_searchpathname(char *name, pathid *outvol, filetype *outtype, const filetype *typelist,
                         filetype creator, short count)
{
    if (!name || !has_separator(name))
        return -1;
    char own[KIV_PATH_BUFSIZE];
    strncpy_zero(own, name, KIV_PATH_BUFSIZE);
    pathid folder = 0;
    if (path_resolvefile(own, 0, &folder) != 0 || !own[0])
        return -1;
    fileinfo info{};
    if (path_extendedfileinfo(own, folder, &info, typelist, count, 1) != 0)
        return -1;
    strncpy_zero(name, own, KIV_PATH_BUFSIZE);
    if ((creator && creator != info.creator) || (count > 0 && !typelist_included(info.type, typelist, count)))
        return -1;
    set_outs(outvol, outtype, folder, info.type);
    return 0;
}

short path_xpcollextendedsearch(char *name, pathid *outvol, filetype *outtype,
                                const filetype *typelist, short count, short *lowpriority)
{
    if (!name)
        return 1;
    const bool found = each_suffixed_name(name, typelist, count, [&](char *candidate) {
        short vol = 0;
        uint32_t type = 0;
        short low = 0;
        if (g_kiv_hooks.xpcoll_filesearch(candidate, 0, &vol, &type, typelist, count, &low) != 0)
            return false;
        strncpy_zero(name, candidate, KIV_PATH_BUFSIZE);
        set_outs(outvol, outtype, vol, type);
        if (lowpriority)
            *lowpriority = low;
        return true;
    });
    return found ? 0 : 1;
}

short event_locatefile_collectiveload(char *name, pathid *outvol, filetype *outtype,
                                      const filetype *typelist, short count)
{
    if (!name)
        return 1;
    for (eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous) {
        if (ec->ec_class != EVENTCONTEXT_CLASS_COLLECTIVELOAD || !ec->ec_object)
            continue;
        const atom_long vol = object_attr_getlong(ec->ec_object, gensym("vol"));
        if (vol <= 0 || vol > SHRT_MAX) {
            symbol *file = object_attr_getsym(ec->ec_object, gensym("filename"));
            cpost("bad trigger of collective load for patcher %s\n", file ? file->name : "");
            continue;
        }
        // The innermost collective being loaded decides: a plain match
        // there wins; a low-priority one leaves the disk to be searched
        // first.
        auto search = [&](const char *candidate, bool *low) {
            short found = 0;
            uint32_t type = 0;
            short lowpriority = 0;
            if (g_kiv_hooks.xpcoll_filesearch(candidate, short(vol), &found, &type, typelist, count,
                                              &lowpriority) != 0)
                return false;
            *low = lowpriority != 0;
            if (!*low)
                set_outs(outvol, outtype, found, type);
            return true;
        };
        bool low = false;
        if (search(name, &low))
            return low ? 1 : 0;
        bool matched = false;
        each_suffixed_name(name, typelist, count, [&](char *candidate) {
            if (!search(candidate, &low))
                return false;
            strncpy_zero(name, candidate, KIV_PATH_BUFSIZE);
            matched = !low;
            return true; // a low-priority match ends the suffixes too
        });
        return matched ? 0 : 1;
    }
    return 1;
}

short path_pathlistextendedsearch(pathlink *list, char *name, pathid *outvol, filetype *outtype,
                                  const filetype *typelist, short count)
{
    if (!name)
        return 1;
    const bool found = each_suffixed_name(name, typelist, count, [&](char *candidate) {
        if (path_searchfilelist(list, candidate, outvol, outtype, nullptr, 0, 0, 1) != 0)
            return false;
        strncpy_zero(name, candidate, KIV_PATH_BUFSIZE);
        return true;
    });
    return found ? 0 : 1;
}

short locatefile_extended_flags_internal(char *name, pathid *outvol, filetype *outtype,
                                         const filetype *typelist, short count, int64_t flags)
{
    if (!name)
        return 1;
    const bool exclusive = s_exclusive || (flags & LOCATEFILE_EXCLUSIVE);
    const bool collectives = !(flags & LOCATEFILE_SKIP_COLLECTIVES);
    char saved[KIV_PATH_BUFSIZE];
    strncpy_zero(saved, name, KIV_PATH_BUFSIZE);
    auto not_found = [&]() -> short {
        strncpy_zero(name, saved, KIV_PATH_BUFSIZE);
        return 1;
    };

    if (has_separator(name) && path_searchpathname(name, outvol, outtype, typelist, 0, count) == 0)
        return 0;
    bool cut = false;
    if (has_separator(name) && !is_relative_form(name)) {
        cut_to_last_component(name);
        cut = true;
    }
    LowPriority low;
    if (collectives && collective_hit(name, typelist, count, outvol, outtype, low))
        return 0;
    // A name given with a path is looked for no further than the collectives.
    if (cut)
        return not_found();
    if (collectives && count != 0) {
        char attempt[KIV_PATH_BUFSIZE];
        strncpy_zero(attempt, name, KIV_PATH_BUFSIZE);
        pathid vol = 0;
        filetype type = 0;
        short lowpriority = 0;
        if (path_xpcollextendedsearch(attempt, &vol, &type, typelist, count, &lowpriority) == 0) {
            if (!lowpriority) {
                strncpy_zero(name, attempt, KIV_PATH_BUFSIZE);
                set_outs(outvol, outtype, vol, type);
                return 0;
            }
            if (!low.found)
                low = LowPriority{true, vol, type, attempt};
        }
    }
    if (!exclusive) {
        if (!(flags & LOCATEFILE_SKIP_DEFAULT) &&
            list_search(*kiv::files::pathlist_default_head(), name, outvol, outtype, typelist, count))
            return 0;
        pathcache_fast *cache = path_getfastcache();
        // The cache holds no name beginning with ".": such a name is
        // searched for in the folders themselves.
        const bool cached = cache && name[0] != '.';
        if (cached && cache_search(cache, name, outvol, outtype, typelist, count))
            return 0;
        // Without a fast path cache the search list is searched folder by
        // folder, as the slow-but-complete mode does after the cache.
        if ((!cached || s_slow_but_complete) &&
            list_search(*path_searchlist(), name, outvol, outtype, typelist, count))
            return 0;
    }
    if (finish_low(low, name, outvol, outtype))
        return 0;
    if (exclusive) {
        if (list_search(*path_supportlist(), name, outvol, outtype, typelist, count))
            return 0;
        if (!t_quiet)
            error("%s: no such file in collective", name);
    }
    return not_found();
}

short locatefile_extended_flags(char *name, pathid *outvol, filetype *outtype,
                                const filetype *typelist, short count, int64_t flags)
{
    if (!name)
        return 1;
    // The collective whose patcher is being loaded is asked first.
    if (!(flags & LOCATEFILE_SKIP_COLLECTIVES) &&
        event_locatefile_collectiveload(name, outvol, outtype, typelist, count) == 0)
        return 0;
    // A project of the running event would decide here; none exists yet.
    return search_each_form(name, [&](char *form) {
        return locatefile_extended_flags_internal(form, outvol, outtype, typelist, count, flags);
    });
}

short locatefile_extended(char *name, pathid *outvol, filetype *outtype, const filetype *typelist,
                          short count)
{
    if (!name)
        return 1;
    // The collective whose patcher is being loaded is asked first; the
    // project of the running event would come next, none exists yet.
    if (event_locatefile_collectiveload(name, outvol, outtype, typelist, count) == 0)
        return 0;
    return search_each_form(name, [&](char *form) {
        return locatefile_extended_flags_internal(form, outvol, outtype, typelist, count, 0);
    });
}

short path_searchkivfile(pathlink *list, char *name, pathid *outvol, short *binary)
{
    const filetype types[] = {fourcc("kivb"), fourcc("TEXT")};
    filetype type = 0;
    if (path_searchfilelist(list, name, outvol, &type, types, 0, 2, 0) != 0)
        return 1;
    if (binary)
        *binary = type == fourcc("kivb") ? 1 : 0;
    return 0;
}

short locatefile(char *name, pathid *outvol, short *binary)
{
    if (!name)
        return 1;
    short vol = 0;
    uint32_t type = 0;
    short low = 0;
    if (g_kiv_hooks.xpcoll_filesearch(name, 0, &vol, &type, nullptr, 0, &low) == 0) {
        set_outs(outvol, nullptr, vol, type);
        if (binary)
            *binary = type == fourcc("kivb") ? 1 : 0;
        return 0;
    }
    if (s_exclusive) {
        error("%s: can't find in collective", name);
        return 1;
    }
    if (path_searchkivfile(*kiv::files::pathlist_default_head(), name, outvol, binary) == 0)
        return 0;
    return path_searchkivfile(*path_searchlist(), name, outvol, binary);
}

short locatefiletype(char *name, pathid *outvol, filetype type, filetype creator)
{
    if (!name)
        return 1;
    const filetype *typelist = type ? &type : nullptr;
    const short count = type ? 1 : 0;
    LowPriority low;
    if (collective_hit(name, typelist, count, outvol, nullptr, low))
        return 0;
    if (!s_exclusive) {
        if (path_searchfilelist(*kiv::files::pathlist_default_head(), name, outvol, nullptr, typelist,
                                creator, count, 0) == 0 ||
            path_searchfilelist(*path_searchlist(), name, outvol, nullptr, typelist, creator, count, 0) == 0)
            return 0;
    }
    return finish_low(low, name, outvol, nullptr) ? 0 : 1;
}

short locatefile_pathlist(pathlink *list, char *name, pathid *outvol, filetype *outtype,
                          const filetype *typelist, short count)
{
    if (!name)
        return 1;
    if (has_separator(name) && path_searchpathname(name, outvol, outtype, typelist, 0, count) == 0)
        return 0;
    LowPriority low;
    if (collective_hit(name, typelist, count, outvol, outtype, low))
        return 0;
    if (!s_exclusive && path_searchfilelist(list, name, outvol, outtype, typelist, 0, count, 1) == 0)
        return 0;
    if (finish_low(low, name, outvol, outtype))
        return 0;
    if (s_exclusive) {
        error("%s: no such file in collective", name);
        return 1;
    }
    return 1;
}

short locatefilelist(char *name, pathid *outvol, filetype *outtype, const filetype *typelist,
                     short count)
{
    if (!name)
        return 1;
    if (path_searchfilelist(*kiv::files::pathlist_default_head(), name, outvol, outtype, typelist, 0,
                            count, 0) == 0)
        return 0;
    return path_searchfilelist(*path_searchlist(), name, outvol, outtype, typelist, 0, count, 0);
}

long path_getsearchpath_forcontext(long *count, pathid **array)
{
    if (count)
        *count = 0;
    if (array)
        *array = nullptr;
    return 0;
}

} // extern "C"
