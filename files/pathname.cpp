// Path names: classification and conversion of name forms, the name
// helpers, and the turning of names into folders and files and back.
#include "files/pathname.h"

#include <cstring>
#include <string>
#include <vector>

#include "files/path_internal.h"
#include "kernel/hooks.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

using namespace kiv::files;

namespace {

// Longest name: one byte of every KIV_PATH_BUFSIZE buffer closes the text.
constexpr size_t kNameMax = KIV_PATH_BUFSIZE - 1;
// Longest file name on Linux (NAME_MAX).
constexpr size_t kFileNameMax = KIV_FILENAME_BUFSIZE - 1;

// Separators of the name forms Kiv writes for other systems (colon and
// backslash styles). On Linux only '/' separates: ':' and '\' are ordinary
// characters of a file name, so names are read with is_slash.
bool is_sep(char c)
{
    return c == '/' || c == ':' || c == '\\';
}

bool is_slash(char c)
{
    return c == '/';
}

struct Style {
    char separator;
    const char *relative;
    const char *home;
    const char *volume;   // follows the volume name
    const char *boot;
};

constexpr Style kSlashStyle{'/', "./", "~/", ":/", "/"};
constexpr Style kColonStyle{':', ":", "~:", ":", "^:"};
constexpr Style kBackslashStyle{'\\', ".\\", "~\\", ":\\", "\\"};

const Style &style_of(long style)
{
    return style == PATH_STYLE_COLON ? kColonStyle
           : style == PATH_STYLE_BACKSLASH ? kBackslashStyle
                                           : kSlashStyle;
}

// A name that names no volume and no well-known folder: a file name, or a
// path relative to the application folder, whatever characters it holds.
constexpr long kPlainName = -1;

// A classified name: its kind (the PATH_TYPE_ value of its form, or
// kPlainName), the first component for volume and well-known folder forms
// (as written), and the body after the prefix, its components separated by
// '/' alone.
struct Parsed {
    long kind = PATH_TYPE_ABSOLUTE;
    std::string component;
    std::string body;
};

// The well-known folder a first component names: the first letter in
// either case, the rest exact.
long wellknown_kind(const std::string &component)
{
    static const struct {
        const char *name;
        long kind;
    } kNames[] = {{"Vmr", PATH_TYPE_SUPPORT},
                  {"Desktop", PATH_TYPE_DESKTOP},
                  {"Tempfolder", PATH_TYPE_TEMPFOLDER},
                  {"Userkiv", PATH_TYPE_USERKIV}};
    for (const auto &entry : kNames) {
        if (component.size() == std::strlen(entry.name) && !component.empty() &&
            char_tolower(component[0]) == char_tolower(entry.name[0]) &&
            component.compare(1, std::string::npos, entry.name + 1) == 0)
            return entry.kind;
    }
    return PATH_TYPE_ABSOLUTE;
}

// The one reader of names. Every Linux file name must survive a trip
// through Kiv's form, so a name is split only where no file name can hold
// the separator: "./" or a leading ':' (relative to the application
// folder), a leading '/' (the boot volume), "~" or "~/" (home), and the
// first ":/" of a name whose text before it holds no '/' (a volume or a
// well-known folder). Everything else is a plain name: "Take: One",
// "a:b.txt", "a\b.txt", "x:" and "Root:x" are file names.
Parsed classify(const std::string &name)
{
    Parsed p;
    if (name.empty())
        return p;
    const char c = name[0];
    if (c == '.' && name.size() > 1 && name[1] == '/') {
        p.kind = PATH_TYPE_RELATIVE;
        p.body = name.substr(2);
    } else if (c == ':') {
        p.kind = PATH_TYPE_RELATIVE;
        p.body = name.substr(1);
    } else if (c == '/') {
        p.kind = PATH_TYPE_BOOT;
        p.body = name.substr(name.size() > 1 && name[1] == '/' ? 2 : 1);
    } else if (c == '~' && (name.size() == 1 || name[1] == '/')) {
        p.kind = PATH_TYPE_HOME;
        p.body = name.size() > 1 ? name.substr(2) : std::string();
    } else {
        const size_t volume = name.find(":/");
        if (volume != std::string::npos && name.find('/') == volume + 1) {
            p.component = name.substr(0, volume);
            p.body = name.substr(volume + 2);
            p.kind = wellknown_kind(p.component);
        } else {
            p.kind = kPlainName;
            p.body = name;
        }
    }
    return p;
}

// The body with '/' written as the style's separator.
std::string with_separator(const std::string &body, char separator)
{
    std::string out = body;
    for (char &c : out)
        if (is_slash(c))
            c = separator;
    return out;
}

// The name in a style: the kind's prefix and the body with the style's
// separator. An empty name stays empty.
std::string emit(const Parsed &p, const Style &s)
{
    std::string prefix;
    switch (p.kind) {
    case PATH_TYPE_RELATIVE: prefix = s.relative; break;
    case PATH_TYPE_BOOT: prefix = s.boot; break;
    case PATH_TYPE_HOME: prefix = s.home; break;
    case kPlainName: break;
    default:
        if (p.component.empty() && p.body.empty())
            return {};
        prefix = p.component + s.volume;
        break;
    }
    return prefix + with_separator(p.body, s.separator);
}

// The folder a kind is relative to (0 when it cannot be found).
pathid base_folder(long kind)
{
    switch (kind) {
    case kPlainName:
    case PATH_TYPE_RELATIVE: return path_getapppath();
    case PATH_TYPE_SUPPORT: return path_getsupportpath();
    case PATH_TYPE_DESKTOP: return path_desktopfolder();
    case PATH_TYPE_HOME: return path_userfolder();
    case PATH_TYPE_TEMPFOLDER: return path_tempfolder();
    case PATH_TYPE_USERKIV: return path_userkivfolder();
    default: return 0;
    }
}

// A folder's absolute name with a separator at its end.
bool folder_base(pathid id, std::string &out)
{
    if (!id || !folder_absolute_name(id, out))
        return false;
    if (!is_slash(out.back()))
        out += '/';
    return true;
}

// The name made absolute, in Kiv's own style.
bool make_absolute(const Parsed &p, std::string &out)
{
    const std::string body = with_separator(p.body, '/');
    switch (p.kind) {
    case PATH_TYPE_ABSOLUTE:
        out = emit(p, kSlashStyle);
        return true;
    case PATH_TYPE_BOOT:
        out = std::string(boot_volume_name()) + ":/" + body;
        return true;
    default: {
        std::string base;
        if (!folder_base(base_folder(p.kind), base))
            return false;
        out = base + body;
        return true;
    }
    }
}

// Whether an absolute name lies in (or is) the folder; rest is what follows
// the folder's name and one separator. Whole components, exact case:
// Linux names differ by case, and "Root:/app2" is not inside "Root:/app".
bool inside_folder(const std::string &name, pathid folder, std::string &rest)
{
    std::string base;
    if (!folder_base(folder, base))
        return false;
    if (name.size() + 1 == base.size() && base.compare(0, name.size(), name) == 0) {
        rest.clear();
        return true;
    }
    if (name.compare(0, base.size(), base) != 0)
        return false;
    rest = name.substr(base.size());
    return true;
}

// The folding of path_normalize on a std::string.
std::string normalized(const std::string &name, char sep)
{
    const std::string dotdot = std::string(1, sep) + ".." + sep;
    const std::string dot = std::string(1, sep) + "." + sep;
    const size_t last_sep = name.rfind(sep);
    const std::string last = last_sep == std::string::npos ? std::string() : name.substr(last_sep + 1);
    if (name.find(dotdot) == std::string::npos && name.find(dot) == std::string::npos &&
        last != "." && last != "..")
        return name;

    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(sep, start);
        if (end == std::string::npos)
            end = name.size();
        if (end > start)
            parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    const bool separator_root = !name.empty() && name[0] == sep;
    std::string root;
    size_t first = 0;
    if (separator_root) {
        root = std::string(1, sep);
    } else if (!parts.empty()) {
        root = parts[0];
        first = 1;
    }
    std::vector<std::string> kept;
    for (size_t i = first; i < parts.size(); ++i) {
        if (parts[i] == ".")
            continue;
        if (parts[i] == "..") {
            if (kept.empty())
                break;   // above the root: the rest is dropped
            kept.pop_back();
            continue;
        }
        kept.push_back(parts[i]);
    }
    std::string out = root;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!(separator_root && i == 0))
            out += sep;
        out += kept[i];
    }
    if (!separator_root && kept.empty())
        out += sep;   // Disk:/ stays a volume root
    return out;
}

