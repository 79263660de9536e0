// The box editor: the modal editor window over a box's component, run
// until OK or Cancel; a test may script the answer instead.
#include "app/boxeditor.h"

#include "files/fileutils.h"
#include "kernel/dispatch.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patchercomponent.h"
#include "window/modaleditor.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

kiv::app::BoxEditorScript &script()
{
    // A function-local static is built on first use, so a script can be set before this file's
    // other statics would have been initialised.
    static kiv::app::BoxEditorScript s_script;
    return s_script;
}

// Gives the caller its own copy of the text. Without a result pointer there is nothing to allocate
// and the answer still counts as confirmed; *result is written only once the copy is complete.
long hand_back(const std::string &edited, char **result)
{
    if (!result)
        return 0;
    // One byte more than the text for the terminating zero: "abc" takes 4.
    auto *copy = static_cast<char *>(sysmem_newptr(static_cast<long>(edited.size() + 1)));
    if (!copy)
        return -1;
    std::memcpy(copy, edited.c_str(), edited.size() + 1);
    *result = copy;
    return 0;
}

} // namespace

namespace kiv::app {

void boxeditor_setscript(BoxEditorScript s)
{
    script() = std::move(s);
}

} // namespace kiv::app

extern "C" long jdialog_boxeditorwindow(object *box, object *view, const char *prompt,
                                        const char *text, long flags, char **result)
{
    // Comes before the suppression and null checks, so a script answers even with dialogs
    // suppressed or without a box.
    if (script()) {
        std::string edited;
        if (script()(box, prompt ? prompt : "", text ? text : "", &edited) != 0)
            return -1;
        return hand_back(edited, result);
    }
    if (g_kiv_testing_dialogsuppress || !box)
        return -1;
    if (!view)
        view = jpatcher_get_firstview(jbox_get_patcher(box));
    if (!view)
        return -1;
    // Stays null when the view fills in nothing; the cast then yields null too, and the call ends
    // in -1.
    juce::Component *pc = nullptr;
    object_method(view, gensym("patchercomponent"), &pc);
    auto *patcher = dynamic_cast<kiv::view::PatcherComponent *>(pc);
    juce::Component *over = patcher ? patcher->boxComponentFromBox(box) : nullptr;
    if (!over)
        return -1;
    // The loop may outlive the box (a message closing its patcher).
    const kiv::WeakWatch watch(box);
    std::string edited;
    int answer = 0;
    {
        // The inner scope destroys the window before the answer is acted on, so its text must be
        // copied out first.
        kiv::window::ModalEditorWindow w(over, juce::String::fromUTF8(text ? text : ""),
                                         juce::String::fromUTF8(prompt ? prompt : ""),
                                         (flags & 1) != 0);
        w.addToDesktop();
        w.setVisible(true);
        answer = w.runModalLoop();
        juce::String t;
        w.getEditorText(t);
        edited = t.toStdString();
    }
    // A vanished box turns even a confirmed edit into a cancel.
    if (watch.gone() || answer == 0)
        return -1;
    return hand_back(edited, result);
}
