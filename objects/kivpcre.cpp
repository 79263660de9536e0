// The regular-expression class over PCRE2 (8-bit).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "objects/kivpcre.h"

#include "kernel/commonsyms.h"
#include "kernel/method_cast.h"
#include "kiv.h"

#include <pcre2.h>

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

// One "execute": the matches gathered before they become the answer's
// array in one piece (appending to an atom array copies it whole, which
// over a long subject's many matches would be quadratic).
struct Run {
    kivpcre *x;
    const char *subject;
    size_t length;
    std::vector<atom> matches;
    std::vector<size_t> positions;
    std::vector<char> scratch = std::vector<char>(READATOM_BUFSIZE);
    // The atoms of short match texts already read: "." over a long text
    // meets the same few characters millions of times.
    std::unordered_map<std::string, atom> short_texts;

    Run(kivpcre *owner, const char *text)
        : x(owner), subject(text), length(std::strlen(text))
    {
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
    // The group arrays not handed over.
    ~Run()
    {
        for (const atom &a : matches)
            if (a.type == A_OBJ)
                object_free(a.value.obj);
    }
};

// Texts up to this many bytes (a UTF-8 character at most) are read once
// per run.
constexpr size_t kShortText = 4;

atom match_atom(Run &run, const char *begin, size_t length)
{
    if (length > kShortText)
        return text_atom(begin, length, run.scratch);
    std::string key(begin, length);
    auto found = run.short_texts.find(key);
    if (found != run.short_texts.end())
        return found->second;
    const atom a = text_atom(begin, length, run.scratch);
    run.short_texts.emplace(std::move(key), a);
    return a;
}

void kivpcre_add_result(Run &run, const PCRE2_SIZE *ovector, int count)
{
    const size_t start = ovector[0];
    const size_t end = ovector[1];
    if (start == end && start == run.length)
        return;
    run.positions.push_back(start);
    run.positions.push_back(end);
    run.matches.push_back(match_atom(run, run.subject + start, end - start));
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
    run.matches.push_back(holder);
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
    int rc = pcre2_match(re, subject, run.length, 0, 0, md, match_context());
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
    for (;;) {
        uint32_t flags = 0;
        PCRE2_SIZE from = last_end;
        if (last_start == last_end) {
            if (last_start == run.length)
                break;
            flags = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
        }
        rc = pcre2_match(re, subject, run.length, from, flags | PCRE2_NO_UTF_CHECK, md,
                         match_context());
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
    return finish(run.matches.empty() ? -1 : 0);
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
    const std::vector<atom> &av = run.matches;
    const size_t count = av.size();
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
    Run run(x, subject);
    const long result = kivpcre_do_execute(run);
    if (result != 0)
        return result;
    if (x->substitution && substituted) {
        std::string text;
        if (kivpcre_substitute(run, text) == 0)
            *substituted = string_new(text.c_str());
    }
    if (!matches)
        return 0;
    _atomarray *answer = atomarray_new(static_cast<long>(run.matches.size()), run.matches.data());
    if (!answer)
        return -1;
    atomarray_flags(answer, ATOMARRAY_FLAG_OWNS);
    run.matches.clear(); // the groups belong to the answer now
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
