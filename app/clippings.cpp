#include "app/clippings.h"

#include "data/hashtab.h"
#include "data/linklist.h"
#include "files/packages.h"
#include "files/path.h"
#include "files/pathname.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr filetype fourcc(const char (&code)[5])
{
    return filetype(uint8_t(code[0])) << 24 | filetype(uint8_t(code[1])) << 16 |
           filetype(uint8_t(code[2])) << 8 | filetype(uint8_t(code[3]));
}

// The file types each menu lists (typelist_make bits): patchers and
// snippet files; the code-generation kinds. Their suffixes are stripped.
constexpr long kBoxTypes = 0x01 | 0x40;
constexpr long kZubTypes = 0x20;

// The enumeration tables of the three menus: item id to file record.
_hashtab *s_table_box = nullptr;
_hashtab *s_table_dsp_zub = nullptr;
_hashtab *s_table_vrt_zub = nullptr;

std::string full_name(pathid folder)
{
    char name[KIV_PATH_BUFSIZE] = {};
    if (!folder || path_topathname(folder, "", name) != 0)
        return {};
    return name;
}

void add_subpaths(std::vector<pathid> &out, const char *name)
{
    _linklist *list = packages_createsubpathlist(name, 0);
    for (long i = 0; i < long(linklist_getsize(list)); i++)
        out.push_back(packages_subpathlist_getpath(list, i));
    object_free(list);
}

// The submenu a folder's files go to: its display name and the path id in
// its menu id.
struct Placement {
    std::string name;
    pathid id = 0;
};

bool place(pathid folder, const std::string &userkiv, const std::string &vmr, Placement *out)
{
    char own[KIV_FILENAME_BUFSIZE] = {};
    pathid holder = 0;
    if (path_getname(folder, own, &holder) != 0 || !holder)
        return false;
    const std::string held_by = full_name(holder);
    if (!userkiv.empty() && held_by == userkiv) {
        *out = {"User Snippets", holder};
        return true;
    }
    if (!vmr.empty() && held_by == vmr) {
        *out = {"Vmr", holder};
        return true;
    }
    // A package's folder: named after the package, numbered by the folder
    // the package lies in.
    char package[KIV_FILENAME_BUFSIZE] = {};
    pathid above = 0;
    if (path_getname(holder, package, &above) != 0 || !above)
        return false;
    *out = {package, above};
    return true;
}

} // namespace

extern "C" {

long clippings_filter_box(filetype type, const char *, pathid)
{
    return type == fourcc("JSON") || type == fourcc("kSnp") ? 0 : 1;
}

long clippings_filter_dsp_zub(filetype type, const char *, pathid)
{
    return type == fourcc("zDSP") ? 0 : 1;
}

long clippings_filter_vrt_zub(filetype type, const char *, pathid)
{
    return type == fourcc("zVRT") ? 0 : 1;
}

void interface_listclippings_withhashtab_andfilter(t_jmenu *menu, t_jcommand *command,
                                                   _hashtab **table,
                                                   jmenu_enumerate_filter filter,
                                                   const char *tag, long typebits)
{
    if (!table)
        return;
    if (*table)
        object_free(*table);
    *table = hashtab_new(0);
    if (!menu || !command)
        return;

    std::vector<pathid> folders;
    add_subpaths(folders, "clippings");
    pathid usersnippets = 0;
    if (pathid userkiv = path_userkivfolder())
        if (path_getpath(userkiv, "snippets", &usersnippets) == 0 && usersnippets)
            folders.push_back(usersnippets);
    add_subpaths(folders, "snippets");

    const std::string userkiv = full_name(path_userkivfolder());
    const std::string vmr = full_name(path_appsupport_vmrfolder());
    // The submenus made by this enumeration: a package's clippings and
    // snippets share one. A menu of the same id left from an earlier
    // enumeration is not reused: it still holds that enumeration's items
    // and hangs in no menu shown now.
    std::map<symbol *, t_jmenu *> made;
    for (pathid folder : folders) {
        Placement p;
        if (!place(folder, userkiv, vmr, &p))
            continue;
        char id[512];
        std::snprintf(id, sizeof id, "enumeratepath_%s_%s_%d", p.name.c_str(), tag ? tag : "",
                      int(p.id));
        symbol *key = gensym(id);
        t_jmenu *sub = nullptr;
        if (auto it = made.find(key); it != made.end()) {
            sub = it->second;
        } else {
            if (t_jmenu *stale = jmenu_lookup(key))
                object_free(stale);
            sub = jmenu_new(key, gensym(p.name.c_str()), nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0, JMENU_FLAG_GENERATED | JMENU_FLAG_FOLDER, 0,
                            nullptr);
            if (!sub)
                continue;
            made[key] = sub;
            jmenu_addsubmenu(menu, sub, command);
        }
        jmenu_enumerate_path_db(sub, command, folder,
                                JMENU_ENUM_FOLDERS | JMENU_ENUM_NOSUFFIX | JMENU_ENUM_KEEP,
                                filter, typebits, *table, tag);
    }
}

void *kiv_listclippings_box(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    interface_listclippings_withhashtab_andfilter(menu, command, &s_table_box,
                                                  clippings_filter_box, "box", kBoxTypes);
    return nullptr;
}

void *kiv_listclippings_dsp_zub(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    interface_listclippings_withhashtab_andfilter(menu, command, &s_table_dsp_zub,
                                                  clippings_filter_dsp_zub, "dsp.zub", kZubTypes);
    return nullptr;
}

void *kiv_listclippings_vrt_zub(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    interface_listclippings_withhashtab_andfilter(menu, command, &s_table_vrt_zub,
                                                  clippings_filter_vrt_zub, "vrt.zub", kZubTypes);
    return nullptr;
}

} // extern "C"
