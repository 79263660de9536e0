// The "kiv:" and "kivmessage:" URL schemes: a page's URL turned into a
// message, and the reference search page's URL rewrite.
#include "web/kivscheme.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/webselectors.h"
#include "files/path.h"
#include "files/pathname.h"
#include "view/dragrecipient.h"

namespace kivweb {

namespace {

// Turns the URLs a web page requests into messages. A rest is cut at its slashes, each piece is
// unescaped and made into a number or symbol atom, and the list leaves through the box's outlet
// or, once its first atom passes the selector check, goes to the application object. A search
// request takes another path: the page's own file URL gets a new query naming a results file, and
// the box is told to read it. Limits are checked before anything is sent, so a refused URL has no
// partial effect. The text functions keep no state between calls.
bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hexval(char c)
{
    // The result is 0 to 15 for a digit of either case; percent_unescape relies on the -1 to leave
    // a malformed escape as text.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percent_escape(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The loop variable is unsigned so that bytes above 127 still give table indexes from 0 to 15:
    // 0xE9 becomes "%E9", a blank "%20".
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string percent_unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexval(text[i + 1]) >= 0 && hexval(text[i + 2]) >= 0) {
            // For "%2F" this is 2 * 16 + 15 = 47, the slash. The decoded byte is not scanned
            // again, so "%252F" gives the text "%2F".
            out += char(hexval(text[i + 1]) * 16 + hexval(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool split_scheme(std::string_view url, std::string &scheme, std::string &rest)
{
    const size_t colon = url.find(':');
    // "kiv:a" leaves 5 - 3 - 1 = 1 character after the colon and is refused; "kiv:ab" passes.
    if (colon == std::string_view::npos || url.size() - colon - 1 < 2)
        return false;
    scheme.assign(url.substr(0, colon));
    rest.assign(url.substr(colon + 1));
    return true;
}

bool rest_atoms(std::string_view rest, std::vector<atom> &out, std::string &why)
{
    out.clear();
    std::vector<std::string> segments;
    std::string segment;
    bool closed_by_slash = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // The first character always belongs to the first segment, so
        // "kivmessage:/x" is the one symbol "/x"; an escaped slash keeps
        // its backslash, as pages have always written it.
        if (c == '/' && i > 0 && rest[i - 1] != '\\') {
            // Cutting comes before unescaping, so a "%2F" inside a segment ends up as a slash in
            // its text and does not start a new segment.
            segments.push_back(std::move(segment));
            segment.clear();
            closed_by_slash = true;
        } else {
            segment += c;
            closed_by_slash = false;
        }
        // The size counts the bytes as written in the URL, where an escape such as "%20" takes
        // three.
        if (segment.size() > KIVWEB_SEGMENT_MAX) {
            why = "a segment is longer than " + std::to_string(KIVWEB_SEGMENT_MAX) + " bytes";
            return false;
        }
        if (segments.size() > KIVWEB_SEGMENTS_MAX) {
            why = "more than " + std::to_string(KIVWEB_SEGMENTS_MAX) + " segments";
            return false;
        }
    }
    // Text after the last slash is still in hand here. "a/b" and "a/b/" both give two segments,
    // while "a//b" gives three, the middle one the empty symbol.
    if (!closed_by_slash && !rest.empty())
        segments.push_back(std::move(segment));
    // The segment just added has not been counted by the check in the loop.
    if (segments.size() > KIVWEB_SEGMENTS_MAX) {
        why = "more than " + std::to_string(KIVWEB_SEGMENTS_MAX) + " segments";
        return false;
    }
    // Atoms are made only after the limits have passed, so a refusal leaves the list empty and
    // interns none of the page's text.
    out.resize(segments.size());
    for (size_t i = 0; i < segments.size(); ++i)
        make_atom(&out[i], percent_unescape(segments[i]).c_str());
    return true;
}

std::optional<std::string> search_url(std::string_view current, std::string_view rest,
                                      const std::string &results_file, std::string &why)
{
    const size_t slash = rest.rfind('/');
    const std::string query = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1));

    std::string url(current);
    // Dropping the query of an earlier search keeps the URL from growing with each new one.
    if (const size_t q = url.find("?search_results"); q != std::string::npos)
        url.resize(q);
    if (!url.starts_with("file://"))
        return std::nullopt;
    // The page's folder from the decoded path, so that a folder with a
    // blank ("%20" in the URL) is found. The page's URL is outside input:
    // it is decoded by Kiv's own file-URI reader, which refuses bytes that
    // are not UTF-8 (the library's URL class reads past them).
    const std::optional<std::string> page_path =
        kiv::view::dropFileName(url.substr(0, url.find_first_of("?#")));
    if (!page_path) {
        why = "could not rewrite URL for search";
        return std::string();
    }
    const std::filesystem::path folder = std::filesystem::path(*page_path).parent_path();
    // With the page in /a/b and the file /tmp/x.json this gives "../../tmp/x.json". The result is
    // empty when no relative form exists, and the path is then used as given.
    std::string relative = std::filesystem::path(results_file).lexically_relative(folder).generic_string();
    if (relative.empty())
        relative = results_file;
    url += "?search_results=" + percent_escape(relative) + "&query=" + percent_escape(query);
    // Measured after escaping, which can triple the length of the file name and query.
    if (url.size() > KIVWEB_URL_MAX) {
        why = "could not rewrite URL for search: the URL is longer than " + std::to_string(KIVWEB_URL_MAX) + " bytes";
        return std::string();
    }
    return url;
}

} // namespace kivweb

extern "C" long make_atom(atom *a, const char *text)
{
    const size_t n = std::strlen(text);
    if (n == 0) {
        atom_setsym(a, gensym(""));
        return 0;
    }
    // A lone "-" or "." would pass the loop below and be read as a number.
    if (n == 1 && !(text[0] >= '0' && text[0] <= '9')) {
        atom_setsym(a, gensym(text));
        return 1;
    }
    bool stop = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            continue;
        if (c == '-' && i == 0)
            continue;
        if (c == '.' && !stop) {
            stop = true;
            continue;
        }
        atom_setsym(a, gensym(text));
        return 1;
    }
    // "-12" arrives here as a long and "1.5" as a float; "1.2.3", "12a" and "1-2" have already
    // left the loop as symbols.
    if (stop)
        atom_setfloat(a, std::atof(text));
    else
        atom_setlong(a, std::strtoll(text, nullptr, 10));
    return 1;
}

