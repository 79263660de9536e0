// Defaults of the hook table: each does the least its caller needs until the
// owning subsystem installs its own.
#include "kernel/hooks.h"

#include <cstdio>

namespace {

const char *const kKindNames[] = {"", "error: ", "warning: ", "bug: "};

void default_poststring(object *, long kind, long, const char *text)
{
    const char *prefix = (kind >= 0 && kind <= 3) ? kKindNames[kind] : "";
    std::fprintf(stderr, "%s%s\n", prefix, text ? text : "");
}

void default_outputdebugstring(const char *text)
{
    std::fputs(text ? text : "", stderr);
}

long default_zero() { return 0; }
void default_nothing() {}
void default_error_dispatch(object *, const char *) {}
object *default_jbox_get_patcher(object *) { return nullptr; }
void default_error_obtrusive(object *, object *, const char *) {}

// Designated, in the struct's order: a new entry goes at the end of both.
constexpr kiv_hooks kDefaults = {
    .object_poststring = default_poststring,
    .outputdebugstring = default_outputdebugstring,
    .console_mirror = default_zero,
    .startupwindow_flag = default_zero,
    .jkivwindow_show = default_nothing,
    .error_dispatch = default_error_dispatch,
    .jbox_get_patcher = default_jbox_get_patcher,
    .jpatcher_error_obtrusive = default_error_obtrusive,
    .outlet_thread_destroy = default_nothing,
    .class_load_external = [](symbol *) -> long { return -1; },
    .external_stripsuffix = [](char *, long) {},
    .object_consolepurge = [](object *) {},
    .jbox_get_object = [](object *box) { return box; },
    .class_parameter_init = [](kivclass *) {},
    .object_parameter_alloc = [](object *) -> long { return 0; },
    .object_refpage_get_class_info_fromclassname = [](symbol *) -> void * { return nullptr; },
};

} // namespace

extern "C" {

kiv_hooks g_kiv_hooks = kDefaults;

void kiv_hooks_reset(void)
{
    g_kiv_hooks = kDefaults;
}

}