// Restates a result made in Kiv's own style in another style.
std::string restyle(const std::string &name, long style)
{
    const Style &s = style_of(style);
    if (s.separator == '/')
        return name;
    return emit(classify(name), s);
}

// A result in a relative form: the kind's name form and the rest.
std::string relative_form(long type, const std::string &rest)
{
    switch (type) {
    case PATH_TYPE_RELATIVE: return "./" + rest;
    case PATH_TYPE_SUPPORT: return "Vmr:/" + rest;
    case PATH_TYPE_DESKTOP: return "Desktop:/" + rest;
    case PATH_TYPE_HOME: return "~/" + rest;
    case PATH_TYPE_TEMPFOLDER: return "Tempfolder:/" + rest;
    default: return "Userkiv:/" + rest;
    }
}

// The conversion to one of the output types 1 to 9, in Kiv's own style.
bool convert(const Parsed &p, long type, std::string &out)
{
    if (type == PATH_TYPE_SYSTEM)
        type = PATH_TYPE_BOOT;
    if (p.kind == type) {
        out = emit(p, kSlashStyle);
        return true;
    }
    std::string absolute;
    std::string rest;
    switch (type) {
    case PATH_TYPE_ABSOLUTE:
        return make_absolute(p, out);
    case PATH_TYPE_BOOT: {
        if (!make_absolute(p, absolute))
            return false;
        const Parsed q = classify(absolute);
        const std::string body = with_separator(q.body, '/');
        if (q.component == boot_volume_name())
            out = "/" + body;
        else
            out = "/Volumes/" + q.component + "/" + body;
        return true;
    }
    case PATH_TYPE_RELATIVE:
        if (p.kind != PATH_TYPE_ABSOLUTE && p.kind != PATH_TYPE_BOOT && p.kind != kPlainName)
            return false;
        break;
    case PATH_TYPE_SUPPORT:
        if (p.kind == PATH_TYPE_RELATIVE || p.kind == kPlainName)
            return false;
        break;
    default:   // desktop, home, temporary folder, user product folder
        if (p.kind != PATH_TYPE_ABSOLUTE && p.kind != PATH_TYPE_BOOT)
            return false;
        break;
    }
    if (!make_absolute(p, absolute) || !inside_folder(absolute, base_folder(type), rest))
        return false;
    out = relative_form(type, rest);
    return true;
}

