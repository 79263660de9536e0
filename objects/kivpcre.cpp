// The regular-expression class over PCRE2 (8-bit).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "objects/kivpcre.h"

#include "kernel/commonsyms.h"
#include "kernel/method_cast.h"
#include "kernel/sysmem.h"
#include "kiv.h"

#include <pcre2.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

using kiv::as_method;

namespace {

struct kivpcre {
    object ob;
    pcre2_code *pattern;
    // Character tables of the locale the pattern was compiled in; the
    // pattern points into them, so they live and die with it.
    const uint8_t *tables;
    _string *substitution;
};

kivclass *s_class;

// The match and heap limits every run shares; a context is read-only
// while a match uses it, so one serves every thread.
pcre2_match_context *match_context()
{
    static pcre2_match_context *const s_context = [] {
        pcre2_match_context *c = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(c, KIVPCRE_MATCH_LIMIT);
        pcre2_set_heap_limit(c, KIVPCRE_HEAP_LIMIT_KB);
        return c;
    }();
    return s_context;
}

void drop_pattern(kivpcre *x)
{
    pcre2_code_free(x->pattern);
    pcre2_maketables_free(nullptr, x->tables);
    x->pattern = nullptr;
    x->tables = nullptr;
}

void kivpcre_compile(kivpcre *x, const char *text)
{
    const uint8_t *tables = pcre2_maketables(nullptr);
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_compile_context *cc = pcre2_compile_context_create(nullptr);
    pcre2_set_character_tables(cc, tables);
    pcre2_code *re = text ? pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED,
                                          PCRE2_UTF, &code, &offset, cc)
                          : nullptr;
    pcre2_compile_context_free(cc);
    if (!re) {
        PCRE2_UCHAR message[256] = "no pattern";
        if (text)
            pcre2_get_error_message(code, message, sizeof message);
        object_error(&x->ob, "PCRE compile error %s", reinterpret_cast<const char *>(message));
        pcre2_maketables_free(nullptr, tables);
        return;
    }
    // Compiled to machine code where the library can: a match then costs
    // a fraction of the interpreter's setting out, which over a long
    // subject's millions of matches is most of the time. Where it cannot,
    // the interpreter matches as before.
    pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
    drop_pattern(x);
    x->pattern = re;
    x->tables = tables;
}

void kivpcre_set(kivpcre *x, const char *text)
{
    kivpcre_compile(x, text);
}

void kivpcre_set_substitution_string(kivpcre *x, const char *text)
{
    if (x->substitution)
        object_free(x->substitution);
    x->substitution = string_new(text ? text : "");
}

void *kivpcre_new(const char *pattern, const char *substitution)
{
    auto *x = reinterpret_cast<kivpcre *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->pattern = nullptr;
    x->tables = nullptr;
    x->substitution = nullptr;
    if (pattern) {
        kivpcre_compile(x, pattern);
        if (substitution)
            kivpcre_set_substitution_string(x, substitution);
    }
    return x;
}

void kivpcre_free(kivpcre *x)
{
    drop_pattern(x);
    if (x->substitution)
        object_free(x->substitution);
    x->substitution = nullptr;
}

// At most KIVPCRE_TEXT_MAX bytes, never ending inside a UTF-8 character.
size_t cut_length(const char *text, size_t length)
{
    if (length <= KIVPCRE_TEXT_MAX)
        return length;
    size_t n = KIVPCRE_TEXT_MAX;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n--;
    return n;
}

// A piece of text as one atom: what the message reader makes of it when
// it reads the whole text as one atom, else the symbol of the text.
atom text_atom(const char *begin, size_t length, std::vector<char> &scratch)
{
    std::string text(begin, cut_length(begin, length));
    atom a;
    if (!text.empty()) {
        char *p = text.data();
        long pos = 0;
        const long len = static_cast<long>(text.size());
        if (readatom(scratch.data(), &p, &pos, len, &a) && pos >= len)
            return a;
    }
    atom_setsym(&a, gensym(text.c_str()));
    return a;
}

