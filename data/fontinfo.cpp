/*
 * Maps font numbers to names and back, and converts text from legacy encodings to UTF-8. The font
 * half keeps one mutex-guarded set of tables: fontinfo_init fills it from the constant lists,
 * fontinfo_add stores more pairs, and the getters look up by number or by lower-cased name.
 * Storing order matters, because a later pair takes over the keys it shares with an earlier one.
 * The text half needs no tables from the font half: fontinfo_reconverthandle calls
 * fontinfo_reconvert, which goes through Mac Roman bytes to fontinfo_convert, and that runs iconv.
 */
#include "data/fontinfo.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/charset.h"
#include "kernel/hooks.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

namespace {

// Longest name kept when lowering, as the name table's keys are made.
constexpr size_t kMaxLoweredName = 1023;

// The name keeps the letter case it was stored with, and fontinfo_getname answers it so; only the
// key in the name table is lowered.
struct font_record {
    symbol *name;
    short number;
};

// Both ends are included: {"Arial", 13, 19} makes seven records, for 13 up to 19.
struct number_range {
    const char *name;
    short first;
    short last;
};

// The classic numbers of old documents, in the order they are stored: a
// later pair under the same number or name replaces an earlier one.
constexpr number_range kRanges[] = {
    {"Arial", 0, 1}, {"Arial", 3, 3}, {"Arial", 10, 10}, {"Arial", 13, 19}, {"Arial", 21, 21},
    {"Arial", 25, 127}, {"Arial", 139, 139},
    {"Times New Roman", 2, 2}, {"Times New Roman", 5, 9}, {"Times New Roman", 20, 20},
    {"Times New Roman", 140, 140},
    {"Courier New", 4, 4}, {"Courier New", 22, 22}, {"Courier New", 141, 141},
    {"Wingdings", 11, 11}, {"Wingdings", 24, 24},
    {"Baskerville Old Face", 12, 12}, {"Baskerville Old Face", 129, 129},
    {"Symbol", 23, 23},
    {"MS Serif", 128, 128}, {"MS Serif", 130, 130},
    {"MS Sans Serif", 131, 133},
    {"Courier", 134, 134},
    {"Modern", 135, 135},
    {"Roman", 136, 136},
    {"Script", 137, 137},
    {"Terminal", 138, 138},
};

// Numbers 142 onwards, one each.
constexpr short kFirstListed = 142;
// A name's place in this list fixes its number: "Arial Black" at index 6 gets 142 + 6 = 148.
// Inserting or moving a name would renumber the ones after it, so the order must stay.
constexpr const char *kListed[] = {
    "@Arial Unicode MS", "@MS Mincho", "ADMUI3Lg", "ADMUI3Sm", "Agency FB", "Algerian",
    "Arial Black", "Arial Narrow", "Arial Rounded MT Bold", "Arial Unicode MS",
    "Baskerville Old Face", "Bauhaus 93", "Bell MT", "Berlin Sans FB", "Berlin Sans FB Demi",
    "Bernard MT Condensed", "Blackadder ITC", "Bodoni MT", "Bodoni MT Black",
    "Bodoni MT Condensed", "Bodoni MT Poster Compressed", "Book Antiqua", "Bookman Old Style",
    "Bookshelf Symbol 7", "Bradley Hand ITC", "Britannic Bold", "Broadway", "Brush Script MT",
    "Calibri", "Californian FB", "Calisto MT", "Cambria", "Cambria Math", "Candara", "Castellar",
    "Centaur", "Century", "Century Gothic", "Century Schoolbook", "Chiller", "Colonna MT",
    "Comic Sans MS", "Consolas", "Constantia", "Cooper Black", "Copperplate Gothic Bold",
    "Copperplate Gothic Light", "Corbel", "Curlz MT", "Edwardian Script ITC", "Elephant",
    "Engravers MT", "Eras Bold ITC", "Eras Demi ITC", "Eras Light ITC", "Eras Medium ITC",
    "Estrangelo Edessa", "Felix Titling", "Fixedsys", "Footlight MT Light", "Forte",
    "Franklin Gothic Book", "Franklin Gothic Demi", "Franklin Gothic Demi Cond",
    "Franklin Gothic Heavy", "Franklin Gothic Medium", "Franklin Gothic Medium Cond",
    "Freestyle Script", "French Script MT", "Garamond", "Gautami", "Georgia", "Gigi",
    "Gill Sans MT", "Gill Sans MT Condensed", "Gill Sans MT Ext Condensed Bold",
    "Gill Sans Ultra Bold", "Gill Sans Ultra Bold Condensed", "Gloucester MT Extra Condensed",
    "Goudy Old Style", "Goudy Stout", "Haettenschweiler", "Harlow Solid Italic", "Harrington",
    "High Tower Text", "Impact", "Imprint MT Shadow", "Informal Roman", "Jokerman", "Juice ITC",
    "Kartika", "Kristen ITC", "Kunstler Script", "Latha", "Lucida Bright", "Lucida Calligraphy",
    "Lucida Console", "Lucida Fax", "Lucida Handwriting", "Lucida Sans", "Lucida Sans Typewriter",
    "Lucida Sans Unicode", "Magneto", "Maiandra GD", "Mangal", "Marlett",
    "Matura MT Script Capitals", "Microsoft Sans Serif", "Mistral", "Modern No. 20",
    "Monotype Corsiva", "MS Mincho", "MS Outlook", "MS Reference Sans Serif",
    "MS Reference Specialty", "MT Extra", "MV Boli", "Myriad Condensed Web", "Myriad Web",
    "Myriad Web Pro", "Myriad Web Pro Condensed", "Niagara Engraved", "Niagara Solid",
    "OCR A Extended", "Old English Text MT", "Onyx", "Palace Script MT", "Palatino Linotype",
    "Papyrus", "Parchment", "Perpetua", "Perpetua Titling MT", "Playbill", "Poor Richard",
    "Pristina", "Raavi", "Rage Italic", "Ravie", "Rockwell", "Rockwell Condensed",
    "Rockwell Extra Bold", "Script MT Bold", "Segoe UI", "Showcard Gothic", "Shruti",
    "Small Fonts", "Snap ITC", "Stencil", "Sydnie", "Sylfaen", "System", "Tahoma",
    "Tempus Sans ITC", "Trebuchet MS", "Tunga", "Tw Cen MT", "Tw Cen MT Condensed",
    "Tw Cen MT Condensed Extra Bold", "Verdana", "Viner Hand ITC", "VisualUI", "Vivaldi",
    "Vladimir Script", "Vrinda", "Webdings", "Wide Latin", "Wingdings 2", "Wingdings 3",
    "WST_Czec", "WST_Engl", "WST_Fren", "WST_Germ", "WST_Ital", "WST_Span",
};;
// Ties the list's length to its last number, 315: the build stops unless there are exactly 174
// names.
static_assert(sizeof kListed / sizeof kListed[0] == 315 - kFirstListed + 1);

// Stored last: Arial Black's number in later documents, and Geneva, which
// takes number 3 from Arial.
constexpr number_range kLast[] = {{"Arial Black", 12077, 12077}, {"Geneva", 3, 3}};

// The two maps only point at records and may disagree about a pair. After the start-up fill,
// number 148 still leads to Arial Black, while the name "arial black" leads to the record with
// 12077. A record replaced under one key can therefore still be reached through the other.
struct tables {
    std::mutex mutex;
    std::vector<font_record *> records;   // owns every record ever stored
    std::unordered_map<short, font_record *> by_number;
    std::unordered_map<symbol *, font_record *> by_name;   // lower-cased names
    bool filled = false;
    // Deletes through the vector and not through the maps, since several keys can lead to one
    // record and some records are no longer in either map.
    ~tables()
    {
        for (font_record *r : records)
            delete r;
    }
};

// The tables are built on the first call, which the language makes safe between threads, so no
// static constructor elsewhere can meet them unbuilt.
tables &fonts()
{
    static tables t;
    return t;
}

char s_checkencoding = 1;

// The classic converter's numbers of the legacy encodings this host's
// converter can read.
struct encoding_name {
    // Several numbers may share a converter name, as 1 and 0x0A01 both give SHIFT_JIS; a number
    // should appear once, because the search stops at its first match.
    long number;
    const char *iconv_name;
};

constexpr encoding_name kEncodings[] = {
    {0, "MACINTOSH"},              // Mac Roman
    {1, "SHIFT_JIS"},              // Mac Japanese
    {2, "BIG5"},                   // Mac Traditional Chinese
    {3, "EUC-KR"},                 // Mac Korean
    {7, "MAC-CYRILLIC"},           // Mac Cyrillic
    {25, "GB2312"},                // Mac Simplified Chinese
    {29, "MAC-CENTRALEUROPE"},     // Mac Central European Roman
    {37, "MAC-IS"},                // Mac Icelandic
    {0x98, "MACUKRAINIAN"},        // Mac Ukrainian
    {0x0201, "ISO-8859-1"},  {0x0202, "ISO-8859-2"}, {0x0203, "ISO-8859-3"},
    {0x0204, "ISO-8859-4"},  {0x0205, "ISO-8859-5"}, {0x0206, "ISO-8859-6"},
    {0x0207, "ISO-8859-7"},  {0x0208, "ISO-8859-8"}, {0x0209, "ISO-8859-9"},
    {0x0420, "CP932"},             // DOS Japanese
    {0x0500, "CP1252"}, {0x0501, "CP1250"}, {0x0502, "CP1251"}, {0x0503, "CP1253"},
    {0x0504, "CP1254"}, {0x0505, "CP1255"}, {0x0506, "CP1256"}, {0x0507, "CP1257"},
    {0x0508, "CP1258"},
    {0x0600, "US-ASCII"},
    {0x0920, "EUC-JP"}, {0x0930, "GB2312"}, {0x0940, "EUC-KR"},
    {0x0A01, "SHIFT_JIS"}, {0x0A03, "BIG5"},
};

const char *iconv_name(long encoding)
{
    for (const encoding_name &e : kEncodings)
        if (e.number == encoding)
            return e.iconv_name;
    return nullptr;
}

// U+FFFD, written for each byte the converter cannot read.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Converts with fallbacks: 0, FONTINFO_USED_FALLBACKS or
// FONTINFO_UNSUPPORTED_ENCODING.
long convert_to_utf8(const char *text, size_t length, long encoding, std::string &out)
{
    const char *from = iconv_name(encoding);
    if (!from)
        return FONTINFO_UNSUPPORTED_ENCODING;
    iconv_t cd = iconv_open("UTF-8", from);
    // iconv on this host may lack a listed encoding; that gives the same status as a number that
    // is not in the list.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return FONTINFO_UNSUPPORTED_ENCODING;
    long status = 0;
    out.clear();
    // iconv takes a non-const pointer to its input but does not write through it.
    char *in = const_cast<char *>(text);
    size_t left = length;
    char buffer[4096];
    while (left > 0) {
        char *dst = buffer;
        size_t room = sizeof buffer;
        const size_t rc = iconv(cd, &in, &left, &dst, &room);
        // Appended before the result is looked at, because iconv may have written good characters
        // ahead of the point where it stopped.
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc != static_cast<size_t>(-1))
            continue;
        // The buffer was full: iconv has moved in and left past what it converted, so the next
        // round goes on from there with an empty buffer.
        if (errno == E2BIG)
            continue;
        // An unreadable or cut-off sequence: one replacement per byte.
        out += kReplacement;
        // Skipping one byte guarantees progress. In US-ASCII, the bytes 61 E9 62 give "a", then
        // one U+FFFD for E9, then "b", and the status becomes FONTINFO_USED_FALLBACKS even though
        // the rest converted.
        ++in;
        --left;
        status = FONTINFO_USED_FALLBACKS;
        // Puts the converter back in its initial shift state, so that the bad sequence does not
        // affect how the following bytes are read.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return status;
}

// The caller holds t.mutex and passes a name that is not null. The record goes into the owning
// vector first, then takes over both keys.
void add_locked(tables &t, short number, symbol *name)
{
    auto *r = new font_record{name, number};
    t.records.push_back(r);
    t.by_number[number] = r;
    // fontinfo_lowersym must not lock the tables: the mutex is already held here and std::mutex is
    // not recursive.
    t.by_name[fontinfo_lowersym(name)] = r;
}

} // namespace

