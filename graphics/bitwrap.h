/*
 * The image resampler: a separable two-pass filter that rescales 8-bit,
 * four-channel images, with seven reconstruction kernels. Externals call
 * the kernels, bitwrap_filter_default, bitwrap_interp and
 * bitwrap_wrap_gworld by name; the rest is Kiv's own.
 *
 * Main thread (the kernel tables are shared without a lock).
 */
#ifndef KIV_GRAPHICS_BITWRAP_H
#define KIV_GRAPHICS_BITWRAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One image as the resampler sees it, filled by the caller. */
typedef struct _bitwrap_image {
    unsigned char *data;     /* first pixel of the first row */
    int32_t width;           /* pixels per row */
    int32_t height;          /* rows */
    int32_t rowbytes;        /* from one row to the next */
    int32_t pixelbytes;      /* must be 4 */
    int32_t bitspercomponent;/* equal in source and destination */
    int32_t reserved[2];     /* 0 */
} t_bitwrap_image;

/* A kernel: the weight at a distance x from the centre. */
typedef double (*t_bitwrap_kernel)(double x);

double bitwrap_filter_filter(double x);    /* cubic Hermite, support 1 */
double bitwrap_box_filter(double x);       /* support 0.5 */
double bitwrap_triangle_filter(double x);  /* support 1 */
double bitwrap_bell_filter(double x);      /* support 1.5 */
double bitwrap_bspline_filter(double x);   /* support 2 */
double bitwrap_mitchell_filter(double x);  /* B = C = 1/3, support 2 */
double bitwrap_lanczos3_filter(double x);  /* support 3 */

/* Builds the seven kernel tables (start-up) and frees every table
 * (shutdown, also those made for other kernels). */
void bitwrap_init(void);
void bitwrap_quit(void);

/* A new table of (int)(16384 * support) + 1 samples of the kernel over
 * 0..support, freed by the caller with sysmem_freeptr; null for a null
 * kernel or a support that is not a number between 0 and 64. */
double *bitwrap_kernelgen(t_bitwrap_kernel kernel, double support);

/* The support and table of a kernel: one of the seven gives its own
 * support; another keeps the support given and gets a table made on its
 * first use and kept until bitwrap_quit. *table is null when none can be
 * made. */
void bitwrap_filter_support(t_bitwrap_kernel kernel, double *support, double **table);

/* The kernel for rescaling src into dst: Mitchell, whatever the sizes. */
t_bitwrap_kernel bitwrap_filter_default(const t_bitwrap_image *src, const t_bitwrap_image *dst);

/* Resamples all of src into all of dst. 0, or -1 (nothing written) when a
 * record is null or has no pixels, pixels are not 4 bytes, the component
 * sizes differ, a side is under 2, a size is over the image limit, a row
 * is shorter than its pixels, or there is no kernel or table. */
long bitwrap_interp(const t_bitwrap_image *src, t_bitwrap_image *dst, t_bitwrap_kernel kernel,
                    double support);

/* Not available on this platform: posts so and answers -1. */
long bitwrap_wrap_gworld(void *a, void *b, void *c, void *d, void *e);

#ifdef __cplusplus
}
#endif

#endif