bool conform(const char *src, long style, long type, std::string &out)
{
    std::string name = src;
    if (style == PATH_STYLE_NATIVE && type == PATH_TYPE_SYSTEM && name[0] == '/') {
        out = name;
        return out.size() <= kNameMax;
    }
    if (type == PATH_TYPE_CONTENTINDEX) {
        static const long kOrder[] = {PATH_TYPE_SUPPORT, PATH_TYPE_HOME, PATH_TYPE_RELATIVE,
                                      PATH_TYPE_BOOT, PATH_TYPE_ABSOLUTE};
        for (long t : kOrder)
            if (conform(src, PATH_STYLE_OWN, t, out) && !out.empty())
                return true;
        out = name;
        return out.size() <= kNameMax;
    }
    if (name.size() > 2 && name[0] == '.' && name[1] == '.' && is_slash(name[2]))
        name = "./" + name;
    // The "/Volumes/<name>/" rewriting of system paths into volume names does
    // not apply: on Linux such a path is a folder of the one volume.
    const Parsed p = classify(name);
    const Style &s = style_of(style);
    if (name.empty()) {
        out.clear();
    } else if (type < PATH_TYPE_ABSOLUTE || type > PATH_TYPE_USERKIV) {
        out = emit(p, s);
    } else {
        std::string own;
        if (!convert(p, type, own))
            return false;
        out = restyle(own, style);
    }
    // Where a longer name would be cut, the conversion fails: a cut name
    // names some other item.
    if (out.size() > kNameMax)
        return false;
    out = normalized(out, s.separator);
    return true;
}