extern "C" void jweb_dokivmessage(void *outlet, symbol *scheme, symbol *rest)
{
    if (!scheme || !rest)
        return;
    std::vector<atom> atoms;
    std::string why;
    const bool kivmessage = std::strcmp(scheme->name, "kivmessage") == 0;
    if (!kivweb::rest_atoms(rest->name, atoms, why)) {
        object_error(nullptr, "%s: URL refused: %s", scheme->name, why.c_str());
        return;
    }
    if (kivmessage) {
        // The count fits a short, because rest_atoms allows at most KIVWEB_SEGMENTS_MAX atoms.
        if (outlet)
            outlet_anything(outlet, gensym("kivmessage"), short(atoms.size()), atoms.data());
        return;
    }
    if (atoms.empty())
        return;
    symbol *selector = atom_getsym(&atoms[0]);
    // This check must stay ahead of the send below: it alone decides which application messages a
    // page can reach.
    if (!kiv::app::web_selector_allowed(selector->name)) {
        object_error(nullptr, "kiv: '%s' refused from a web page", selector->name);
        return;
    }
    if (auto *app = static_cast<object *>(gensym("kiv")->thing)) {
        atom rv;
        // The selector is not passed as an argument: "kiv:foo/1/2" sends foo with the two longs 1
        // and 2.
        object_method_typed(app, selector, long(atoms.size() - 1), atoms.data() + 1, &rv);
    }
}

extern "C" void jweb_dorefwindowsearch(object *box, const char *current_url, const char *rest)
{
    if (!current_url || !rest)
        return;
    // Digits become letters so the name never reads as a number in the
    // page's query.
    std::string name = symbol_unique()->name;
    for (char &c : name)
        if (c >= '0' && c <= '9')
            c = char('a' + (c - '0'));
    char temp[KIV_PATH_BUFSIZE] = {};
    char native[KIV_PATH_BUFSIZE] = {};
    std::string results;
    // If either path call fails, results stays empty, and the failure is reported after the
    // rewrite.
    if (path_topathname(path_tempfolder(), "", temp) == 0 &&
        path_nameconform(temp, native, PATH_STYLE_NATIVE, PATH_TYPE_BOOT) == 0)
        results = std::string(native) + "/" + name + ".json";
    std::string why;
    const auto url = kivweb::search_url(current_url, rest, results, why);
    // Tested before the empty results path, so a page that is not a file stays silent even when
    // the temporary folder could not be had.
    if (!url)
        return;
    if (url->empty() || results.empty()) {
        object_error(nullptr, "%s", why.empty() ? "could not rewrite URL for search" : why.c_str());
        return;
    }
    if (box) {
        atom a, rv;
        atom_setsym(&a, gensym(url->c_str()));
        object_method_typed(box, gensym("read"), 1, &a, &rv);
    }
}

extern "C" void jweb_kivurl(object *box, void *outlet, const char *current_url, symbol *scheme, symbol *rest)
{
    if (!scheme || !rest)
        return;
    // This test must come before jweb_dokivmessage, which would treat the request as an
    // application message. It matches the name anywhere in the rest, before unescaping.
    if (std::strcmp(scheme->name, "kiv") == 0 && std::strstr(rest->name, "db.refwindowsearch")) {
        jweb_dorefwindowsearch(box, current_url ? current_url : "", rest->name);
        return;
    }
    jweb_dokivmessage(outlet, scheme, rest);
}
