// Making sketches, sending them messages and reading their pixels back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "graphics/sketch.h"
#include "kiv.h"
#include "support/atoms.h"
#include "support/kernel_fixture.h"

namespace sketchtest {

using kivtest::atoms::F;
using kivtest::atoms::L;
using kivtest::atoms::O;
using kivtest::atoms::S;

// Sets up the sketch library before each test and owns the objects a test makes through it. Tests
// create sketches or images, drive them with typed messages, then read the bytes of the buffer
// that "getnative" answers. The byte helpers fetch that image afresh on each call, so a test can
// draw between two reads without holding an old pointer.
class SketchFixture : public ::testing::Test {
protected:
    void SetUp() override { sketch_init(); }
    void TearDown() override
    {
        // Frees in creation order, so a copy source made first goes before its destination. Tests
        // must not free these objects themselves.
        for (object *o : made_)
            object_free(o);
        made_.clear();
    }

    t_sketch *make(std::vector<atom> args = {})
    {
        auto *o = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("sketch"),
                                                        long(args.size()), args.data()));
        // A failed creation is not recorded and comes back as null, so TearDown frees real objects
        // alone.
        if (o)
            made_.push_back(o);
        return reinterpret_cast<t_sketch *>(o);
    }

    object *make_image(long w, long h)
    {
        std::vector<atom> args{L(w), L(h)};
        auto *o = static_cast<object *>(
            object_new_typed(gensym("nobox"), gensym("sketch_image"), 2, args.data()));
        if (o)
            made_.push_back(o);
        return o;
    }

    static void send(void *x, const char *msg, std::vector<atom> args = {})
    {
        // The null return atom drops the answer, and the result code is ignored too.
        object_method_typed(x, gensym(msg), long(args.size()), args.data(), nullptr);
    }

    static long attr(t_sketch *x, const char *name)
    {
        return object_attr_getlong(reinterpret_cast<object *>(x), gensym(name));
    }

    // The memory image as a user of "getnative" sees it.
    static t_sketch_native_image *native(t_sketch *x)
    {
        return static_cast<t_sketch_native_image *>(object_method(x, gensym("getnative")));
    }

    // Blue, green, red, alpha of buffer pixel (px, py), top row 0.
    static std::array<int, 4> pixel(t_sketch *x, long px, long py)
    {
        t_sketch_native_image *im = native(x);
        // Outside the buffer the answer is four times -1, a value no byte can hold.
        if (!im || !im->data || px < 0 || py < 0 || px >= im->width || py >= im->height)
            return {-1, -1, -1, -1};
        const unsigned char *p = im->data + py * im->rowstride + px * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    // Every pixel of the buffer equals bgra.
    static bool all_pixels(t_sketch *x, std::array<int, 4> bgra)
    {
        // The comparison is exact, with no tolerance as in near.
        t_sketch_native_image *im = native(x);
        if (!im || !im->data)
            return false;
        for (long y = 0; y < im->height; y++)
            for (long i = 0; i < im->width; i++) {
                const unsigned char *p = im->data + y * im->rowstride + i * 4;
                for (int c = 0; c < 4; c++)
                    if (p[c] != bgra[size_t(c)])
                        return false;
            }
        return true;
    }

    std::vector<object *> made_;
};

inline bool near(const std::array<int, 4> &a, const std::array<int, 4> &b, int tolerance = 2)
{
    // The bound is inclusive: with tolerance 2, 253 matches 255 and 252 does not.
    for (size_t c = 0; c < 4; c++)
        if (a[c] - b[c] > tolerance || b[c] - a[c] > tolerance)
            return false;
    return true;
}

inline std::string str(const std::array<int, 4> &p)
{
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " +
           std::to_string(p[3]);
}

} // namespace sketchtest