bool copy_out(const std::string &text, char *dst, size_t size = KIV_PATH_BUFSIZE)
{
    if (text.size() >= size) {
        dst[0] = '\0';
        return false;
    }
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return true;
}

// The last component of a canonical path ("Root" for "/").
std::string last_component(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash && slash[1] ? std::string(slash + 1) : std::string(kRootVolume);
}

long parse_item(const char *name, bool follow, fileref *ref)
{
    for (const std::string &path : system_paths(name)) {
        kiv_fsref item;
        if (fsref_frompath(path.c_str(), follow, &item) == 0)
            return fileref_fill(ref, &item);
    }
    return -1;
}

// The folder and name of an item: a folder that is not a package is its
// own folder with an empty name.
long item_location(const kiv_fsref *item, pathobject *po, char *filename)
{
    pathobject out{};
    std::string name;
    if (fsref_isfolder(item) && !folder_is_package(item->path)) {
        out.ref = *item;
    } else {
        if (fsref_parent(item, &out.ref) != 0)
            return -1;
        name = last_component(item->path);
    }
    *po = out;
    if (filename)
        strncpy_zero(filename, name.c_str(), KIV_FILENAME_BUFSIZE);
    return 0;
}

// Whether a hook's text answers fit and the call succeeded.
long name_of(pathid id, const char *filename, symbol **out)
{
    char name[KIV_PATH_BUFSIZE];
    if (path_topotentialname(id, filename, name, 0) != 0)
        return -1;
    *out = gensym(name);
    return 0;
}

} // namespace

namespace kiv::files {

std::vector<std::string> system_paths(const char *name)
{
    std::string primary;
    if (!name || !conform(name, PATH_STYLE_NATIVE, PATH_TYPE_SYSTEM, primary) || primary.empty())
        return {};
    std::vector<std::string> out{primary};
    std::string text = name;
    if (text.size() > 2 && text[0] == '.' && text[1] == '.' && is_slash(text[2]))
        return out;
    // Only a name on another volume ("Disk:/...") falls back to "/...".
    const Parsed p = classify(text);
    if (p.kind == PATH_TYPE_ABSOLUTE && !p.component.empty() && p.component != boot_volume_name()) {
        const std::string fallback = normalized(std::string("/").append(with_separator(p.body, '/')), '/');
        if (fallback != primary)
            out.push_back(fallback);
    }
    return out;
}

} // namespace kiv::files

