// Sorting rows by a column and type-ahead search, both through the client
// protocol only.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "dataview/jdataview_internal.h"
#include "kernel/method_cast.h"

using kiv_dataview::model;
using kiv_dataview::NavEntry;

namespace {

// The one request a client's custom sort reads; a second sort while one
// runs would overwrite it under the first.
t_jdv_sortrequest s_jdataview_psr;
bool s_sorting = false;

// The search text keeps at most this many bytes.
constexpr size_t kSearchTextMax = 63;

using RowCompare = long (*)(void *a, void *b);

// The texts of a text sort, each folded once as strcasecmp folds it (the
// locale's tolower on every byte) and laid end to end in one buffer. The
// merge compares texts of rows far apart in the table; kept each in its
// own string (cell_text's buffer is at least JDATAVIEW_TEXT_MIN bytes) the
// texts of a large table spread over far more memory than they hold, and
// every comparison missed the cache. compare(a, b) has the sign of
// strcasecmp on the two texts: they hold no NUL and tolower maps no other
// byte to one, so the bytes up to the shorter length decide, then length.
class FoldedTexts {
public:
    explicit FoldedTexts(size_t count)
    {
        start_.reserve(count + 1);
        start_.push_back(0);
        for (int ch = 0; ch < 256; ch++)
            fold_[ch] = static_cast<unsigned char>(std::tolower(ch));
    }

    void add(const std::string &text)
    {
        const size_t at = bytes_.size();
        bytes_.resize(at + text.size());
        for (size_t i = 0; i < text.size(); i++)
            bytes_[at + i] = fold_[static_cast<unsigned char>(text[i])];
        start_.push_back(bytes_.size());
    }

    int compare(size_t a, size_t b) const
    {
        const size_t alen = start_[a + 1] - start_[a], blen = start_[b + 1] - start_[b];
        const size_t common = std::min(alen, blen);
        if (common > 0) {
            const int order = std::memcmp(&bytes_[start_[a]], &bytes_[start_[b]], common);
            if (order != 0)
                return order;
        }
        return alen < blen ? -1 : alen > blen ? 1 : 0;
    }

private:
    unsigned char fold_[256];
    std::vector<unsigned char> bytes_;
    std::vector<size_t> start_; // text i is bytes_[start_[i], start_[i + 1])
};

template <typename Before>
void sort_rows(t_indexmap *map, Before &&before_rows)
{
    const std::vector<void *> rows = kiv_dataview::indexmap_rows(map);
    const std::vector<size_t> order = kiv_dataview::merge_order(rows.size(), before_rows);
    std::vector<void *> sorted;
    sorted.reserve(order.size());
    for (size_t i : order)
        sorted.push_back(rows[i]);
    kiv_dataview::indexmap_apply_order(map, sorted);
}

void sort_section(t_jdataview *dv, t_jdv_section *s, t_jcolumn *c, bool forwards)
{
    object *client = model(dv).client;
    if (c->customsort) {
        if (!client || !my_object_getmethod(client, c->customsort))
            return;
        object_method(client, gensym("sortdata"), c->name, &s_jdataview_psr);
        if (c->overridesort)
            return;
        auto cmp = kiv::fn_cast<RowCompare>(object_method_direct_getmethod(client, c->customsort));
        const std::vector<void *> rows = kiv_dataview::indexmap_rows(s->rows);
        sort_rows(s->rows, [&](size_t a, size_t b) { return cmp(rows[a], rows[b]) != 0; });
        return;
    }
    // Each row's key is asked once; the comparisons then read the keys.
    const std::vector<void *> rows = kiv_dataview::indexmap_rows(s->rows);
    if (c->numeric) {
        std::vector<double> value(rows.size(), 0.0);
        for (size_t i = 0; i < rows.size(); i++) {
            long count = 1;
            atom a;
            atom_setlong(&a, 0);
            if (jdataview_getcellvalue(dv, c->name, rows[i], &count, &a) == 0 && count > 0)
                value[i] = atom_getfloat(&a);
        }
        sort_rows(s->rows, [&](size_t a, size_t b) {
            const bool greater = value[b] > value[a];
            return forwards ? greater : !greater;
        });
        return;
    }
    FoldedTexts text(rows.size());
    for (void *row : rows)
        text.add(kiv_dataview::cell_text(dv, c->name, row));
    sort_rows(s->rows, [&](size_t a, size_t b) {
        const int order = text.compare(a, b);
        return forwards ? order <= 0 : order >= 0;
    });
}

void build_navcache(t_jdataview *dv)
{
    auto &m = model(dv);
    m.navbuilt = true;
    m.navcache.clear();
    symbol *colname = m.searchcolumn->name;
    for (t_jdv_section *s : m.sections) {
        if (!s->open)
            continue;
        for (void *row : kiv_dataview::indexmap_rows(s->rows)) {
            const std::string text = kiv_dataview::cell_text(dv, colname, row);
            NavEntry e{};
            const size_t n = kiv_dataview::utf8_cut(text.c_str(), text.size(), kiv_dataview::kNavTextMax);
            std::memcpy(e.text, text.c_str(), n);
            e.text[n] = '\0';
            upper_string(e.text);
            e.row = row;
            m.navcache.push_back(e);
        }
    }
    std::stable_sort(m.navcache.begin(), m.navcache.end(), [](const NavEntry &a, const NavEntry &b) {
        return strcasecmp(a.text, b.text) < 0;
    });
}

// The row whose entry matches the search text longest; between entries,
// the first whose first character follows the search's.
void *search(const std::vector<NavEntry> &entries, const char *typed)
{
    if (entries.empty())
        return nullptr;
    char text[kSearchTextMax + 1];
    const size_t n = kiv_dataview::utf8_cut(typed, std::strlen(typed), kSearchTextMax);
    std::memcpy(text, typed, n);
    text[n] = '\0';
    upper_string(text);
    const auto first = static_cast<unsigned char>(text[0]);
    long best = -1;
    size_t bestlen = 0;
    void *bestrow = nullptr;
    unsigned char prevfirst = 0;
    for (size_t count = 0; count < entries.size(); count++) {
        const NavEntry &e = entries[count];
        size_t i = 0;
        while (e.text[i] && text[i] && e.text[i] == text[i]) {
            if (i >= bestlen) {
                best = long(count);
                bestrow = e.row;
                bestlen = i + 1;
            }
            i++;
        }
        // Sorted entries cannot match longer once one falls short of the best.
        if (i < bestlen && best >= 0 && best != long(count))
            break;
        const auto efirst = static_cast<unsigned char>(e.text[0]);
        if (count > 0 && best < 0 && prevfirst <= first && first <= efirst) {
            best = long(count);
            bestrow = e.row;
            bestlen = 0;
        }
        prevfirst = efirst;
    }
    if (bestrow)
        return bestrow;
    if (first <= static_cast<unsigned char>(entries.front().text[0]))
        return entries.front().row;
    if (first >= static_cast<unsigned char>(entries.back().text[0]))
        return entries.back().row;
    return nullptr;
}

} // namespace

