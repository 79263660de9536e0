// The session's recent and favourite fonts.
#include "dataview/fontlists.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Newest first and without duplicates, which fontpanel_addrecent maintains.
std::vector<symbol *> &recent()
{
    static std::vector<symbol *> list;
    return list;
}

std::vector<symbol *> &favorites()
{
    static std::vector<symbol *> list;
    return list;
}

bool usable(symbol *font)
{
    return font && font->name && font->name[0];
}

// The outputs are cleared first, so an empty list or a failed allocation reads as count 0 and a
// null array. Without fonts nothing is copied and the count stays 0. The array comes from
// sysmem_newptr and passes to the caller.
void copy_out(const std::vector<symbol *> &list, long *count, symbol ***fonts)
{
    if (count)
        *count = 0;
    if (!fonts)
        return;
    *fonts = nullptr;
    if (list.empty())
        return;
    auto **out = static_cast<symbol **>(sysmem_newptr(long(list.size() * sizeof(symbol *))));
    if (!out)
        return;
    std::memcpy(out, list.data(), list.size() * sizeof(symbol *));
    *fonts = out;
    if (count)
        *count = long(list.size());
}

} // namespace

void fontpanel_addrecent(symbol *font)
{
    if (!usable(font))
        return;
    auto &list = recent();
    // Removing before inserting moves a known font to the front: b added to a b c gives b a c.
    list.erase(std::remove(list.begin(), list.end(), font), list.end());
    list.insert(list.begin(), font);
    if (list.size() > FONTPANEL_RECENT_MAX)
        list.resize(FONTPANEL_RECENT_MAX);
}

// Favourites keep the order in which they were added; adding one again does not move it.
void fontpanel_addfavorite(symbol *font)
{
    if (!usable(font))
        return;
    auto &list = favorites();
    if (std::find(list.begin(), list.end(), font) == list.end())
        list.push_back(font);
}

void fontpanel_getrecent(long *count, symbol ***fonts)
{
    copy_out(recent(), count, fonts);
}

void fontpanel_getfavorites(long *count, symbol ***fonts)
{
    copy_out(favorites(), count, fonts);
}

void fontpanel_clearlists(void)
{
    recent().clear();
    favorites().clear();
}
