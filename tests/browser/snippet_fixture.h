// What the snippet tests share: the boxes of a patcher as rectangles.
#pragma once

#include <algorithm>
#include <vector>

#include "kiv.h"
#include "patcher/jpatcher_accessors.h"

namespace kivtest {

// The patching rectangles of the patcher's boxes, left to right.
inline std::vector<_jrect> box_rects_by_x(_jpatcher *p)
{
    std::vector<_jrect> out;
    for (object *b = jpatcher_get_firstobject(&p->p_ob); b; b = jbox_get_nextobject(b)) {
        _jrect r{};
        jbox_get_patching_rect(b, &r);
        out.push_back(r);
    }
    std::sort(out.begin(), out.end(), [](const _jrect &a, const _jrect &b) { return a.x < b.x; });
    return out;
}

} // namespace kivtest
