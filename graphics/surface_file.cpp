// Image surfaces and files: reading through Kiv's own codecs, the shared
// surfaces of files, image data in memory and as base64, bundle
// resources, and writing PNG and JPEG files.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "data/atomicfile.h"
#include "graphics/imagecodec.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/surface_internal.h"
#include "kiv.h"
#include "platform/linuxfs.h"

namespace {

namespace codec = kiv::graphics::codec;

// The placeholder image's PNG as base64 (drawn by tools/draw_placeholder).
const char kPlaceholderBase64[] =
#include "graphics/placeholder_png.inc"
    ;

// A file larger than this cannot be an image Kiv would decode: it is not
// read at all.
constexpr std::uintmax_t kMaxImageFileBytes = codec::kMaxRequest;

// Because the table holds no reference, an entry is valid only while its surface lives.
// surface_uncache has to remove it before the surface is freed, or a later lookup would hand out a
// dangling pointer.
_hashtab *s_shared = nullptr; // key "%s_%d" -> surface, holding no reference

symbol *shared_key(const char *filename, pathid path)
{
    // The name is used as given, not resolved: "cat.png" with path 2 becomes "cat.png_2". The same
    // file reached by another spelling or another path number gets its own entry.
    std::string key = std::string(filename) + "_" + std::to_string(path);
    return gensym(key.c_str());
}

// The whole file, or false when it cannot be read or is too large.
bool read_whole_file(const std::string &file, std::vector<char> &out)
{
    struct stat st;
    // Size and kind are checked before opening, so a folder, a pipe or a huge file costs no read
    // and no memory.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        std::uintmax_t(st.st_size) > kMaxImageFileBytes)
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set the bad bit, so an empty file counts as read and
    // leaves out empty.
    return !in.bad();
}

// The native (slash) name of a file in a folder; existing or not. Empty
// when it cannot be made.
std::string native_name(pathid path, const char *filename, bool must_exist)
{
    char own[KIV_PATH_BUFSIZE];
    char native[KIV_PATH_BUFSIZE];
    // For reading, the file has to exist already; for writing, the name may be that of a file
    // still to be made. Callers take an empty result as failure.
    const long err = must_exist ? path_topathname(path, filename, own)
                                : path_topotentialname(path, filename, own, 0);
    if (err || path_nameconform(own, native, PATH_STYLE_SLASH, PATH_TYPE_BOOT))
        return {};
    return native;
}

juce::Image decode(const void *bytes, size_t size, const char *who)
{
    juce::Image image = kiv_image_decode(bytes, size);
    // The refusal is asked for straight after the decode it belongs to, before another decode can
    // change the answer. Data that is simply no image posts nothing here and comes back as an
    // invalid image.
    if (!image.isValid() && kiv_image_last_refused_size())
        error("%s: the image is larger than Kiv allows (%d a side, %lld pixels)", who,
              kiv::graphics::limits::kImageMaxSide,
              static_cast<long long>(kiv::graphics::limits::kImageMaxPixels));
    return image;
}

// Decoded anew on each call, so the caller gets an image of its own. If the built-in text cannot
// be decoded the image is invalid, and surface_from_image turns that into null.
juce::Image placeholder()
{
    char *bytes = nullptr;
    long size = 0;
    juce::Image image;
    if (b64_unencode_nonl(kPlaceholderBase64, long(std::strlen(kPlaceholderBase64)), &bytes,
                          &size) == 0)
        image = kiv_image_decode(bytes, size_t(size));
    if (bytes)
        sysmem_freeptr(bytes);
    return image;
}

// The error that refuses writing over the target, or 0: a file or a folder
// that may not be written. The new file is renamed over the old, which
// needs only the folder, so the file's own lock would go unnoticed; a
// folder with no write bit for anyone counts as locked also for the
// superuser, as a locked file does.
long locked_target(const std::string &target)
{
    std::string file;
    // The checks below apply to the file a link leads to, since that file and its folder are the
    // ones that will be changed.
    if (kiv::data::resolve_link_target(target, file) != 0)
        return 0; // the writer reports what is wrong with the name
    struct stat st;
    // A target that does not exist yet is no error; only its folder is then checked.
    if (::stat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        if (kiv::platform::is_read_only(file, st))
            return EACCES;
    }
    const size_t slash = file.find_last_of('/');
    // The folder part of the name: "img/a.png" gives "img", "a.png" gives "." and "/a.png" gives
    // "/", where cutting at the slash would leave nothing.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : file.substr(0, slash);
    if (::stat(folder.c_str(), &st) == 0 && kiv::platform::is_read_only(folder, st))
        return EACCES;
    return 0;
}

long write_file(const char *filename, pathid path, const juce::MemoryBlock &bytes)
{
    const std::string target = native_name(path, filename, false);
    // An empty block is how the encoders report failure. Stopping here keeps a failed encode from
    // replacing an existing file with an empty one. The particular error from locked_target is
    // reduced to -1.
    if (target.empty() || bytes.isEmpty() || locked_target(target) != 0)
        return -1;
    return kiv::data::replace_file(target.c_str(), bytes.getData(), bytes.getSize()) == 0 ? 0 : -1;
}

juce::MemoryBlock encode_jpeg(const juce::Image &image, float quality)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    // A negative quality means "not set" and leaves JUCE's own default in place.
    if (quality >= 0)
        jpeg.setQuality(quality);
    // JPEG has no alpha channel, so any other format is converted first. The surface's own image
    // is not altered, because the conversion makes a new one.
    const juce::Image rgb =
        image.getFormat() == juce::Image::RGB ? image : image.convertedToFormat(juce::Image::RGB);
    if (!jpeg.writeImageToStream(rgb, out))
        return {};
    return out.getMemoryBlock();
}

