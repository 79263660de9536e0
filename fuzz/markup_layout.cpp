// Feeds random text to the mark-up reader, as a documentation page or a
// markup box would give it, with a defined link tag and a defined styled
// tag, into a headless view. Whatever it reads, the runs are walked, hit
// tested and every link's range must lie inside the tokens.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kiv.h"

#include "data/hashtab.h"
#include "docs/markup/hypertext.h"
#include "docs/markup/layout.h"
#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

_hashtab *elements()
{
    static _hashtab *table = [] {
        _hashtab *t = hashtab_new(0);
        hashtab_flags(t, HASHTAB_FLAG_MEMORY);
        _jrgba red{1, 0, 0, 1};
        hashtab_store(t, gensym("o"), element_new(gensym("o"), gensym("object %s"), 1, 0, 0, 1, nullptr));
        hashtab_store(t, gensym("em"), element_new(gensym("em"), gensym("%s"), 0, 1, 1, 0, &red));
        return t;
    }();
    return table;
}

} // namespace

// fontconfig keeps its configuration, read on the first font look-up, for
// the whole process and never frees it; every new face a page names is
// looked up (and cached) once, which makes the leak check run and see it.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    // Components check that they are on the message thread: this one is.
    static bool ready = [] {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        if (layout_initclass() != 0)
            return false;
        // Font look-ups are cached for the whole run, and fontconfig's own
        // set-up stays for good: done once here, before inputs are counted.
        kiv::docs::MarkupComponent warm(nullptr, true);
        warm.setSize(100, 50);
        kiv::docs::layout_run(&warm, "a <b>b <i>c</i></b> <i>d</i> <font face=\"nosuchface\">e</font> "
                                     "<font face=\"Courier New\"><b>f</b></font> <a href=\"h\">g</a>",
                              elements(), kiv::docs::LayoutStyle());
        return true;
    }();
    require(ready);
    const std::string text(reinterpret_cast<const char *>(data), size);
    kiv::docs::MarkupComponent view(nullptr, size % 2 == 0);
    view.setSize(240, 120);
    kiv::docs::LayoutStyle style;
    long line = 0;
    std::string error;
    const long ok = kiv::docs::layout_run(&view, text.c_str(), elements(), style, &line, &error);
    require(ok == 0 || ok == 1);
    require(ok == 1 || !error.empty());
    const kiv::docs::HypertextComponent &h = *view.getLayout();
    const auto &l = h.getTextLayout();
    for (int i = 0; i < h.getNumLinks(); i++) {
        const auto &link = h.getLink(i);
        require(link.first >= 0 && link.last < l.size());
        require(link.href.getNumBytesAsUTF8() < LAYOUT_BUFFER_BYTES);
        require(link.title.getNumBytesAsUTF8() < LAYOUT_BUFFER_BYTES);
    }
    for (int i = 0; i < l.size(); i++) {
        const auto &t = l.token(i);
        require(l.hitTest(t.x, t.y) <= i);
    }
    return 0;
}
