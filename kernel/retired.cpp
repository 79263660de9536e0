// The retired calls: each says so and answers its fixed result.
#include "kernel/retired.h"

#include "kernel/post.h"

namespace {

// The result of a retired call that reports failure.
constexpr atom_long kUnsupported = -1;

// Posts the row and passes result straight back, so a stub can report and answer in one return
// statement. The name is a hand-written string: a stub copied or renamed needs its string changed
// too, or the row names the wrong call.
atom_long unsupported(const char *name, atom_long result)
{
    bug("%s: unsupported in this version", name);
    return result;
}

} // namespace

extern "C" {

// The void ** is never written, so the caller's image pointer keeps whatever it held before; only
// the -1 tells that nothing was opened.
atom_long qtimage_open(const char *, short, void **, void *)
{
    return unsupported("qtimage_open", kUnsupported);
}

atom_long qtimage_getrect(void *, void *)
{
    return unsupported("qtimage_getrect", kUnsupported);
}

void *qti_extra_new(void)
{
    // The helper answers an atom_long, which cannot serve as the pointer result, so its 0 is
    // dropped and null is returned separately.
    unsupported("qti_extra_new", 0);
    return nullptr;
}

// Releases nothing, since qti_extra_new hands out only null.
void qti_extra_free(void *)
{
    unsupported("qti_extra_free", 0);
}

// The getters leave the caller's buffer as it was, so its contents mean nothing after the call.
atom_long qti_extra_matrix_get(void *, void *)
{
    return unsupported("qti_extra_matrix_get", kUnsupported);
}

atom_long qti_extra_matrix_set(void *, void *)
{
    return unsupported("qti_extra_matrix_set", kUnsupported);
}

atom_long qti_extra_pixelformat_get(void *, void *)
{
    return unsupported("qti_extra_pixelformat_get", kUnsupported);
}

atom_long qti_extra_pixelformat_set(void *, void *)
{
    return unsupported("qti_extra_pixelformat_set", kUnsupported);
}

atom_long qti_extra_rect_get(void *, void *)
{
    return unsupported("qti_extra_rect_get", kUnsupported);
}

atom_long qti_extra_rect_set(void *, void *)
{
    return unsupported("qti_extra_rect_set", kUnsupported);
}

atom_long qti_extra_scalemode_get(void *, void *)
{
    return unsupported("qti_extra_scalemode_get", kUnsupported);
}

atom_long qti_extra_scalemode_set(void *, void *)
{
    return unsupported("qti_extra_scalemode_set", kUnsupported);
}

atom_long qti_extra_time_get(void *, void *)
{
    return unsupported("qti_extra_time_get", kUnsupported);
}

atom_long qti_extra_time_set(void *, void *)
{
    return unsupported("qti_extra_time_set", kUnsupported);
}

// The two flags calls answer 0 instead of kUnsupported, so a caller testing for -1 sees no failure
// here.
atom_long qti_extra_flags_get(void *, void *)
{
    return unsupported("qti_extra_flags_get", 0);
}

atom_long qti_extra_flags_set(void *, void *)
{
    return unsupported("qti_extra_flags_set", 0);
}

// The path behind the short * stays unset.
atom_long handle2tempfile(char **, const char *, short *)
{
    return unsupported("handle2tempfile", kUnsupported);
}

} // extern "C"