// The atoms of short match texts already read, per run: "." over a long
// text meets the same few characters millions of times. Keyed by the
// bytes (at most kShortText) and their count, packed into one word.
constexpr size_t kShortText = 4;

class ShortTexts {
public:
    // The cached atom of the text, or null.
    const atom *find(const char *begin, size_t length) const
    {
        if (length == 1) {
            const atom &a = single_[static_cast<unsigned char>(*begin)];
            return a.type != A_NOTHING ? &a : nullptr;
        }
        auto found = longer_.find(key(begin, length));
        return found == longer_.end() ? nullptr : &found->second;
    }
    void add(const char *begin, size_t length, const atom &a)
    {
        if (length == 1)
            single_[static_cast<unsigned char>(*begin)] = a;
        else
            longer_.emplace(key(begin, length), a);
    }

private:
    static uint64_t key(const char *begin, size_t length)
    {
        uint64_t k = length;
        for (size_t i = 0; i < length; i++)
            k |= uint64_t(static_cast<unsigned char>(begin[i])) << (8 * (i + 1));
        return k;
    }
    // One byte's texts by the byte; a type of 0 (A_NOTHING) marks a byte
    // not read yet (its atom is never A_NOTHING).
    atom single_[256] = {};
    std::unordered_map<uint64_t, atom> longer_;
};

// One "execute": the matches gathered straight into the block the answer
// will own. The block grows by doubling through the memory layer, which
// resizes a large block in place or remaps it, so ten million matches are
// neither copied while they are gathered nor when they are handed over.
struct Run {
    kivpcre *x;
    const char *subject;
    size_t length;
    atom *atoms = nullptr; // a sysmem block of capacity atoms
    size_t count = 0;
    size_t capacity = 0;
    // The group arrays among the atoms, freed with the run unless handed
    // over (the block itself may be gone when a resize fails).
    std::vector<object *> groups;
    bool failed = false; // memory ran out: the run is refused
    // Where each match starts and ends, kept only for a substitution.
    bool keep_positions;
    std::vector<size_t> positions;
    std::vector<char> scratch = std::vector<char>(READATOM_BUFSIZE);
    ShortTexts short_texts;