extern "C" {

long path_nameconform(const char *src, char *dst, long style, long type)
{
    if (!dst)
        return -1;
    dst[0] = '\0';
    std::string out;
    if (!src || !conform(src, style, type, out))
        return -1;
    return copy_out(out, dst) ? 0 : -1;
}

long pathobject_topotentialname(const pathobject *po, const char *filename, char *dst, short check)
{
    if (!dst)
        return -1;
    dst[0] = '\0';
    if (!po || !fsref_path(&po->ref))
        return -1;
    const std::string folder = absolute_name(po->ref.path);
    if (!filename || !filename[0])
        return path_nameconform(folder.c_str(), dst, PATH_STYLE_OWN, PATH_TYPE_ABSOLUTE);
    if (check) {
        kiv_fsref item;
        if (std::strchr(filename, '/') ||
            fsref_child(&po->ref, filename, resolve_aliases(), &item) != 0)
            return -1;
    }
    std::string joined = folder;
    if (!is_slash(joined.back()))
        joined += '/';
    joined += filename;
    if (joined.size() > kNameMax)
        return -1;
    return path_nameconform(joined.c_str(), dst, PATH_STYLE_OWN, PATH_TYPE_ABSOLUTE);
}

long path_topotentialname(pathid id, const char *filename, char *dst, short check)
{
    const pathobject *po = path_indexlookup(id);
    if (!po) {
        if (dst)
            dst[0] = '\0';
        return -1;
    }
    const pathobject folder = *po;
    return pathobject_topotentialname(&folder, filename, dst, check);
}

long path_topathname(pathid id, const char *filename, char *dst)
{
    return path_topotentialname(id, filename, dst, 1);
}

long pathobject_tostring(const pathobject *po, char *dst)
{
    return pathobject_topotentialname(po, nullptr, dst, 0);
}

long fileref_fromstring(fileref *ref, const char *name)
{
    if (!ref || !name)
        return -1;
    return parse_item(name, resolve_aliases(), ref);
}

long pathobject_parse(const char *name, pathobject *po, char *filename, long flags)
{
    if (!name || !po)
        return -1;
    fileref item;
    const bool follow = !(flags & 1) && resolve_aliases();
    if (parse_item(name, follow, &item) != 0)
        return -1;
    return item_location(&item.ref, po, filename);
}

long path_frompathname(const char *name, pathid *id, char *filename)
{
    pathobject po;
    char found[KIV_FILENAME_BUFSIZE];
    if (!id || pathobject_parse(name, &po, found, 0) != 0)
        return -1;
    const pathid folder = pathobject_genpath_dir(&po);
    if (!folder)
        return -1;
    *id = folder;
    if (filename)
        std::memcpy(filename, found, std::strlen(found) + 1);
    return 0;
}

long path_frompotentialpathname(const char *name, pathid *id, char *filename)
{
    if (!name || !id)
        return -1;
    if (path_frompathname(name, id, filename) == 0)
        return 0;
    for (std::string path : system_paths(name)) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const size_t slash = path.rfind('/');
        const std::string last = path.substr(slash + 1);
        if (last.empty() || last == "." || last == ".." || last.size() > kFileNameMax)
            continue;
        const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
        kiv_fsref ref;
        if (fsref_frompath(folder.c_str(), 1, &ref) != 0)
            continue;
        const pathid found = path_fromfsref(&ref);
        if (!found)
            continue;
        *id = found;
        if (filename)
            std::memcpy(filename, last.c_str(), last.size() + 1);
        return 0;
    }
    return -1;
}

long path_topotentialunicodename(pathid id, const char *filename, kiv_unichar **out, long *len)
{
    if (!out)
        return -1;
    *out = nullptr;
    char name[KIV_PATH_BUFSIZE];
    char system[KIV_PATH_BUFSIZE];
    if (path_topotentialname(id, filename, name, 0) != 0 ||
        path_nameconform(name, system, PATH_STYLE_NATIVE, PATH_TYPE_SYSTEM) != 0)
        return -1;
    long units = 0;
    *out = UTF8ToUnicode(system, &units);
    if (!*out)
        return -1;
    if (len)
        *len = units;
    return 0;
}

long path_fromunicodepathname(const kiv_unichar *name, pathid *id, char *filename, short must_exist)
{
    if (!name)
        return -1;
    char *text = UnicodeToUTF8(name, 0, nullptr);
    if (!text)
        return -1;
    const long rc = must_exist ? path_frompathname(text, id, filename)
                               : path_frompotentialpathname(text, id, filename);
    sysmem_freeptr(text);
    return rc;
}

long path_toabsolutesystempath(pathid id, const char *filename, char *dst)
{
    if (!dst)
        return -1;
    char name[KIV_PATH_BUFSIZE];
    if (path_topotentialname(id, filename, name, 0) != 0) {
        dst[0] = '\0';
        return -1;
    }
    std::string out;
    if (!conform(name, PATH_STYLE_NATIVE, PATH_TYPE_SYSTEM, out) || out.empty()) {
        dst[0] = '\0';
        return -1;
    }
    return copy_out(out, dst) ? 0 : -1;
}

