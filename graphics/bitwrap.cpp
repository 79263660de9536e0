// The separable resampler: one pass across the rows into float sums, one
// down the columns into bytes, with contributor lists made once per column
// and per row.
#include "graphics/bitwrap.h"

#include "graphics/limits.h"
#include "kiv.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

constexpr double kSamplesPerUnit = 16384;
// A caller's own kernel may name any support; past this its table and
// contributor lists would be larger than any sensible filter needs.
constexpr double kSupportMax = 64;

struct Kernel {
    t_bitwrap_kernel fn;
    double support;
};

const Kernel kKernels[] = {
    {bitwrap_filter_filter, 1},    {bitwrap_box_filter, 0.5},      {bitwrap_triangle_filter, 1},
    {bitwrap_bell_filter, 1.5},    {bitwrap_bspline_filter, 2},    {bitwrap_mitchell_filter, 2},
    {bitwrap_lanczos3_filter, 3},
};

// Every table made, by kernel: the seven at start-up, others on first use.
// Never destroyed, so that tables made after shutdown's bitwrap_quit stay
// reachable rather than dangling from a destroyed map.
std::map<t_bitwrap_kernel, double *> &tables()
{
    static auto *t = new std::map<t_bitwrap_kernel, double *>;
    return *t;
}

const Kernel *known(t_bitwrap_kernel k)
{
    for (const Kernel &e : kKernels)
        if (e.fn == k)
            return &e;
    return nullptr;
}

double *table_for(t_bitwrap_kernel k, double support)
{
    auto &t = tables();
    auto it = t.find(k);
    if (it != t.end())
        return it->second;
    double *made = bitwrap_kernelgen(k, support);
    if (made)
        t[k] = made;
    return made;
}

double sinc(double t)
{
    return t == 0 ? 1.0 : std::sin(t) / t;
}

struct Contributor {
    int index;
    double weight;
};

// For each destination position, the source positions it reads and their
// weights. Outside positions reflect at the edges; a reach wider than the
// image (a tiny source under a wide kernel) can reflect past the far edge,
// so the result is held inside as well.
std::vector<std::vector<Contributor>> contributors(int dstsize, int srcsize, double scale,
                                                   t_bitwrap_kernel k, double support)
{
    std::vector<std::vector<Contributor>> lists(static_cast<size_t>(dstsize));
    const bool shrinking = scale < 1;
    const double reach = shrinking ? support / scale : support;
    for (int i = 0; i < dstsize; i++) {
        auto &list = lists[static_cast<size_t>(i)];
        list.reserve(static_cast<size_t>(2 * reach + 1));
        const double centre = i / scale;
        const int first = static_cast<int>(std::ceil(centre - reach));
        const int last = static_cast<int>(std::floor(centre + reach));
        for (int j = first; j <= last; j++) {
            const double weight =
                shrinking ? k((centre - j) * scale) * scale : k(centre - j);
            int n = j < 0 ? -j : j >= srcsize ? 2 * srcsize - j - 1 : j;
            n = std::clamp(n, 0, srcsize - 1);
            list.push_back({n, weight});
        }
    }
    return lists;
}

bool usable(const t_bitwrap_image *x)
{
    namespace lim = kiv::graphics::limits;
    return x && x->data && x->pixelbytes == 4 && x->width >= 2 && x->height >= 2 &&
           lim::image_size_allowed(x->width, x->height) && x->rowbytes >= x->width * 4;
}

} // namespace