    Run(kivpcre *owner, const char *text, bool substituting)
        : x(owner), subject(text), length(std::strlen(text)), keep_positions(substituting)
    {
        // Room for the most atoms the subject can give (a match, and its
        // groups, at each character and at the end) is taken at once, up
        // to a bound: pages untouched cost nothing, and a block that never
        // moves is not paid for again by whoever reads the answer (moving
        // a large block remaps its pages, which the first reads after pay
        // for page by page).
        uint32_t groups_in_pattern = 0;
        if (x->pattern)
            pcre2_pattern_info(x->pattern, PCRE2_INFO_CAPTURECOUNT, &groups_in_pattern);
        const size_t most = (length + 1) * (groups_in_pattern ? 2 : 1);
        reserve(std::min(most, kReservedAtomsMax));
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
    ~Run()
    {
        for (object *g : groups)
            object_free(g);
        sysmem_freeptr(atoms);
    }

    void push(const atom &a)
    {
        if (a.type == A_OBJ)
            groups.push_back(a.value.obj);
        if (count == capacity && !failed)
            reserve(capacity * 2);
        if (!failed)
            atoms[count++] = a;
    }

    // Hands the gathered atoms over as one array that owns its groups;
    // null when it cannot be made.
    _atomarray *hand_over()
    {
        if (failed)
            return nullptr;
        _atomarray *answer = atomarray_new(0, nullptr);
        if (!answer)
            return nullptr;
        // The array's block holds exactly its atoms.
        auto *exact = static_cast<atom *>(sysmem_resizeptr(atoms, long(count * sizeof(atom))));
        atoms = nullptr;
        if (!exact) {
            count = capacity = 0;
            object_free(answer);
            return nullptr;
        }
        answer->atoms = exact;
        answer->count = atom_long(count);
        atomarray_flags(answer, ATOMARRAY_FLAG_OWNS);
        groups.clear();
        count = capacity = 0;
        return answer;
    }

private:
    // Atoms the first block holds at most (256 MB): beyond, the block grows
    // by doubling.
    static constexpr size_t kReservedAtomsMax = size_t(1) << 24;

    // Makes room for at least n atoms (a few at the least). The resize
    // frees the old block also when it fails.
    void reserve(size_t n)
    {
        constexpr size_t kLeastCapacity = 16;
        n = std::max(n, kLeastCapacity);
        atoms = n <= size_t(LONG_MAX) / sizeof(atom)
                    ? static_cast<atom *>(sysmem_resizeptr(atoms, long(n * sizeof(atom))))
                    : (sysmem_freeptr(atoms), nullptr);
        if (!atoms) {
            failed = true;
            count = capacity = 0;
            return;
        }
        capacity = n;
    }
};

atom match_atom(Run &run, const char *begin, size_t length)
{
    if (length > kShortText)
        return text_atom(begin, length, run.scratch);
    if (const atom *known = run.short_texts.find(begin, length))
        return *known;
    const atom a = text_atom(begin, length, run.scratch);
    run.short_texts.add(begin, length, a);
    return a;
}

void kivpcre_add_result(Run &run, const PCRE2_SIZE *ovector, int count)
{
    const size_t start = ovector[0];
    const size_t end = ovector[1];
    if (start == end && start == run.length)
        return;
    if (run.keep_positions) {
        run.positions.push_back(start);
        run.positions.push_back(end);
    }
    run.push(match_atom(run, run.subject + start, end - start));
    if (count < 2)
        return;
    _atomarray *groups = atomarray_new(0, nullptr);
    atomarray_flags(groups, ATOMARRAY_FLAG_OWNS);
    std::vector<atom> values;
    values.reserve(static_cast<size_t>(count - 1));
    for (int g = 1; g < count; g++) {
        const PCRE2_SIZE b = ovector[2 * g];
        const PCRE2_SIZE e = ovector[2 * g + 1];
        atom a;
        if (b == PCRE2_UNSET || e == PCRE2_UNSET || e < b)
            atom_setsym(&a, gensym(""));
        else
            a = match_atom(run, run.subject + b, e - b);
        values.push_back(a);
    }
    atomarray_setatoms(groups, static_cast<long>(values.size()), values.data());
    atom holder;
    atom_setobj(&holder, groups);
    run.push(holder);
}

// The number of pairs a result stands for: 0 means more groups than fit.
int counted(kivpcre *x, int rc)
{
    if (rc != 0)
        return rc;
    object_error(&x->ob, "too many substrings, max: %d\n", KIVPCRE_MAX_GROUPS);
    return KIVPCRE_MAX_GROUPS + 1;
}

bool utf_error(int rc)
{
    return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21;
}

bool limit_reached(int rc)
{
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_DEPTHLIMIT;
}

// One match from the offset. A later match of a compiled pattern, at a
// character boundary of the checked subject and without the options only
// the interpreter has, goes straight to the machine code (the library's
// fast path, which skips the checks this loop has made once). Machine code
// runs on a small stack of its own: a pattern that needs more than it has
// is matched again by the interpreter, whose memory the heap limit bounds,
// so that what matches does not depend on whether the pattern was
// compiled.
int match_once(pcre2_code *re, bool jit, PCRE2_SPTR subject, PCRE2_SIZE length, PCRE2_SIZE from,
               uint32_t flags, pcre2_match_data *md)
{
    const bool fast = jit && (flags & ~PCRE2_NO_UTF_CHECK) == 0 && (flags & PCRE2_NO_UTF_CHECK);
    const int rc = fast ? pcre2_jit_match(re, subject, length, from, 0, md, match_context())
                        : pcre2_match(re, subject, length, from, flags, md, match_context());
    if (rc != PCRE2_ERROR_JIT_STACKLIMIT)
        return rc;
    return pcre2_match(re, subject, length, from, flags | PCRE2_NO_JIT, md, match_context());
}

// Every match from the start of the subject, in the manner of the global
// matching loop: after an empty match the next try must not be empty at
// the same place, and when that fails the start moves one character on.
long kivpcre_do_execute(Run &run)
{
    kivpcre *x = run.x;
    pcre2_code *re = x->pattern;
    if (!re)
        return -1;
    pcre2_match_data *md = pcre2_match_data_create(KIVPCRE_MAX_GROUPS + 1, nullptr);
    auto subject = reinterpret_cast<PCRE2_SPTR>(run.subject);
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
    auto finish = [&](long result) {
        pcre2_match_data_free(md);
        if (limit_reached(static_cast<int>(result)))
            object_error(&x->ob, "PCRE match limit exceeded");
        return result;
    };

    // The first match checks the whole subject's UTF-8; later ones start
    // at a character boundary of that checked text and skip the check,
    // which would otherwise read the rest of the subject again at every
    // match. The match and heap limits hold for each match on its own.
    size_t jitsize = 0;
    const bool jit = pcre2_pattern_info(re, PCRE2_INFO_JITSIZE, &jitsize) == 0 && jitsize > 0;
    int rc = match_once(re, jit, subject, run.length, 0, 0, md);
    if (utf_error(rc)) {
        PCRE2_UCHAR message[256] = "";
        pcre2_get_error_message(rc, message, sizeof message);
        object_error(&x->ob, "PCRE subject is not valid UTF-8 at byte %zu: %s",
                     static_cast<size_t>(pcre2_get_startchar(md)),
                     reinterpret_cast<const char *>(message));
    }
    if (rc < 0)
        return finish(rc);
    kivpcre_add_result(run, ov, counted(x, rc));

    uint32_t newline = 0;
    uint32_t options = 0;
    pcre2_pattern_info(re, PCRE2_INFO_NEWLINE, &newline);
    pcre2_pattern_info(re, PCRE2_INFO_ALLOPTIONS, &options);
    const bool crlf = newline == PCRE2_NEWLINE_CRLF || newline == PCRE2_NEWLINE_ANYCRLF ||
                      newline == PCRE2_NEWLINE_ANY;
    const bool utf8 = (options & PCRE2_UTF) != 0;

    PCRE2_SIZE last_start = ov[0];
    PCRE2_SIZE last_end = ov[1];
    while (!run.failed) {
        uint32_t flags = 0;
        PCRE2_SIZE from = last_end;
        if (last_start == last_end) {
            if (last_start == run.length)
                break;
            flags = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
        }
        rc = match_once(re, jit, subject, run.length, from, flags | PCRE2_NO_UTF_CHECK, md);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (flags == 0)
                break;
            PCRE2_SIZE next = from + 1;
            if (crlf && from + 1 < run.length && run.subject[from] == '\r' &&
                run.subject[from + 1] == '\n')
                next++;
            else if (utf8)
                while (next < run.length &&
                       (static_cast<unsigned char>(run.subject[next]) & 0xC0) == 0x80)
                    next++;
            last_start = from;
            last_end = next;
            continue;
        }
        if (rc < 0)
            return finish(rc);
        // A match ending before its own start (\K in a lookaround) would
        // never move on.
        if (ov[1] < ov[0])
            break;
        kivpcre_add_result(run, ov, counted(x, rc));
        last_start = ov[0];
        last_end = ov[1];
    }
    if (run.failed) {
        object_error(&x->ob, "PCRE out of memory gathering the matches");
        return finish(PCRE2_ERROR_NOMEMORY);
    }
    return finish(run.count == 0 ? -1 : 0);
}

