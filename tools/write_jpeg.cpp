// Writes a small solid-colour JPEG for the image corpus
// (tools/make_image_corpus.py): kiv-write-jpeg WIDTH HEIGHT rgb|grey|cmyk OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const char *mode = argv[3];
    FILE *out = std::fopen(argv[4], "wb");
    // atoi gives 0 for text that is not a number, so such sizes are refused here along with zero
    // and negative ones.
    if (!out || width < 1 || height < 1)
        return 1;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler must be in place before the compressor is created, because creation can
    // already report errors through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    std::vector<unsigned char> pixel;
    if (std::strcmp(mode, "grey") == 0) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        pixel = {128};
    } else if (std::strcmp(mode, "cmyk") == 0) {
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_CMYK;
        pixel = {0, 255, 255, 0};
    } else {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        pixel = {0x33, 0x66, 0xcc};
    }
    // The defaults depend on the input colour space, so it is set first; the quality follows
    // because the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // One row serves the whole image: at width 3 in RGB it holds 9 bytes.
    std::vector<unsigned char> row;
    for (int x = 0; x < width; x++)
        row.insert(row.end(), pixel.begin(), pixel.end());
    // The library advances next_scanline as it accepts rows, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Closing flushes buffered output, so a late write failure still gives exit code 1.
    return std::fclose(out) == 0 ? 0 : 1;
}