extern "C" {

double bitwrap_filter_filter(double x)
{
    const double a = std::fabs(x);
    return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
}

double bitwrap_box_filter(double x)
{
    return x > -0.5 && x <= 0.5 ? 1 : 0;
}

double bitwrap_triangle_filter(double x)
{
    const double a = std::fabs(x);
    return a < 1 ? 1 - a : 0;
}

double bitwrap_bell_filter(double x)
{
    const double a = std::fabs(x);
    if (a < 0.5)
        return 0.75 - a * a;
    if (a < 1.5)
        return 0.5 * (a - 1.5) * (a - 1.5);
    return 0;
}

double bitwrap_bspline_filter(double x)
{
    const double a = std::fabs(x);
    if (a < 1)
        return 0.5 * a * a * a - a * a + 2.0 / 3.0;
    if (a < 2)
        return (2 - a) * (2 - a) * (2 - a) / 6;
    return 0;
}

double bitwrap_mitchell_filter(double x)
{
    const double a = std::fabs(x);
    if (a < 1)
        return (7 * a * a * a - 12 * a * a + 16.0 / 3.0) / 6;
    if (a < 2)
        return (-(7.0 / 3.0) * a * a * a + 12 * a * a - 20 * a + 32.0 / 3.0) / 6;
    return 0;
}

double bitwrap_lanczos3_filter(double x)
{
    const double a = std::fabs(x);
    return a < 3 ? sinc(M_PI * a) * sinc(M_PI * a / 3) : 0;
}

void bitwrap_init(void)
{
    for (const Kernel &e : kKernels)
        table_for(e.fn, e.support);
}

void bitwrap_quit(void)
{
    for (auto &[k, t] : tables())
        sysmem_freeptr(t);
    tables().clear();
}

double *bitwrap_kernelgen(t_bitwrap_kernel kernel, double support)
{
    if (!kernel || !(support > 0 && support <= kSupportMax))
        return nullptr;
    const long n = static_cast<long>(kSamplesPerUnit * support);
    if (n < 1)
        return nullptr;
    auto *t = static_cast<double *>(sysmem_newptr(static_cast<long>(sizeof(double)) * (n + 1)));
    if (!t)
        return nullptr;
    for (long i = 0; i <= n; i++)
        t[i] = kernel(static_cast<double>(i) * support / static_cast<double>(n));
    return t;
}

void bitwrap_filter_support(t_bitwrap_kernel kernel, double *support, double **table)
{
    if (!support || !table)
        return;
    *table = nullptr;
    if (!kernel)
        return;
    if (const Kernel *e = known(kernel))
        *support = e->support;
    *table = table_for(kernel, *support);
}

t_bitwrap_kernel bitwrap_filter_default(const t_bitwrap_image *, const t_bitwrap_image *)
{
    return bitwrap_mitchell_filter;
}

long bitwrap_interp(const t_bitwrap_image *src, t_bitwrap_image *dst, t_bitwrap_kernel kernel,
                    double support)
{
    if (!usable(src) || !usable(dst) || src->bitspercomponent != dst->bitspercomponent || !kernel)
        return -1;
    // The intermediate image is src rows by dst columns of four floats:
    // bounded like an image, not only by each image's own size.
    if (!kiv::graphics::limits::image_size_allowed(dst->width, src->height))
        return -1;
    double *table = nullptr;
    bitwrap_filter_support(kernel, &support, &table);
    if (!table)
        return -1;
    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    const double ex = static_cast<double>(dw - 1) / (sw - 1);
    const double ey = static_cast<double>(dh - 1) / (sh - 1);

    const auto across = contributors(dw, sw, ex, kernel, support);
    std::vector<float> mid(static_cast<size_t>(sh) * static_cast<size_t>(dw) * 4);
    for (int y = 0; y < sh; y++) {
        const unsigned char *row = src->data + static_cast<ptrdiff_t>(y) * src->rowbytes;
        float *out = &mid[static_cast<size_t>(y) * static_cast<size_t>(dw) * 4];
        for (int i = 0; i < dw; i++) {
            double sum[4] = {0, 0, 0, 0};
            for (const Contributor &c : across[static_cast<size_t>(i)]) {
                const unsigned char *p = row + c.index * 4;
                for (int b = 0; b < 4; b++)
                    sum[b] += p[b] * c.weight;
            }
            for (int b = 0; b < 4; b++)
                out[i * 4 + b] = static_cast<float>(sum[b]);
        }
    }

    const auto down = contributors(dh, sh, ey, kernel, support);
    for (int i = 0; i < dw; i++) {
        for (int y = 0; y < dh; y++) {
            double sum[4] = {0, 0, 0, 0};
            const auto &list = down[static_cast<size_t>(y)];
            for (const Contributor &c : list) {
                const float *p = &mid[(static_cast<size_t>(c.index) * static_cast<size_t>(dw) +
                                       static_cast<size_t>(i)) * 4];
                for (int b = 0; b < 4; b++)
                    sum[b] += p[b] * c.weight;
            }
            unsigned char *q = dst->data + static_cast<ptrdiff_t>(y) * dst->rowbytes + i * 4;
            for (int b = 0; b < 4; b++) {
                // Held before the conversion: ringing can overshoot far
                // past the byte range, and a caller's kernel can give NaN.
                const double v = sum[b] + 0.5;
                q[b] = list.empty() || !(v >= 0) ? 0 : static_cast<unsigned char>(std::min(v, 255.0));
            }
        }
    }
    return 0;
}

long bitwrap_wrap_gworld(void *, void *, void *, void *, void *)
{
    object_bug(nullptr, "bitwrap_wrap_gworld: not yet supported on x64");
    return -1;
}

} // extern "C"