// The template with the groups of one match put in.
std::string kivpcre_prepare_substitution_string(const char *tmpl, _atomarray *groups)
{
    const size_t len = std::strlen(tmpl);
    if (len < 2)
        return tmpl;
    long ngroups = 0;
    atom *gv = nullptr;
    if (groups)
        atomarray_getatoms(groups, &ngroups, &gv);
    std::string out;
    size_t pos = 0;
    while (pos < len) {
        if (len - pos < 2) {
            out.append(tmpl + pos);
            break;
        }
        const char *pct = std::strchr(tmpl + pos, '%');
        if (!pct) {
            out.append(tmpl + pos);
            break;
        }
        const size_t at = static_cast<size_t>(pct - tmpl);
        out.append(tmpl + pos, at - pos);
        if (at + 1 == len) {
            out.push_back('%');
            break;
        }
        const char next = tmpl[at + 1];
        if (next == '%') {
            out.push_back('%');
            pos = at + 2;
            continue;
        }
        if (next >= '0' && next <= '9') {
            char *stop = nullptr;
            const long n = std::strtol(tmpl + at + 1, &stop, 0);
            if (n <= 0) {
                pos = at + 2;
                continue;
            }
            if (n > ngroups) {
                error("only %d backreferences in result\n", static_cast<int>(ngroups));
                out.append(tmpl + at + 1);
                break;
            }
            const atom &g = gv[n - 1];
            char number[64];
            if (g.type == A_SYM && g.value.sym)
                out.append(g.value.sym->name);
            else if (g.type == A_LONG) {
                std::snprintf(number, sizeof number, "%lld", static_cast<long long>(g.value.integer));
                out.append(number);
            } else if (g.type == A_FLOAT) {
                std::snprintf(number, sizeof number, "%f", g.value.real);
                out.append(number);
            }
            pos = static_cast<size_t>(stop - tmpl);
            continue;
        }
        out.push_back('%');
        out.push_back(next);
        pos = at + 2;
    }
    return out;
}