// Null surface, surface without an image, unknown type and failed encoding all give an empty
// block, so callers need to test only for that.
juce::MemoryBlock encode(t_jsurface *s, long type)
{
    if (!s || !s->image.isValid())
        return {};
    if (type == JGRAPHICS_FILEFORMAT_PNG)
        return kiv_image_encode_png(s->image, 0);
    if (type == JGRAPHICS_FILEFORMAT_JPEG)
        return encode_jpeg(s->image, -1.0f); // the encoder's default quality
    return {};
}

// The folder of a bundle's resources: "Contents/Resources" beside the
// "Contents/Linux" folder that holds the shared object.
std::string resource_folder(const void *bundle)
{
    // dlinfo gives the folder the object was loaded from. An origin of "/x/Contents/Linux" becomes
    // "/x/Contents/Linux/../Resources", and the file system resolves the "..". The bundle must be
    // a handle from dlopen.
    char origin[KIV_PATH_BUFSIZE] = {0};
    if (!bundle || dlinfo(const_cast<void *>(bundle), RTLD_DI_ORIGIN, origin) != 0)
        return {};
    return std::string(origin) + "/../Resources";
}

// A resource name names one file of the folder: no folders, no climbing.
bool plain_name(const char *name)
{
    return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// A four-character code, its first character the most significant byte.
constexpr filetype code(const char (&text)[5])
{
    // Each character passes through uint8_t so that one above 127 is not sign-extended over the
    // higher bytes. "PNGf" gives 0x504E4766. The array size of 5 makes a code of another length
    // fail to compile.
    return (filetype(uint8_t(text[0])) << 24) | (filetype(uint8_t(text[1])) << 16) |
           (filetype(uint8_t(text[2])) << 8) | filetype(uint8_t(text[3]));
}

// Signatures of the importer functions, which are found as untyped pointers in the thing of a
// symbol. They must match the functions stored there, as the casts check nothing.
typedef long (*importer_installed_fn)(void);
typedef t_jsurface *(*importer_read_fn)(const char *, pathid);

} // namespace

