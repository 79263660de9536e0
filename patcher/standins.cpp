// Stand-ins of patcher services not built yet, which the boxes' quick
// reference and help messages call: the help service (does nothing). Its
// owner replaces this file.
#include "box/box.h"
#include "data/dictionary.h"
#include "kernel/kernel.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"

extern "C" {

void object_openhelp(object *) {}
void object_openrefpage(object *) {}
void object_openquery(object *) {}

} // extern "C"
