// A fixture with real object boxes and cords: older message text pasted
// into the fixture's patcher, boxes found by identifier.
#pragma once

#include <string>

#include "box/box_fixture.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "data/binbuf.h"

namespace btest {

class PatchingTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        ASSERT_NE(jnewobj_class(), nullptr);
        ASSERT_EQ(jpatchline_initclass(), 0);
    }
    // Evaluates older message text into the fixture's patcher.
    void paste(const std::string &text)
    {
        binbuf *b = binbuf_new();
        std::string copy = text;
        char *t = copy.data();
        ASSERT_EQ(binbuf_text(b, &t, long(copy.size())), 0);
        jpatcher_pastefrombinbuf(patcher_, b, 0);
        object_free(b);
    }
    _jbox *box(const char *id) { return jpatcher_getboxfromid(patcher_, gensym(id)); }
};

} // namespace btest