long path_absolutepath(symbol **out, const char *name, const filetype *typelist, short numtypes)
{
    if (!out || !name)
        return -1;
    char buffer[KIV_PATH_BUFSIZE];
    if (!copy_out(name, buffer))
        return 1;
    short volume = 0;
    filetype type = 0;
    if (g_kiv_hooks.locatefile_extended(buffer, &volume, &type, typelist, numtypes) == 0)
        return name_of(volume, buffer, out);
    short folder = 0;
    if (g_kiv_hooks.nameinpath(name, &folder) == 0)
        return name_of(folder, nullptr, out);
    pathid id = 0;
    char filename[KIV_FILENAME_BUFSIZE];
    if (path_frompathname(name, &id, filename) == 0) {
        char absolute[KIV_PATH_BUFSIZE];
        if (path_nameconform(name, absolute, PATH_STYLE_OWN, PATH_TYPE_ABSOLUTE) != 0)
            return -1;
        *out = gensym(absolute);
        return 0;
    }
    return 1;
}

long path_tourl(const char *name, char *dst)
{
    if (!dst)
        return -1;
    dst[0] = '\0';
    if (!name)
        return -1;
    std::string text = name;
    size_t cut = text.find('#');
    if (cut == std::string::npos)
        cut = text.find('?');
    const std::string kept = cut == std::string::npos ? std::string() : text.substr(cut);
    text = text.substr(0, cut == std::string::npos ? text.size() : cut);

    char buffer[KIV_PATH_BUFSIZE];
    if (!copy_out(text, buffer))
        return -1;
    short volume = 0;
    filetype type = 0;
    if (g_kiv_hooks.locatefile_extended(buffer, &volume, &type, nullptr, 0) != 0)
        return -1;
    char absolute[KIV_PATH_BUFSIZE];
    char system[KIV_PATH_BUFSIZE];
    if (path_topotentialname(volume, buffer, absolute, 0) != 0 ||
        path_nameconform(absolute, system, PATH_STYLE_SLASH, PATH_TYPE_BOOT) != 0)
        return -1;
    std::string url = "file://";
    for (const char *p = system; *p; ++p) {
        if (*p == ' ')
            url += "%20";
        else
            url += *p;
    }
    url += kept;
    return copy_out(url, dst) ? 0 : -1;
}

void path_normalize(char *name, char separator)
{
    if (!name)
        return;
    const std::string out = normalized(name, separator);
    if (out.size() <= std::strlen(name))
        std::memcpy(name, out.c_str(), out.size() + 1);
}

void path_splitnames_n(const char *name, char *folder, char *file, long size)
{
    if (!name || !folder || !file || size <= 0)
        return;
    const size_t n = std::strlen(name);
    size_t at = std::string::npos;
    for (size_t i = n >= 2 ? n - 1 : 0; i-- > 0;) {
        if (is_sep(name[i])) {
            at = i;
            break;
        }
    }
    if (at == std::string::npos) {
        folder[0] = '\0';
        strncpy_zero(file, name, size);
        return;
    }
    const std::string before(name, at);
    strncpy_zero(folder, before.c_str(), size);
    strncpy_zero(file, name + at + 1, size);
}

void path_splitnames(const char *name, char *folder, char *file)
{
    path_splitnames_n(name, folder, file, name ? long(std::strlen(name)) + 1 : 0);
}

void path_lastname_n(const char *name, char *dst, long size)
{
    if (!name || !dst || size <= 0)
        return;
    size_t end = std::strlen(name);
    while (end > 0 && is_sep(name[end - 1]))
        --end;
    size_t start = end;
    while (start > 0 && !is_sep(name[start - 1]))
        --start;
    const std::string last(name + start, end - start);
    strncpy_zero(dst, last.c_str(), size);
}

void path_lastname(const char *name, char *dst)
{
    path_lastname_n(name, dst, name ? long(std::strlen(name)) + 1 : 0);
}

void path_namefrompathname_n(const char *name, char *dst, long size)
{
    if (!name || !dst || size <= 0)
        return;
    const size_t n = std::strlen(name);
    for (size_t i = n; i-- > 1;) {
        if (is_sep(name[i])) {
            strncpy_zero(dst, name + i + 1, size);
            return;
        }
    }
    strncpy_zero(dst, name, size);
}