extern "C" {

long fontinfo_init(void)
{
    tables &t = fonts();
    std::lock_guard lock(t.mutex);
    if (t.filled)
        return 0;
    // Marked under the lock, so a second call changes nothing and cannot put built-in pairs back
    // over ones stored by fontinfo_add.
    t.filled = true;
    for (const number_range &r : kRanges)
        for (long n = r.first; n <= r.last; ++n)
            add_locked(t, static_cast<short>(n), gensym(r.name));
    // These follow the ranges, so a name in both lists answers with its number here: "Baskerville
    // Old Face" gives 152, not 12 or 129.
    for (size_t i = 0; i < sizeof kListed / sizeof kListed[0]; ++i)
        add_locked(t, static_cast<short>(kFirstListed + static_cast<long>(i)), gensym(kListed[i]));
    // Must come last: number 3 then answers Geneva, while the name Arial keeps 139, the last
    // number its ranges stored.
    for (const number_range &r : kLast)
        add_locked(t, r.first, gensym(r.name));
    return 0;
}

long fontinfo_add(void *, short number, symbol *name)
{
    if (!name)
        return -1;
    tables &t = fonts();
    std::lock_guard lock(t.mutex);
    add_locked(t, number, name);
    return 0;
}

symbol *fontinfo_lowersym(symbol *name)
{
    if (!name)
        return nullptr;
    // The cut counts bytes, so two names that agree in their first 1023 bytes, letter case aside,
    // share one key.
    std::string lowered(name->name, std::min(std::strlen(name->name), kMaxLoweredName));
    // Only A to Z change, whatever the locale; the bytes of non-ASCII characters stay as they are,
    // so accented capitals are not folded.
    for (char &c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return gensym(lowered.c_str());
}

symbol *fontinfo_getname(short number)
{
    tables &t = fonts();
    {
        std::lock_guard lock(t.mutex);
        const auto it = t.by_number.find(number);
        if (it != t.by_number.end())
            return it->second->name;
    }
    return gensym(FONTINFO_DEFAULT_NAME);
}

short fontinfo_getnumber(symbol *name)
{
    if (!name)
        return -1;
    // The map compares symbol pointers, so the key has to be made by the same function that
    // add_locked uses. It is made before locking, which keeps the lock to the lookup alone.
    symbol *key = fontinfo_lowersym(name);
    tables &t = fonts();
    std::lock_guard lock(t.mutex);
    const auto it = t.by_name.find(key);
    return it != t.by_name.end() ? it->second->number : -1;
}

double fontinfo_getsize(long size)
{
    return static_cast<double>(size) * g_kiv_hooks.importfontscale();
}

long fontinfo_getencoding(void)
{
    return 0;
}

long fontinfo_makefile(void)
{
    return 0;
}

long fontinfo_makecode(void)
{
    return 0;
}

char fontinfo_prefcheckencoding(void)
{
    return s_checkencoding;
}

long fontinfo_convert(object *x, const char *text, long length, long encoding, char **out)
{
    if (out)
        *out = nullptr;
    // Stays -1 when text or out is null, so null arguments take the same error path as an unknown
    // encoding.
    long status = -1;
    std::string utf8;
    if (text && out) {
        const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
        status = convert_to_utf8(text, n, encoding, utf8);
    }
    if (status != 0 && status != FONTINFO_USED_FALLBACKS) {
        object_error(x, "error %ld converting text", status);
        return status;
    }
    // One byte more than the text, for the terminator; empty text thus still gives a block,
    // holding just the zero byte.
    auto *block = static_cast<char *>(sysmem_newptr(static_cast<long>(utf8.size()) + 1));
    if (!block)
        return KIV_ERR_OUT_OF_MEM;
    // Copies by size and not up to the first zero, so zero bytes converted from inside the text
    // are kept.
    std::memcpy(block, utf8.c_str(), utf8.size() + 1);
    *out = block;
    return status;
}

long fontinfo_reconvert(object *x, const char *text, long length, long encoding, char **out)
{
    if (out)
        *out = nullptr;
    // Answered without posting, as is a failed first step below; only errors from fontinfo_convert
    // are posted to x.
    if (!text || !out)
        return -1;
    long macroman_length = 0;
    char *macroman = charset_utf8tomacroman(text, length, &macroman_length);
    if (!macroman)
        return -1;
    const long status = fontinfo_convert(x, macroman, macroman_length, encoding, out);
    // The Mac Roman bytes belong to this function and are freed whatever the status; the caller
    // gets only the block in out.
    sysmem_freeptr(macroman);
    return status;
}

long fontinfo_reconverthandle(object *x, kiv_handle h, long encoding)
{
    if (!h || !*h)
        return -1;
    // The text is read straight from the handle's block during the conversion, so the block must
    // not move until that is over.
    const long was_locked = sysmem_lockhandle(h, 1);
    char *converted = nullptr;
    // Bounded by the handle's size, so text without a zero byte is not read past its end.
    const long length = static_cast<long>(strnlen(*h, static_cast<size_t>(sysmem_handlesize(h))));
    const long status = fontinfo_reconvert(x, *h, length, encoding, &converted);
    // The earlier lock state is put back before the handle is resized below.
    sysmem_lockhandle(h, was_locked);
    if (converted) {
        const long size = static_cast<long>(std::strlen(converted)) + 1;
        // The handle is dereferenced again for the copy, because resizing may have moved its
        // block.
        if (sysmem_resizehandle(h, size) == 0)
            std::memcpy(*h, converted, static_cast<size_t>(size));
        sysmem_freeptr(converted);
    }
    return status;
}

} // extern "C"