long kivpcre_substitute(Run &run, std::string &out)
{
    if (run.positions.size() % 2) {
        error("substring result array malformed\n");
        return -1;
    }
    const char *tmpl = string_getptr(run.x->substitution);
    const atom *av = run.atoms;
    const size_t count = run.count;
    symbol *const array_class = gensym("atomarray");
    size_t previous = 0;
    size_t k = 0; // atom of the current match
    for (size_t m = 0; m < run.positions.size(); m += 2) {
        _atomarray *groups = nullptr;
        if (k + 1 < count && av[k + 1].type == A_OBJ &&
            object_classname(av[k + 1].value.obj) == array_class)
            groups = reinterpret_cast<_atomarray *>(av[k + 1].value.obj);
        const std::string expansion = kivpcre_prepare_substitution_string(tmpl ? tmpl : "", groups);
        const size_t start = run.positions[m];
        const char *piece = run.subject + previous;
        out.append(piece, cut_length(piece, start > previous ? start - previous : 0));
        out.append(expansion);
        previous = run.positions[m + 1];
        k += groups ? 2 : 1;
    }
    const char *rest = run.subject + previous;
    out.append(rest, cut_length(rest, run.length > previous ? run.length - previous : 0));
    return 0;
}

long kivpcre_execute(kivpcre *x, const char *subject, _atomarray **matches, _string **substituted)
{
    if (!subject)
        return -1;
    const bool substituting = x->substitution && substituted;
    Run run(x, subject, substituting);
    const long result = kivpcre_do_execute(run);
    if (result != 0)
        return result;
    if (substituting) {
        std::string text;
        if (kivpcre_substitute(run, text) == 0)
            *substituted = string_new(text.c_str());
    }
    if (!matches)
        return 0;
    _atomarray *answer = run.hand_over();
    if (!answer)
        return -1;
    *matches = answer;
    return 0;
}

} // namespace

extern "C" {

void kivpcre_init(void)
{
    if (s_class)
        return;
    common_symbols_init();
    kivclass *c = class_new("kivpcre", as_method(kivpcre_new), as_method(kivpcre_free),
                            sizeof(kivpcre), nullptr, A_CANT, 0);
    class_addmethod(c, as_method(kivpcre_set), "set", A_CANT, 0);
    class_addmethod(c, as_method(kivpcre_set_substitution_string), "set_substitution_string",
                    A_CANT, 0);
    class_addmethod(c, as_method(kivpcre_execute), "execute", A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_class = c;
}

} // extern "C"