namespace kiv::graphics {

void surface_uncache(t_jsurface *s)
{
    if (!s->cachekey || !s_shared)
        return;
    void *held = nullptr;
    // The entry goes only if it is this very surface; another surface stored under the same key
    // stays shared.
    if (hashtab_lookup(s_shared, s->cachekey, &held) == 0 && held == s)
        hashtab_chuckkey(s_shared, s->cachekey);
    s->cachekey = nullptr;
}

} // namespace kiv::graphics

extern "C" {

// The caller gets one reference to release either way: a hit adds one to the shared surface, a
// miss returns a new surface with its first. While an entry lives, changes to the file on disk are
// not seen.
t_jsurface *jgraphics_image_surface_create_referenced(const char *filename, pathid path)
{
    if (!filename)
        return nullptr;
    symbol *key = shared_key(filename, path);
    if (!s_shared)
        s_shared = hashtab_new(0);
    void *held = nullptr;
    if (s_shared && hashtab_lookup(s_shared, key, &held) == 0 && held)
        return jgraphics_surface_reference(static_cast<t_jsurface *>(held));
    t_jsurface *s = jgraphics_image_surface_create_from_file(filename, path);
    // A failed load is not stored, so the next call tries the file again. Without a table the
    // surface is still returned, just not shared.
    if (s && s_shared) {
        s->cachekey = key;
        // Flags 2: a plain pointer, never freed by the table.
        hashtab_storeflags(s_shared, key, s, 2);
    }
    return s;
}

t_jsurface *jgraphics_image_surface_create_from_file(const char *filename, pathid path)
{
    if (path == 0 || !filename)
        return nullptr;
    char tempname[KIV_FILENAME_BUFSIZE] = {0};
    pathid temppath = 0;
    // A positive path is read through a temporary copy, a negative one in place, and 0 is refused
    // above. From here on filename and path name whichever file is to be read.
    const bool copied = path > 0;
    if (copied) {
        if (path_copytotempfile(path, filename, &temppath, tempname) != 0) {
            error("jgraphics_image_surface_create_from_file: unable to write temp file");
            return nullptr;
        }
        filename = tempname;
        path = temppath;
    }
    t_jsurface *s = nullptr;
    const std::string file = native_name(path, filename, true);
    std::vector<char> bytes;
    if (!file.empty() && read_whole_file(file, bytes)) {
        juce::Image image =
            decode(bytes.data(), bytes.size(), "jgraphics_image_surface_create_from_file");
        // Opaque images get an alpha channel, so that later drawing into the surface can also make
        // pixels transparent.
        if (image.isValid() && image.getFormat() == juce::Image::RGB)
            image = image.convertedToFormat(juce::Image::ARGB);
        s = kiv::graphics::surface_from_image(image);
    }
    // The importers are tried in turn only when Kiv's own codecs gave no surface, which includes a
    // file too large to be read. A name that could not be resolved skips both.
    if (!s && !file.empty())
        s = jgraphics_image_surface_create_from_qtfile(filename, path);
    if (!s && !file.empty())
        s = jgraphics_image_surface_create_from_vrt_movie(file.c_str());
    // The copy is deleted last because both fallbacks open the file again by name.
    if (copied)
        path_deletefile(tempname, temppath);
    return s;
}

t_jsurface *jgraphics_image_surface_create_from_qtfile(const char *filename, pathid path)
{
    static importer_read_fn s_read = nullptr;
    symbol *installed = gensym("qtimage_qt_installed");
    // Whether the importer is installed is asked on every call, while its read function is kept
    // once found. If the function is not there yet, the next call looks again.
    auto is_installed = reinterpret_cast<importer_installed_fn>(installed->thing);
    if (!is_installed || !is_installed())
        return nullptr;
    if (!s_read)
        s_read = reinterpret_cast<importer_read_fn>(
            gensym("qtimage_image_surface_create_from_qtfile")->thing);
    return s_read ? s_read(filename, path) : nullptr;
}

t_jsurface *jgraphics_image_surface_create_from_vrt_movie(const char *nativepath)
{
    static bool s_running = false;
    static bool s_tried = false;
    static object *s_movie = nullptr;
    // A call that arrives while the movie object is still working on an earlier one returns null
    // instead of using the same object twice.
    if (s_running || !nativepath || !obex_vrt_init())
        return nullptr;
    s_running = true;
    // Creation is tried once per process. The object is then kept for later calls, and a failed
    // attempt is not repeated.
    if (!s_tried) {
        s_tried = true;
        // Without the class there is nothing to ask, and asking would post.
        if (class_findbyname(gensym("box"), gensym("vrt.movie")))
            s_movie = static_cast<object *>(
                object_new_typed(gensym("box"), gensym("vrt.movie"), 0, nullptr));
    }
    t_jsurface *result = nullptr;
    if (s_movie) {
        atom av[4];
        atom rv;
        atom_setsym(&av[0], gensym(nativepath));
        atom_setfloat(&av[1], 0.0);
        atom_setlong(&av[2], 0);
        atom_setlong(&av[3], 0);
        // The reply starts as a symbol, so a method that succeeds without setting it is not
        // mistaken for one that returned a surface.
        atom_setsym(&rv, gensym(""));
        if (object_method_typed(s_movie, gensym("frameasjsurface"), 4, av, &rv) == 0 &&
            rv.type == A_OBJ)
            result = static_cast<t_jsurface *>(static_cast<void *>(atom_getobj(&rv)));
        // Sent after each request, whether or not a frame came back; the object itself stays for
        // the next file.
        object_method_typed(s_movie, gensym("dispose"), 0, nullptr, nullptr);
    }
    s_running = false;
    return result;
}

long jgraphics_image_file_supported(const char *filename)
{
    // With the importer present every name counts as supported, even null. Otherwise bit 2 of the
    // format's flags decides: flags of 6 give 1, flags of 4 give 0.
    if (gensym("qtimage_qt_installed")->thing)
        return 1;
    return filename && (fileformat_getflags(filename) & 2) ? 1 : 0;
}

void jgraphics_getfiletypes(void *dummy, long *count, filetype **types, char *alloc)
{
    (void)dummy;
    static filetype s_types[] = {
        code("MooV"), code("sooV"), code("TVex"), code("MPG "), code("MPEG"), code("VfW "),
        code("dvc!"), code("FLI "), code("GIFf"), code("BINA"), code("qmed"), code("Cach"),
        code("SWFL"), code("RTSP"), code("SDP "), code("SwaT"), code(".SMI"), code("JPEG"),
        code("3DMF"), code("MPGv"), code("MPGx"), code("BMP "), code("8BPS"), code("PNGf"),
        code("PNG "), code("qdgx"), code("qtif"), code("SGI "), code("TPIC"), code("TIFF"),
        code("FLI "), code("PICS"), code("PICT"), code("svg ")};
    if (count)
        *count = long(sizeof s_types / sizeof s_types[0]);
    if (types)
        *types = s_types;
    // Zero tells the caller that the list is static storage and must not be freed. Each of the
    // three results may be left out by passing null.
    if (alloc)
        *alloc = 0;
}

t_jsurface *jgraphics_image_surface_create_from_filedata(const void *data, unsigned long size)
{
    if (!data || size == 0)
        return nullptr;
    return kiv::graphics::surface_from_image(
        decode(data, size, "jgraphics_image_surface_create_from_filedata"));
}

// On success the caller owns the block, which comes from sysmem_newptr. The results are cleared
// before encoding, so every later failure shows as null and 0.
void jgraphics_write_image_surface_to_filedata(t_jsurface *s, long type, void **data, long *size)
{
    if (!data || !size)
        return;
    *data = nullptr;
    *size = 0;
    const juce::MemoryBlock bytes = encode(s, type);
    if (bytes.isEmpty())
        return;
    void *block = sysmem_newptr(long(bytes.getSize()));
    if (!block)
        return;
    std::memcpy(block, bytes.getData(), bytes.getSize());
    *data = block;
    *size = long(bytes.getSize());
}

t_jsurface *jgraphics_image_surface_create_from_base64(const char *text, unsigned long length)
{
    if (!text || length == 0)
        return nullptr;
    char *bytes = nullptr;
    long size = 0;
    // Text that is not base64 gives null, but valid base64 that holds no usable image gives the
    // placeholder below, so the caller still has something to draw.
    if (b64_unencode_nonl(text, long(length), &bytes, &size) != 0) {
        if (bytes)
            sysmem_freeptr(bytes);
        return nullptr;
    }
    juce::Image image = decode(bytes, size_t(size), "jgraphics_image_surface_create_from_base64");
    sysmem_freeptr(bytes);
    if (!image.isValid())
        image = placeholder();
    return kiv::graphics::surface_from_image(image);
}

void jgraphics_write_image_surface_to_base64(t_jsurface *s, long type, char **text, long *length)
{
    if (!s || !text || !length)
        return;
    const juce::MemoryBlock bytes = encode(s, type);
    char *out = nullptr;
    long outsize = 0;
    // On failure text and length keep the caller's values, unlike in the filedata version, so set
    // them before the call.
    if (b64_encode_nonl(bytes.getData(), long(bytes.getSize()), &out, &outsize) != 0)
        return;
    *text = out;
    *length = outsize;
}

// The return value is 0 on success and failure alike. Success shows only in data being set, so the
// caller must set it to null beforehand; the block is then the caller's to free.
long jgraphics_get_resource_data(const void *bundle, const char *name, long extcount, atom *exts,
                                 void **data, unsigned long *size)
{
    const std::string folder = resource_folder(bundle);
    if (folder.empty() || !plain_name(name) || !data || !size)
        return 0;
    std::vector<std::string> candidates;
    for (long i = 0; i < extcount && exts; i++) {
        symbol *ext = atom_getsym(exts + i);
        // Extensions keep the caller's order and the bare name comes last: "logo" with png and jpg
        // tries logo.png, logo.jpg, then logo. One with a slash is skipped, as it could lead out
        // of the folder.
        if (ext && ext->name[0] && !std::strchr(ext->name, '/'))
            candidates.push_back(folder + "/" + name + "." + ext->name);
    }
    candidates.push_back(folder + "/" + name);
    for (const std::string &file : candidates) {
        std::vector<char> bytes;
        // The first file that can be read wins, even an empty one, which yields a block with size
        // 0.
        if (!read_whole_file(file, bytes))
            continue;
        void *block = sysmem_newptr(long(bytes.size()));
        if (!block)
            return 0;
        if (!bytes.empty())
            std::memcpy(block, bytes.data(), bytes.size());
        *data = block;
        *size = bytes.size();
        return 0;
    }
    return 0;
}

t_jsurface *jgraphics_image_surface_create_from_resource(const void *bundle, const char *name)
{
    atom exts[2];
    atom_setsym(&exts[0], gensym("png"));
    atom_setsym(&exts[1], gensym("jpg"));
    void *data = nullptr;
    unsigned long size = 0;
    jgraphics_get_resource_data(bundle, name, 2, exts, &data, &size);
    if (!data)
        return nullptr;
    // An empty resource gives no surface, but its block still has to be freed.
    t_jsurface *s = size ? jgraphics_image_surface_create_from_filedata(data, size) : nullptr;
    sysmem_freeptr(data);
    return s;
}

long jgraphics_image_surface_writepng(t_jsurface *s, const char *filename, pathid path, long dpi)
{
    if (!s || !s->image.isValid() || !filename)
        return -1;
    // A failed encode arrives in write_file as an empty block and comes back as -1, with the old
    // file left as it was.
    return write_file(filename, path, kiv_image_encode_png(s->image, double(dpi)));
}

long jgraphics_image_surface_writejpeg(t_jsurface *s, const char *filename, pathid path)
{
    if (!s || !s->image.isValid() || !filename)
        return -1;
    // Files are written at the highest quality, 1.0, whereas JPEG data made in memory by encode
    // uses the encoder's default.
    return write_file(filename, path, encode_jpeg(s->image, 1.0f));
}

} // extern "C"
