// The file-type registry, the sniffers and type lists.
#include "files/filetype.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "files/filekind.h"
#include "files/fileops.h"
#include "files/path_internal.h"
#include "kernel/atom.h"
#include "kernel/hooks.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

using kiv::files::fourcc;

namespace {

// --- the registry ----------------------------------------------------------------

struct Registry {
    // Kept in registration order, which decides lookups: first_entry answers the earliest entry of
    // a suffix.
    std::vector<fileformat_entry *> entries;                          // owns them
    // The same pointers grouped by type, again in registration order. For "kivb" the built-in
    // table gives ".pat", ".kvb" and ".help", so ".pat" is the type's first suffix. Nothing is
    // freed through this map.
    std::unordered_map<filetype, std::vector<fileformat_entry *>> by_type;
};

Registry *s_registry = nullptr;
// Stays true after fileformat_shutdown, because the sniffers outlive the registry and must not be
// installed twice. The next fileformat_add then rebuilds the registry alone.
bool s_started = false;
std::vector<fileformat_sniffer *> &sniffers()
{
    // Made on first use and not deleted, so the list is there however early a sniffer is installed
    // and does not depend on the order in which statics are destroyed.
    static auto *list = new std::vector<fileformat_sniffer *>;
    return *list;
}

std::string lowercase(std::string text)
{
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // above 0x7F can have.
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Compared letter by letter: a question about one file's type walks every
// registered suffix, and a lower-cased copy of each was most of its work.
bool same_suffix(const symbol *a, const std::string &lowered)
{
    if (!a)
        return false;
    const char *name = a->name;
    size_t i = 0;
    for (; name[i] && i < lowered.size(); i++)
        if (char(std::tolower(static_cast<unsigned char>(name[i]))) != lowered[i])
            return false;
    // Both texts must end together; otherwise ".kv" would match ".kvb". The second argument must
    // already be lower-case, since only the entry's letters are converted.
    return !name[i] && i == lowered.size();
}

// The first entry of the suffix (compared with the lower-cased suffix).
fileformat_entry *first_entry(const std::string &suffix)
{
    if (!s_registry || suffix.empty())
        return nullptr;
    const std::string lowered = lowercase(suffix);
    // Where a suffix has several types the first one registered wins: ".pat" answers its "kivb"
    // entry, not the later "TEXT" one.
    for (fileformat_entry *e : s_registry->entries)
        if (same_suffix(e->suffix, lowered))
            return e;
    return nullptr;
}

const std::vector<fileformat_entry *> *entries_of(filetype type)
{
    if (!s_registry)
        return nullptr;
    const auto found = s_registry->by_type.find(type);
    return found == s_registry->by_type.end() ? nullptr : &found->second;
}

void mark_ambiguous(symbol *suffix)
{
    // Runs after the entry is in the list, so the newcomer is counted too. The first ".pat" entry
    // stays unmarked until the second arrives, and then both are marked. The mark makes
    // fileformat_filetype_foldertest look at the content when sniffing is allowed.
    const std::string lowered = lowercase(suffix->name);
    std::vector<fileformat_entry *> same;
    for (fileformat_entry *e : s_registry->entries)
        if (same_suffix(e->suffix, lowered))
            same.push_back(e);
    if (same.size() >= 2)
        for (fileformat_entry *e : same)
            e->ambiguous = 1;
}

struct BuiltinEntry {
    const char *suffix;
    const char *type;
    long flags;
    const char *description;
    const char *kind;
};

// The order of the rows matters: for a suffix listed twice, the upper row gives the type used when
// the content is not looked at or does not decide.
constexpr BuiltinEntry kBuiltinEntries[] = {
    {".txt", "TEXT", 0, "", "textfile"},
    {".kvo", "kvXT", 0, "", "object"},
    {".app", "APPL", 0, "Application", "application"},
    {".pat", "kivb", 0, "", "patcher"},
    {".kvb", "kivb", 0, "", "patcher"},
    {".pat", "TEXT", 0, "", "patcher"},
    {".kvf", "kv@c", 0, "Collective", "collective"},
    {".help", "kivb", FILEFORMAT_FLAG_SECONDARY, "", "helpfile"},
    {".help", "TEXT", FILEFORMAT_FLAG_SECONDARY, "", "helpfile"},
    {".kivpat", "JSON", 0, "Kiv 5 patcher", "patcher"},
    {".kivhelp", "JSON", FILEFORMAT_FLAG_SECONDARY, "Kiv 5 help file", "helpfile"},
    {".strings", "TEXT", 0, "", "stringsfile"},
    {".qkvd", "qkvd", 0, "Kiv for Quil device", "kivforquil"},
    {".kivsnap", "kv@s", 0, "Kiv Snapshot", "kivsnapshot"},
    {".kivpack", "kPak", 0, "Kiv Package", "package"},
};

// Patterns of the built-in data-match sniffers.
constexpr unsigned short A = FILEFORMAT_ANYBYTE;
const unsigned short kCollectivePattern[] = {'k', 'v', '@', 'c'};
const unsigned short kAiffPattern[] = {'F', 'O', 'R', 'M', A, A, A, A, 'A', 'I', 'F'};
const unsigned short kNextPattern[] = {'.', 's', 'n', 'd'};
const unsigned short kWavePattern[] = {'R', 'I', 'F', 'F', A, A, A, A, 'W', 'A', 'V', 'E'};
const unsigned short kMidiPattern[] = {'M', 'T', 'h', 'd'};
const unsigned short kGifPattern[] = {'G', 'I', 'F'};
const unsigned short kJpegPattern[] = {0xFF, 0xD8, 0xFF, 0xE0, A, A, 'J', 'F', 'I', 'F'};
const unsigned short kMoviePattern[] = {A, A, A, A, 'm', 'o', 'o', 'v'};

// The array references take the pattern length from the array itself and make the compiler insist
// on a type of four letters plus terminator. The const_cast only fits the pattern to the untyped
// userdata; fileformat_matchdatasniffer reads it as const.
template <size_t N>
void install_pattern(const char (&type)[5], const unsigned short (&pattern)[N])
{
    fileformat_installsniffer(fourcc(type), fileformat_matchdatasniffer, N,
                              const_cast<unsigned short *>(pattern));
}

void install_builtin_sniffers()
{
    // Installation order is the order of testing when no types are asked for, so text is tried
    // first. A file starting 02 00 00 00 70 fails there, because 02 is a control character, and is
    // then recognised by the "kivb" test.
    fileformat_installsniffer(fourcc("TEXT"), fileformat_textsniffer, 16, nullptr);
    fileformat_installsniffer(fourcc("kivb"), fileformat_kivbsniffer, 16, nullptr);
    install_pattern("kv@c", kCollectivePattern);
    install_pattern("AIFF", kAiffPattern);
    install_pattern("NxTS", kNextPattern);
    install_pattern("WAVE", kWavePattern);
    install_pattern("Midi", kMidiPattern);
    install_pattern("GIFf", kGifPattern);
    install_pattern("JPEG", kJpegPattern);
    install_pattern("MooV", kMoviePattern);
}

// Makes the registry and its built-in entries when it does not exist.
void ensure_registry()
{
    if (s_registry)
        return;
    // The pointer is set before the entries are added, because fileformat_add calls this function
    // again and must find the registry in place.
    s_registry = new Registry;
    for (const BuiltinEntry &b : kBuiltinEntries) {
        fileformat_add(gensym(b.suffix), gensym(b.type), b.flags, gensym(b.description),
                       gensym(b.kind));
        if (std::strcmp(b.suffix, ".app") == 0)
            filekind_iconfileforname(gensym("object"), "object_icon.png");
    }
}

void copy_cut(char *out, const std::string &text)
{
    // The output buffer must have room for KIV_FILENAME_BUFSIZE bytes, which therefore holds for
    // the suffix and base buffers callers hand in.
    strncpy_zero(out, text.c_str(), KIV_FILENAME_BUFSIZE);
}

std::string suffix_of(const char *name)
{
    if (!name)
        return {};
    // The suffix starts at the last dot and includes it: "a.tar.gz" gives ".gz". A name that
    // starts with its only dot, such as ".profile", is a suffix as a whole here, unlike in
    // fileformat_divide.
    const char *dot = std::strrchr(name, '.');
    return dot ? std::string(dot) : std::string();
}

// --- sniffing ----------------------------------------------------------------------

// One sniffing call: the bytes read so far and where they come from.
struct SniffContext {
    const char *name = nullptr;
    pathid path = 0;
    bool have_data = false;
    // Four spare bytes so a test may look a little past what it asked for.
    unsigned char buffer[FILEFORMAT_SNIFF_BYTES + 4] = {};
    long read = 0;
    sysfile *file = nullptr;
    bool opened = false;
    bool failed = false;
    int64_t length = 0;
    filetype found = 0;
};

// Makes sure the first `need` bytes (or the whole file when shorter) are
// in the buffer; false when the file cannot be opened.
bool fill(SniffContext &ctx, long need)
{
    // Data handed over in memory is complete from the start, so no file is opened.
    if (ctx.have_data)
        return true;
    if (!ctx.opened) {
        // Set before the attempt, so the file is opened at most once per sniffing call. After a
        // failed open the `failed` flag ends the loop in sniff.
        ctx.opened = true;
        if (path_opensysfile(ctx.name, ctx.path, &ctx.file, PATH_PERM_READ) != 0 || !ctx.file) {
            ctx.file = nullptr;
            ctx.failed = true;
            return false;
        }
        sysfile_geteof_64(ctx.file, &ctx.length);
    }
    // Only bytes not yet read are fetched. If 4 bytes are in the buffer and 16 are needed, 12 are
    // read from position 4; in a 10-byte file the goal drops to 10 and 6 are read.
    const long want = long(std::min<int64_t>(std::min<long>(need, FILEFORMAT_SNIFF_BYTES), ctx.length));
    if (want > ctx.read) {
        int64_t count = want - ctx.read;
        sysfile_setpos_64(ctx.file, SYSFILE_FROMSTART, ctx.read);
        // A read that reports an error but still delivered bytes counts for those bytes.
        if (sysfile_read(ctx.file, &count, ctx.buffer + ctx.read) == 0 || count > 0)
            ctx.read += long(std::max<int64_t>(count, 0));
    }
    return true;
}

// One pass over the sniffers (wanted 0: every sniffer); true on a match.
bool run_sniffers(SniffContext &ctx, filetype wanted)
{
    for (fileformat_sniffer *s : sniffers()) {
        // The type test comes before fill, so a file is not opened for types that have no sniffer.
        if (wanted && s->type != wanted)
            continue;
        if (!fill(ctx, long(s->length)))
            return false;
        // A test is told of no more bytes than it asked for, even if an earlier one had more read.
        // With 16 bytes in the buffer, the three-byte GIF test sees 3.
        const long available = std::min(ctx.read, long(s->length));
        if (s->test(ctx.file, ctx.buffer, 0, available, ctx.length, s->userdata)) {
            ctx.found = s->type;
            return true;
        }
    }
    return false;
}

long sniff(SniffContext &ctx, filetype *type, const filetype *typelist, short count)
{
    bool matched = false;
    if (!typelist || count <= 0) {
        matched = run_sniffers(ctx, 0);
    } else {
        // The order of the list is the order of preference, and the first match ends the search.
        // The context is shared by all passes, so bytes read for one type serve the next.
        for (short i = 0; i < count && !matched && !ctx.failed; ++i)
            matched = run_sniffers(ctx, typelist[i]);
    }
    if (ctx.file)
        sysfile_close(ctx.file);
    ctx.file = nullptr;
    // Without a match the caller's type is left as it was.
    if (!matched)
        return 0;
    if (type)
        *type = ctx.found;
    return 1;
}

// Length of a UTF-8 sequence from its lead byte; 0 for a byte that cannot
// lead one.
int utf8_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms. Leads above 0xF4
    // would lie beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The second byte's allowed range after leads that restrict it (overlong
// forms, surrogates, code points above U+10FFFF).
bool second_ok(unsigned char lead, unsigned char second)
{
    switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    // ED A0 80, for example, would be the surrogate U+D800, so after 0xED the second byte ends at
    // 0x9F.
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return second >= 0x80 && second <= 0xBF;
    }
}

bool is_control(unsigned char c)
{
    // Tabs, line ends, vertical tabs and form feeds occur in text and pass. A zero byte does not,
    // which rejects most binary data early.
    return c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r';
}

bool is_link(const char *name, pathid path)
{
    if (!name || !name[0])
        return false;
    const pathobject *po = path_indexlookup(path);
    if (!po || !fsref_path(&po->ref))
        return false;
    std::string full = po->ref.path;
    if (full.back() != '/')
        full += '/';
    full += name;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report its target, and the test
    // would not see a link.
    return lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

extern "C" {

// --- registration ------------------------------------------------------------------

void fileformat_init(void)
{
    if (!s_started) {
        // Set before anything is installed, because fileformat_add and fileformat_installsniffer
        // call this function while it is false and would recurse.
        s_started = true;
        ensure_registry();
        install_builtin_sniffers();
    }
    // The hooks lie outside the start-up test, so they are set on every call.
    g_kiv_hooks.fileformat_filetype_foldertest = fileformat_filetype_foldertest;
    g_kiv_hooks.fileformat_suffixtotype = fileformat_suffixtotype;
    g_kiv_hooks.filekind_ispackagesuffix = filekind_ispackagesuffix;
}

void fileformat_shutdown(void)
{
    if (!s_registry)
        return;
    // The entries came from sysmem and are freed there, through the owning list only, since
    // by_type holds the same pointers. The registry itself came from new.
    for (fileformat_entry *e : s_registry->entries)
        sysmem_freeptr(e);
    delete s_registry;
    s_registry = nullptr;
}

long fileformat_add(symbol *suffix, symbol *type, long flags, symbol *description, symbol *kind)
{
    if (!suffix || !type)
        return KIV_ERR_INVALID_PTR;
    if (!s_started)
        fileformat_init();
    // Needed even after fileformat_init, which builds the registry on its first run only: after a
    // shutdown this call makes it again.
    ensure_registry();
    if (!description)
        description = gensym("");
    const filetype code = fileformat_symtofiletype(type);
    const std::string lowered = lowercase(suffix->name);
    fileformat_entry *existing = nullptr;
    for (fileformat_entry *e : s_registry->entries)
        if (e->type == code && same_suffix(e->suffix, lowered)) {
            existing = e;
            break;
        }
    if (existing) {
        // A second registration of the same suffix and type, letter case aside, replaces the
        // description and keeps the flags of the first.
        existing->description = description;
    } else {
        auto *entry = static_cast<fileformat_entry *>(sysmem_newptrclear(sizeof(fileformat_entry)));
        if (!entry)
            return KIV_ERR_OUT_OF_MEM;
        entry->suffix = suffix;
        entry->type = code;
        entry->flags = flags;
        entry->description = description;
        try {
            s_registry->entries.push_back(entry);
            s_registry->by_type[code].push_back(entry);
        } catch (const std::bad_alloc &) {
            // The second push_back can fail after the first has succeeded, and the list must not
            // keep a pointer that is about to be freed. The comparison with the last element tells
            // the two cases apart, so another entry is not removed by mistake.
            if (!s_registry->entries.empty() && s_registry->entries.back() == entry)
                s_registry->entries.pop_back();
            sysmem_freeptr(entry);
            return KIV_ERR_OUT_OF_MEM;
        }
    }
    mark_ambiguous(suffix);
    if (kind && kind->name[0])
        filekind_add(kind, suffix, type);
    return KIV_ERR_NONE;
}

void fileformat_message(object *x, symbol *s, long argc, atom *argv)
{
    // The arguments are suffix and type, then optionally flags, description and kind. A message
    // without two leading symbols is ignored, and a later argument that is not a symbol leaves its
    // default.
    if (argc < 2 || !argv || argv[0].type != A_SYM || argv[1].type != A_SYM)
        return;
    long flags = 0;
    symbol *description = gensym("");
    symbol *kind = gensym("");
    if (argc > 2)
        flags = atom_getlong(&argv[2]);
    if (argc > 3 && argv[3].type == A_SYM)
        description = argv[3].value.sym;
    if (argc > 4 && argv[4].type == A_SYM)
        kind = argv[4].value.sym;
    fileformat_add(argv[0].value.sym, argv[1].value.sym, flags, description, kind);
}

long fileformat_installsniffer(filetype type, fileformat_sniffproc test, unsigned long length,
                               void *userdata)
{
    if (!test)
        return KIV_ERR_INVALID_PTR;
    // The limit is the size of the sniffing buffer, beyond which no bytes are read.
    if (length == 0 || length > FILEFORMAT_SNIFF_BYTES)
        return KIV_ERR_GENERIC;
    // Any installation before start-up brings the registry up first, so
    // the built-in sniffers keep their places at the front.
    if (!s_started)
        fileformat_init();
    // Each type has at most one sniffer and the first installed stays. The userdata pointer is
    // stored as given, so what it points to must live as long as the sniffer.
    for (const fileformat_sniffer *s : sniffers())
        if (s->type == type)
            return KIV_ERR_GENERIC;
    auto *sniffer = static_cast<fileformat_sniffer *>(sysmem_newptrclear(sizeof(fileformat_sniffer)));
    if (!sniffer)
        return KIV_ERR_OUT_OF_MEM;
    sniffer->type = type;
    sniffer->length = length;
    sniffer->test = test;
    sniffer->userdata = userdata;
    sniffers().push_back(sniffer);
    return KIV_ERR_NONE;
}

void fileformat_definesniffer(object *x, symbol *s, long argc, atom *argv)
{
    if (argc < 1 || !argv || argv[0].type != A_SYM)
        return;
    const long length = argc - 1;
    if (length == 0 || length > FILEFORMAT_SNIFF_BYTES)
        return;
    if (!s_started)
        fileformat_init();
    const filetype type = fileformat_symtofiletype(argv[0].value.sym);
    // Checked before the pattern is allocated, so a type that already has a sniffer costs nothing.
    for (const fileformat_sniffer *existing : sniffers())
        if (existing->type == type)
            return;
    // The pattern lives as long as its sniffer, which is never removed.
    auto *pattern = static_cast<unsigned short *>(sysmem_newptr(length * long(sizeof(unsigned short))));
    if (!pattern)
        return;
    for (long i = 0; i < length; ++i) {
        const atom &a = argv[i + 1];
        // The arguments 255 216 * J become 0xFF, 0xD8, any byte and 'J'. A number keeps its low
        // eight bits, so 256 becomes 0; a symbol gives its first character; atoms of other types
        // match any byte.
        if (a.type == A_LONG)
            pattern[i] = static_cast<unsigned char>(a.value.integer);
        else if (a.type == A_SYM && a.value.sym && std::strcmp(a.value.sym->name, "*") != 0)
            pattern[i] = static_cast<unsigned char>(a.value.sym->name[0]);
        else
            pattern[i] = FILEFORMAT_ANYBYTE;
    }
    // If the installation fails no sniffer refers to the pattern, so it is freed here.
    if (fileformat_installsniffer(type, fileformat_matchdatasniffer, static_cast<unsigned long>(length),
                                  pattern) != KIV_ERR_NONE)
        sysmem_freeptr(pattern);
}

void fileformat_printlist(void)
{
    if (!s_registry)
        return;
    for (const fileformat_entry *e : s_registry->entries) {
        char type[5];
        fileformat_typetostring(e->type, type);
        post("%s -> %s, flags %ld, ambiguous %d", e->suffix->name, type, e->flags, int(e->ambiguous));
    }
}

// --- type codes ----------------------------------------------------------------------

filetype fileformat_symtofiletype(symbol *s)
{
    if (!s)
        return 0;
    // Short names are padded with spaces and long ones cut after four characters, the first
    // character going into the highest byte: "TEXT" becomes 0x54455854. The casts to unsigned char
    // keep bytes above 0x7F from spreading their sign into the other positions.
    char code[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && s->name[i]; ++i)
        code[i] = s->name[i];
    return (filetype(static_cast<unsigned char>(code[0])) << 24) |
           (filetype(static_cast<unsigned char>(code[1])) << 16) |
           (filetype(static_cast<unsigned char>(code[2])) << 8) | filetype(static_cast<unsigned char>(code[3]));
}

symbol *fileformat_filetypetosym(filetype type)
{
    char text[5];
    fileformat_typetostring(type, text);
    // Removes the padding fileformat_symtofiletype adds, so a three-letter name comes back as it
    // was.
    for (int i = 3; i >= 0 && text[i] == ' '; --i)
        text[i] = '\0';
    return gensym(text);
}

void fileformat_typetostring(filetype type, char *out)
{
    if (!out)
        return;
    // The buffer needs five bytes. Padding spaces are kept here.
    out[0] = char(type >> 24);
    out[1] = char(type >> 16);
    out[2] = char(type >> 8);
    out[3] = char(type);
    out[4] = '\0';
}

// --- lookups by name --------------------------------------------------------------------

void fileformat_suffix(const char *name, char *out)
{
    if (out)
        copy_cut(out, suffix_of(name));
}

void fileformat_suffix2(const char *name, char *out)
{
    if (!out)
        return;
    out[0] = '\0';
    if (!name)
        return;
    // Names are at most 255 bytes (NAME_MAX).
    const std::string text(name, strnlen(name, KIV_FILENAME_BUFSIZE - 1));
    const size_t last = text.rfind('.');
    // A name with its only dot in front has to stop here: last - 1 would wrap round to the largest
    // size_t, and the next search would find the same dot again. "a.foo.xml" goes on and gives
    // ".foo.xml"; "a.xml" leaves the output empty.
    if (last == std::string::npos || last == 0)
        return;
    const size_t second = text.rfind('.', last - 1);
    if (second != std::string::npos)
        copy_cut(out, text.substr(second));
}

void fileformat_divide(const char *name, char *suffix, char *base)
{
    // The name is copied before anything is written, so either output may be the name's own
    // buffer.
    const std::string text = name ? name : "";
    const size_t dot = text.rfind('.');
    // A dot in front does not split: ".profile" has an empty suffix and itself as base, while
    // "a.b.c" gives "a.b" and ".c".
    const bool split = dot != std::string::npos && dot != 0;
    if (suffix)
        copy_cut(suffix, split ? text.substr(dot) : std::string());
    if (base)
        copy_cut(base, split ? text.substr(0, dot) : text);
}

long fileformat_type(const char *name, filetype *type)
{
    if (!s_registry)
        return 0;
    const std::string suffix = suffix_of(name);
    if (suffix.empty())
        return 0;
    const fileformat_entry *e = first_entry(suffix);
    // An unregistered suffix still answers 1, with type 0. The answer 0 means there is no suffix
    // or no registry.
    if (type)
        *type = e ? e->type : 0;
    return 1;
}

filetype fileformat_suffixtotype(symbol *suffix)
{
    const fileformat_entry *e = suffix ? first_entry(suffix->name) : nullptr;
    return e ? e->type : 0;
}

symbol *fileformat_suffixtodesc(symbol *suffix)
{
    const fileformat_entry *e = suffix ? first_entry(suffix->name) : nullptr;
    // Null means the suffix is not registered; a registered one without a description gives an
    // empty symbol.
    return e ? e->description : nullptr;
}

long fileformat_getflags(const char *name)
{
    const fileformat_entry *e = first_entry(suffix_of(name));
    return e ? e->flags : 0;
}

long fileformat_subok(symbol *suffix)
{
    const fileformat_entry *e = suffix ? first_entry(suffix->name) : nullptr;
    // An unregistered suffix answers 0, just as a secondary one such as ".help" does.
    return e && !(e->flags & FILEFORMAT_FLAG_SECONDARY) ? 1 : 0;
}

long fileformat_ispackage(const kiv_fsref *ref, char *extension, filetype *type)
{
    if (!ref || !fsref_isfolder(ref))
        return 0;
    fileref item;
    if (kiv::files::fileref_fill(&item, ref) != 0 || !fileref_ispackage(&item))
        return 0;
    if (extension) {
        std::string suffix = suffix_of(item.name ? item.name->name : "");
        // A name that ends in its dot has a suffix of that dot alone, which is reported as empty.
        copy_cut(extension, suffix.size() > 1 ? std::string(".").append(suffix, 1) : std::string());
    }
    // A package gets no type code here; fileformat_filetype_foldertest finds its type from the
    // suffix.
    if (type)
        *type = 0;
    return 1;
}

long fileformat_ispkg(const char *name, pathid path, char *suffix, filetype *type)
{
    kiv_fsref ref;
    if (path_tofsref(path, name, &ref) != 0)
        return 0;
    return fileformat_ispackage(&ref, suffix, type);
}

long fileformat_filetype(const char *name, pathid path, filetype *type, const filetype *typelist,
                         short count, long sniff)
{
    return fileformat_filetype_foldertest(name, path, type, typelist, count, sniff, 1);
}

long fileformat_filetype_foldertest(const char *name, pathid path, filetype *type,
                                    const filetype *typelist, short count, long sniff,
                                    long foldertest)
{
    if (!s_registry)
        return 0;
    std::string suffix;
    filetype package_code = 0;
    // A symbolic link is typed as the link itself: its callers follow it
    // themselves when the resolve-aliases setting asks for that.
    if (foldertest && is_link(name, path))
        foldertest = 0;
    if (foldertest) {
        char extension[KIV_FILENAME_BUFSIZE];
        if (fileformat_ispkg(name, path, extension, &package_code)) {
            suffix = extension;
            // A package is a folder and has no bytes to sniff, so its suffix alone decides.
            sniff = 0;
        } else if (path_namesfolder(path, name, 0)) {
            if (type)
                *type = KIV_FILETYPE_FOLDER;
            return 1;
        } else {
            suffix = suffix_of(name);
        }
    } else {
        suffix = suffix_of(name);
    }
    if (!suffix.empty()) {
        if (const fileformat_entry *e = first_entry(suffix)) {
            filetype found = 0;
            // The content is consulted only for a suffix with several types. If it matches none of
            // them, or cannot be read, the first registered type stands.
            if (!(e->ambiguous && sniff && fileformat_sniffambiguous(name, path, e, &found)))
                found = e->type;
            if (type)
                *type = found;
            return 1;
        }
        // An unknown suffix without sniffing is answered as known but untyped: 1 with type 0. A
        // name with no suffix at all gives 0 and leaves the type alone.
        if (!sniff) {
            if (type)
                *type = package_code;
            return 1;
        }
    } else if (!sniff) {
        return 0;
    }
    // This is the one place where the caller's type list is used; a type found from the suffix is
    // not checked against it.
    return fileformat_sniff(name, path, type, typelist, count);
}

long getfiletype(const char *name, pathid path, filetype *type)
{
    // The result is turned round from the functions above: 0 means found and 1 not found. A
    // positive path id is answered by the hook, which also reports success as 0.
    if (path > 0) {
        filetype found = 0;
        if (g_kiv_hooks.xpcoll_gettype(name, path, nullptr, 0, &found) != 0)
            return 1;
        if (type)
            *type = found;
        return 0;
    }
    return fileformat_filetype(name, path, type, nullptr, 0, 0) ? 0 : 1;
}

// --- lookups by type ----------------------------------------------------------------------

void fileformat_typetosuffix_description(filetype type, symbol **suffixes, symbol **descriptions,
                                         long *count)
{
    long n = 0;
    if (const auto *list = entries_of(type)) {
        for (const fileformat_entry *e : *list) {
            // The caller's arrays need FILEFORMAT_MAX_SUFFIXES places; further suffixes of the
            // type are left out and not counted. The same index in both arrays belongs to the same
            // entry.
            if (n == FILEFORMAT_MAX_SUFFIXES)
                break;
            if (suffixes)
                suffixes[n] = e->suffix;
            if (descriptions)
                descriptions[n] = e->description;
            ++n;
        }
    }
    if (count)
        *count = n;
}

void fileformat_typetosuffix(filetype type, symbol **suffixes, long *count)
{
    fileformat_typetosuffix_description(type, suffixes, nullptr, count);
}

void fileformat_typetofirstsuffix(filetype type, symbol **suffix)
{
    if (!suffix)
        return;
    // The list can exist and be empty, since fileformat_add may create it and then fail to append,
    // so both cases lead to the empty symbol.
    const auto *list = entries_of(type);
    *suffix = list && !list->empty() ? list->front()->suffix : gensym("");
}

long fileformat_suffixcouldmap(const char *name, filetype type)
{
    const std::string suffix = suffix_of(name);
    // A name without a suffix rules out no type, so the answer is yes.
    if (suffix.empty())
        return 1;
    const std::string lowered = lowercase(suffix);
    if (const auto *list = entries_of(type))
        for (const fileformat_entry *e : *list)
            if (same_suffix(e->suffix, lowered))
                return 1;
    return 0;
}

} // extern "C"

namespace {

// Whether the (lower-cased) suffix is registered for one of the types.
bool suffix_in_types(const std::string &suffix, const filetype *typelist, short count)
{
    if (suffix.empty())
        return false;
    const std::string lowered = lowercase(suffix);
    for (short i = 0; i < count; ++i)
        if (const auto *list = entries_of(typelist[i]))
            for (const fileformat_entry *e : *list)
                if (same_suffix(e->suffix, lowered))
                    return true;
    return false;
}

} // namespace

extern "C" {

void fileformat_typesuffix(const char *name, char *out, const filetype *typelist, short count)
{
    if (!out)
        return;
    out[0] = '\0';
    if (!name || !typelist || count <= 0)
        return;
    const std::string suffix = suffix_of(name);
    if (!suffix_in_types(suffix, typelist, count))
        return;
    // If both ".xml" and ".foo.xml" belong to the listed types, "a.foo.xml" answers the longer
    // one, so that stripping it leaves "a" and not "a.foo". Otherwise ".xml" itself is the answer.
    if (lowercase(suffix) == ".xml") {
        char twice[KIV_FILENAME_BUFSIZE];
        fileformat_suffix2(name, twice);
        if (suffix_in_types(twice, typelist, count)) {
            copy_cut(out, twice);
            return;
        }
    }
    copy_cut(out, suffix);
}

void fileformat_stripsuffixnosub(char *name, const filetype *typelist, short count, long force)
{
    if (!name)
        return;
    char suffix[KIV_FILENAME_BUFSIZE];
    fileformat_typesuffix(name, suffix, typelist, count);
    const size_t n = std::strlen(suffix);
    if (!n)
        return;
    const fileformat_entry *e = first_entry(suffix);
    // Secondary suffixes stay unless force is set: "a.help" keeps its suffix where "a.pat" becomes
    // "a". The flags come from the first entry of the suffix, whatever type was listed.
    if (e && (e->flags & FILEFORMAT_FLAG_SECONDARY) && !force)
        return;
    const size_t len = std::strlen(name);
    if (len >= n)
        name[len - n] = '\0';
}

void fileformat_stripsuffix(char *name, const filetype *typelist, short count)
{
    fileformat_stripsuffixnosub(name, typelist, count, 0);
}

// --- content tests ------------------------------------------------------------------------

long fileformat_sniff(const char *name, pathid path, filetype *type, const filetype *typelist,
                      short count)
{
    if (!name)
        return 0;
    SniffContext ctx;
    ctx.name = name;
    ctx.path = path;
    return sniff(ctx, type, typelist, count);
}

long fileformat_sniffambiguous(const char *name, pathid path, const fileformat_entry *entry,
                               filetype *type)
{
    if (!entry || !s_registry)
        return 0;
    const std::string lowered = lowercase(entry->suffix->name);
    // The types are collected once each in registration order, which is then the order of testing:
    // ".pat" gives "kivb" before "TEXT".
    std::vector<filetype> types;
    for (const fileformat_entry *e : s_registry->entries)
        if (same_suffix(e->suffix, lowered) && std::find(types.begin(), types.end(), e->type) == types.end())
            types.push_back(e->type);
    return fileformat_sniff(name, path, type, types.data(), short(types.size()));
}

long fileformat_sniffdata(const void *data, long length, filetype *type, const filetype *typelist,
                          short count)
{
    if (!data && length > 0)
        return 0;
    SniffContext ctx;
    // Makes fill succeed without a file, so the tests receive a null file. They still get the full
    // data length, even when only the first FILEFORMAT_SNIFF_BYTES bytes are copied.
    ctx.have_data = true;
    ctx.read = std::clamp<long>(length, 0, FILEFORMAT_SNIFF_BYTES);
    ctx.length = std::max<long>(length, 0);
    if (ctx.read)
        std::memcpy(ctx.buffer, data, size_t(ctx.read));
    return sniff(ctx, type, typelist, count);
}

long fileformat_textsniffer(sysfile *, const unsigned char *data, long, long available, int64_t,
                            void *)
{
    // Empty content counts as text. As this test is first in the list, an empty file sniffed
    // without a type list is "TEXT".
    if (available <= 0)
        return 1;
    // A UTF-16 byte order mark is accepted without looking further. It has to be tested before the
    // loop, where 0xFF and 0xFE cannot lead a UTF-8 sequence and would be rejected.
    if (available >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
        return 1;
    long i = 0;
    while (i < available) {
        const unsigned char c = data[i];
        if (is_control(c))
            return 0;
        const int n = utf8_length(c);
        if (n == 0)
            return 0;
        for (int k = 1; k < n; ++k) {
            // A sequence the window cuts off is accepted: the rest lies
            // beyond the bytes looked at.
            if (i + k >= available)
                return 1;
            const unsigned char next = data[i + k];
            if (k == 1 ? !second_ok(c, next) : (next & 0xC0) != 0x80)
                return 0;
        }
        i += n;
    }
    return 1;
}

long fileformat_kivbsniffer(sysfile *, const unsigned char *data, long, long available, int64_t,
                            void *)
{
    // Version word (32-bit little-endian, 2 or 3), then the code of a first
    // atom that introduces a new symbol.
    constexpr long kHeaderBytes = 5;
    constexpr unsigned char kNewSymbol = 0x70;
    if (available < kHeaderBytes)
        return 0;
    const uint32_t version = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                             uint32_t(data[3]) << 24;
    // The accepted beginnings are 02 00 00 00 70 and 03 00 00 00 70.
    return (version == 2 || version == 3) && data[4] == kNewSymbol;
}

long fileformat_matchdatasniffer(sysfile *, const unsigned char *data, long, long available,
                                 int64_t, void *userdata)
{
    const auto *pattern = static_cast<const unsigned short *>(userdata);
    if (!pattern)
        return 0;
    // The sniffer's own length is the pattern's; find it to insist that the
    // file holds the whole pattern.
    long length = 0;
    // A test is not told its sniffer's length, so the pattern's address identifies the sniffer;
    // each pattern therefore needs an array of its own.
    for (const fileformat_sniffer *s : sniffers())
        if (s->userdata == userdata && s->test == fileformat_matchdatasniffer) {
            length = long(s->length);
            break;
        }
    if (available < length || length == 0)
        return 0;
    // For "WAVE" the bytes 0 to 3 and 8 to 11 are compared, and the size field at 4 to 7 may hold
    // anything. An 11-byte file has already failed the length test.
    for (long i = 0; i < length; ++i)
        if (pattern[i] != FILEFORMAT_ANYBYTE && pattern[i] != data[i])
            return 0;
    return 1;
}

// --- type lists ------------------------------------------------------------------------------

void typelist_make(filetype *types, long bits, short *count)
{
    short n = 0;
    // With a null array nothing is written and the types are just counted.
    auto add = [&](const char (&code)[5]) {
        if (types && n < TYPELIST_MAKE_MAX)
            types[n] = fourcc(code);
        ++n;
    };
    if (bits & 2)
        add("kvXT");
    if (bits & 1) {
        // The codes are copied into a char[5] because the lambda takes an array reference, and a
        // loop pointer has lost its size. Bits of 5 give these eight types followed by "kv@c",
        // nine in all.
        for (const char *code : {"JSON", "kivb", "TEXT", "ZubX", "kPrj", "kZip", "kLsn", "kPak"}) {
            char c[5];
            std::memcpy(c, code, 5);
            add(c);
        }
    }
    if (bits & 4)
        add("kv@c");
    if (bits & 8)
        add("qkvd");
    if (bits & 0x10)
        add("kv@s");
    if (bits & 0x20) {
        add("zDSP");
        add("zVRT");
    }
    if (bits & 0x40)
        add("kSnp");
    if (count)
        *count = n;
}

long typelist_included(filetype type, const filetype *types, short count)
{
    // A missing or empty list means no restriction, so every type is included.
    if (!types || count <= 0)
        return 1;
    for (short i = 0; i < count; ++i)
        if (types[i] == type)
            return 1;
    return 0;
}

} // extern "C"
