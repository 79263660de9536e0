// The box editor's stand-in: cancelled, unless a test scripts an answer.
#include "app/boxeditor.h"

#include "kernel/sysmem.h"

#include <cstring>
#include <utility>

namespace {

kiv::app::BoxEditorScript &script()
{
    static kiv::app::BoxEditorScript s_script;
    return s_script;
}

} // namespace

namespace kiv::app {

void boxeditor_setscript(BoxEditorScript s)
{
    script() = std::move(s);
}

} // namespace kiv::app

extern "C" long jdialog_boxeditorwindow(object *box, void *, const char *title, const char *text,
                                        long, char **result)
{
    if (!script() || !result)
        return 1;
    std::string edited;
    if (script()(box, title ? title : "", text ? text : "", &edited) != 0)
        return 1;
    auto *copy = static_cast<char *>(sysmem_newptr(static_cast<long>(edited.size() + 1)));
    if (!copy)
        return 1;
    std::memcpy(copy, edited.c_str(), edited.size() + 1);
    *result = copy;
    return 0;
}