namespace kiv_dataview {

void navcache_free(t_jdataview *dv)
{
    auto &m = model(dv);
    m.navcache.clear();
    m.navcache.shrink_to_fit();
    m.navbuilt = false;
}

} // namespace kiv_dataview

extern "C" {

void jdataview_sort(t_jdataview *dv, symbol *colname, long forwards)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv)
        return;
    t_jcolumn *c = jdataview_getnamedcolumn(dv, colname);
    if (!c) {
        object_error(&dv->ob, "sort: no column \"%s\"", colname ? colname->name : "");
        return;
    }
    if (forwards != JCOLUMN_SORTDIRECTION_FORWARD && forwards != JCOLUMN_SORTDIRECTION_BACKWARD) {
        object_error(&dv->ob, "sort: direction %ld is neither 1 (forwards) nor 0", forwards);
        return;
    }
    if (!c->sortable)
        return;
    if (s_sorting) {
        jassertfalse;
        object_bug(&dv->ob, "sort: a sort was asked for while another runs; refused");
        return;
    }
    s_sorting = true;
    s_jdataview_psr.column = c;
    s_jdataview_psr.direction = char(forwards);
    s_jdataview_psr.client = model(dv).client;
    s_jdataview_psr.dataview = dv;
    // The comparisons may add sections or rows: the sections are walked by
    // index, each as it is now.
    for (size_t i = 0; dv->m && i < model(dv).sections.size(); i++)
        sort_section(dv, model(dv).sections[i], c, forwards != 0);
    c->sortdirection = forwards;
    s_sorting = false;
}

void jdataview_keynavigate(t_jdataview *dv, char *text)
{
    JDATAVIEW_MAIN_THREAD();
    if (!dv || !model(dv).searchcolumn)
        return;
    if (!text || !*text) {
        kiv_dataview::navcache_free(dv);
        return;
    }
    if (!model(dv).navbuilt)
        build_navcache(dv);
    void *row = search(model(dv).navcache, text);
    if (!row)
        return;
    symbol *colname = model(dv).searchcolumn->name;
    jdataview_forcecellvisible(dv, colname, row);
    jdataview_selectcell(dv, colname, row);
}

} // extern "C"