void path_namefrompathname(const char *name, char *dst)
{
    path_namefrompathname_n(name, dst, name ? long(std::strlen(name)) + 1 : 0);
}

void path_concat_n(char *dst, const char *folder, const char *file, char separator, long size)
{
    if (!dst || size <= 0)
        return;
    std::string out = folder ? folder : "";
    if (out.empty() || !is_sep(out.back()))
        out += separator;
    out += file ? file : "";
    strncpy_zero(dst, out.c_str(), size);
}

void path_concat(char *dst, const char *folder, const char *file, char separator)
{
    const size_t size = (folder ? std::strlen(folder) : 0) + (file ? std::strlen(file) : 0) + 2;
    path_concat_n(dst, folder, file, separator, long(size));
}

void path_finalseparator_n(char *name, long style, long size)
{
    if (!name)
        return;
    const size_t n = std::strlen(name);
    if (n > 0 && is_sep(name[n - 1]))
        return;
    if (long(n) + 2 > size)
        return;
    name[n] = style_of(style).separator;
    name[n + 1] = '\0';
}

void path_finalseparator(char *name, long style)
{
    path_finalseparator_n(name, style, name ? long(std::strlen(name)) + 2 : 0);
}

long path_namehasseparators(const char *name, char *fullname)
{
    if (fullname)
        *fullname = 0;
    if (!name)
        return 0;
    if (name[0] == ':' || (name[0] == '.' && (name[1] == '/' || name[1] == '\\'))) {
        if (fullname)
            *fullname = 1;
        return 1;
    }
    const char *first = std::strpbrk(name, "/:\\");
    if (!first)
        return 0;
    if (fullname)
        *fullname = (first == name || *first == ':' || *first == '\\') ? 1 : 0;
    return 1;
}

long path_nameisrelative(const char *name, short *kind)
{
    short k = 0;
    if (name && name[0] == ':')
        k = 1;
    else if (name && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
        k = 2;
    if (kind)
        *kind = k;
    return k ? 1 : 0;
}

long path_getstyle(const char *name)
{
    if (!name)
        return -1;
    const char *slash = std::strchr(name, '/');
    const char *colon = std::strchr(name, ':');
    if (slash && (!colon || slash < colon))
        return PATH_STYLE_SLASH;
    if (!colon)
        return -1;
    if (colon[1] == '/')
        return PATH_STYLE_SLASH;
    if (colon[1] == '\\')
        return PATH_STYLE_BACKSLASH;
    return PATH_STYLE_COLON;
}

char path_getseparator(const char *name)
{
    if (!name)
        return 0;
    for (const char *p = name; *p; ++p) {
        if (*p == '/' || *p == '\\')
            return *p;
        if (*p == ':')
            return p[1] == '/' ? '/' : ':';
    }
    return 0;
}

long FSRefMakePathFormC(const kiv_fsref *ref, char *buf, long size)
{
    const char *path = fsref_path(ref);
    if (!path || !buf || size <= 0)
        return -1;
    const size_t n = std::strlen(path);
    if (long(n) >= size)
        return -1;
    std::memcpy(buf, path, n + 1);
    return 0;
}

long pathname_fromfsref(pathid *id, char *filename, const kiv_fsref *ref)
{
    if (!id || !ref || !fsref_isvalid(ref))
        return -1;
    kiv_fsref item = *ref;
    if (fsref_islink(&item) && resolve_aliases() && fsref_frompath(ref->path, 1, &item) != 0)
        return -1;
    if (!fsref_exists(&item))
        return -1;
    pathobject po;
    char found[KIV_FILENAME_BUFSIZE];
    if (item_location(&item, &po, found) != 0)
        return -1;
    const pathid folder = pathobject_genpath_dir(&po);
    if (!folder)
        return -1;
    *id = folder;
    if (filename)
        std::memcpy(filename, found, std::strlen(found) + 1);
    return 0;
}

} // extern "C"
