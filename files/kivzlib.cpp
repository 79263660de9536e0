// The zip class "kivzlib": package archives read and written through the
// windowing library's zip support, with every entry checked before
// anything is written.
#include "files/kivzlib.h"

#include <juce_core/juce_core.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "data/atomicfile.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "platform/linuxfs.h"

namespace {

namespace stdfs = std::filesystem;
namespace plat = kiv::platform;

// Null until kivzlib_initclass has registered the class; kivzlib_new tests it, so an instance
// asked for earlier is null.
kivclass *s_class = nullptr;

// An entry's name as extraction reads it: backslashes are separators.
std::string normalized(const juce::String &name)
{
    return name.replaceCharacter('\\', '/').toStdString();
}

// Splits the name at each slash and refuses it when a part is exactly "..", so "a/../b" fails and
// "a..b/c" passes. A leading slash is refused because std::filesystem drops the folder when an
// absolute path is joined to it. The name must have been through normalized(), since only "/"
// separates here.
bool safe_name(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    // The bound is inclusive for names that end in a slash: for "dir/" the second round starts at
    // 4, the size, where substr is still valid and gives an empty part.
    while (start <= name.size()) {
        const size_t end = name.find('/', start);
        const std::string part =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

bool readable(const juce::File &file)
{
    // existsAsFile is false for a folder, so a folder's path is turned away like a missing file.
    return file.existsAsFile();
}

bool entries_safe(juce::ZipFile &zip)
{
    for (int i = 0; i < zip.getNumEntries(); i++) {
        const juce::ZipFile::ZipEntry *e = zip.getEntry(i);
        if (!e || e->isSymbolicLink || !safe_name(normalized(e->filename)))
            return false;
    }
    return true;
}

// The bytes the entries announce in their headers, together.
int64_t announced_total(juce::ZipFile &zip)
{
    int64_t total = 0;
    // A negative size counts as 0, so that one entry cannot lower the sum of the others: 500 and
    // -200 give 500.
    for (int i = 0; i < zip.getNumEntries(); i++)
        if (const juce::ZipFile::ZipEntry *e = zip.getEntry(i))
            total += std::max<int64_t>(e->uncompressedSize, 0);
    return total;
}

// Stops at the first entry that fails and leaves what was written by then; kivzlib_unzip therefore
// passes a temporary folder and removes it afterwards.
bool extract_all(juce::ZipFile &zip, const stdfs::path &into)
{
    for (int i = 0; i < zip.getNumEntries(); i++) {
        const juce::ZipFile::ZipEntry *e = zip.getEntry(i);
        const std::string name = normalized(e->filename);
        // Checked again where it is written: a name the toolkit decoded
        // from bytes that are not UTF-8 must not lead out of the folder.
        if (!safe_name(name))
            return false;
        const stdfs::path target = (into / name).lexically_normal();
        const stdfs::path inside = target.lexically_relative(into.lexically_normal());
        if (inside.empty() || *inside.begin() == "..")
            return false;
        std::error_code ec;
        if (name.back() == '/') {
            stdfs::create_directories(target, ec);
            if (ec)
                return false;
            continue;
        }
        stdfs::create_directories(target.parent_path(), ec);
        if (ec)
            return false;
        std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(i));
        if (!in)
            return false;
        // Written through the path's own bytes: the toolkit's file class
        // re-parses a path and resolves ".." in names it decoded badly.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        // The header's size is what the free space was measured against:
        // reading stops one byte past it, so an entry that inflates further
        // (a stream of zeros posing as a small file) cannot fill the disk.
        const int64_t announced = std::max<int64_t>(e->uncompressedSize, 0);
        // With 100 bytes announced, the first request is for 101. If 100 arrive, the next request
        // is for 1 byte: none back ends the loop, one more makes 101 and fails the archive. The
        // count never passes the announced size, so a request is at least 1 byte.
        int64_t written = 0;
        char buffer[64 * 1024];
        for (;;) {
            const int want =
                static_cast<int>(std::min<int64_t>(sizeof buffer, announced - written + 1));
            const int got = in->read(buffer, want);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (written + got > announced) {
                error("kivzlib: %s holds more than the %lld bytes its header announces: "
                      "archive not extracted",
                      name.c_str(), static_cast<long long>(announced));
                return false;
            }
            written += got;
            out.write(buffer, got);
            if (!out)
                return false;
        }
        // A read that answers 0 ends the loop; only an exhausted stream makes that the real end of
        // the entry.
        if (!in->isExhausted())
            return false;
        // Bytes may still be buffered, so a failed write may show only at this flush.
        out.flush();
        if (!out)
            return false;
    }
    return true;
}

void *kivzlib_new()
{
    return s_class ? object_alloc(s_class) : nullptr;
}

void *kivzlib_getfilelist(object *, const char *archive)
{
    if (!archive || !readable(juce::File(archive)))
        return nullptr;
    juce::ZipFile zip{juce::File(archive)};
    std::vector<atom> names;
    // Names are listed as stored, without normalized(), so that "getfiledata" can look an entry up
    // by the same name.
    for (int i = 0; i < zip.getNumEntries(); i++) {
        atom a;
        atom_setobj(&a, string_new(zip.getEntry(i)->filename.toRawUTF8()));
        names.push_back(a);
    }
    _atomarray *array = atomarray_new(long(names.size()), names.data());
    if (!array) {
        // Nothing owns the strings yet, so they are freed one by one; once the flag below is set
        // they belong to the array.
        for (atom &a : names)
            object_free(atom_getobj(&a));
        return nullptr;
    }
    atomarray_flags(array, ATOMARRAY_FLAG_OWNS);
    return array;
}

void *kivzlib_getfiledata(object *, const char *archive, const char *entry, char **data,
                          long *size)
{
    if (!archive || !entry || !data || !size || !readable(juce::File(archive)))
        return reinterpret_cast<void *>(-1L);
    *data = nullptr;
    *size = 0;
    juce::ZipFile zip{juce::File(archive)};
    const int index = zip.getIndexOfFileName(juce::String::fromUTF8(entry));
    const juce::ZipFile::ZipEntry *e = index >= 0 ? zip.getEntry(index) : nullptr;
    if (!e || e->uncompressedSize > KIVZLIB_MAX_ENTRYDATA)
        return reinterpret_cast<void *>(-1L);
    std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(index));
    if (!in)
        return reinterpret_cast<void *>(-1L);
    // The header's size is the archive's word: the read stops one byte past
    // the bound whatever it says.
    juce::MemoryBlock block;
    // An entry of exactly KIVZLIB_MAX_ENTRYDATA (16777216) bytes passes; the one extra byte asked
    // for shows that an entry is longer.
    in->readIntoMemoryBlock(block, KIVZLIB_MAX_ENTRYDATA + 1);
    if (long(block.getSize()) > KIVZLIB_MAX_ENTRYDATA)
        return reinterpret_cast<void *>(-1L);
    // The extra byte holds a terminating zero that the reported size leaves out: three bytes of
    // data give a size of 3 and a block of 4.
    auto *bytes = static_cast<char *>(sysmem_newptr(long(block.getSize()) + 1));
    if (!bytes)
        return reinterpret_cast<void *>(-1L);
    std::memcpy(bytes, block.getData(), block.getSize());
    bytes[block.getSize()] = '\0';
    *data = bytes;
    *size = long(block.getSize());
    return nullptr;
}

void *kivzlib_unzip(object *, const char *archive, const char *folder)
{
    auto fail = reinterpret_cast<void *>(-1L);
    // kivzlib_checkentries also turns away a null archive, so it runs before anything else uses
    // that pointer.
    if (!folder || kivzlib_checkentries(archive) != 0)
        return fail;
    const stdfs::path destination(folder);
    std::error_code ec;
    if (!stdfs::is_directory(destination, ec) || kivzlib_checkspace(archive, folder) != 0)
        return fail;
    // A rename cannot cross filesystems, so the temporary folder is made in the destination's
    // parent rather than in a general one. mkdtemp fills in the X's in the string itself; the path
    // is built from it only afterwards.
    std::string templ = (destination.parent_path() / ".kivunzip-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        return fail;
    const stdfs::path temp(templ);
    juce::ZipFile zip{juce::File(archive)};
    bool ok = extract_all(zip, temp);
    if (ok) {
        // Only the top-level items are renamed; a folder takes its whole content along in one
        // step.
        for (const auto &item : stdfs::directory_iterator(temp, ec)) {
            if (plat::rename_noreplace(item.path().string(),
                                       (destination / item.path().filename()).string()) != 0) {
                ok = false;
                break;
            }
        }
        // When the temporary folder cannot be listed the loop body never runs, and only the error
        // code keeps that from counting as success.
        ok = ok && !ec;
    }
    plat::remove_tree(temp.string());
    return ok ? nullptr : fail;
}

// The archive is built completely in memory and only then handed to replace_file, so a failure
// while compressing does not touch an earlier archive. Only regular files are added, so an empty
// folder leaves no entry.
void *kivzlib_zipext(object *, const char *folder, const char *destination, const char *suffix)
{
    auto fail = reinterpret_cast<void *>(-1L);
    std::error_code ec;
    if (!folder || !destination || !stdfs::is_directory(folder, ec))
        return fail;
    const stdfs::path root(folder);
    const std::string top = root.filename().string();
    juce::ZipFile::Builder builder;
    for (auto it = stdfs::recursive_directory_iterator(root, ec);
         !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        // is_regular_file follows links and would accept a link to a file, so links are tested for
        // themselves.
        if (it->is_symlink(ec) || !it->is_regular_file(ec))
            continue;
        // For the folder "/x/demo", the file "/x/demo/a/b.txt" has the relative name "a/b.txt" and
        // becomes the entry "demo/a/b.txt".
        const std::string relative = stdfs::relative(it->path(), root, ec).string();
        builder.addFile(juce::File(it->path().string()), 9,
                        juce::String::fromUTF8((top + "/" + relative).c_str()));
    }
    if (ec)
        return fail;
    juce::MemoryOutputStream bytes;
    if (!builder.writeToStream(bytes, nullptr))
        return fail;
    const std::string target = std::string(destination) + (suffix ? suffix : "");
    return kiv::data::replace_file(target.c_str(), bytes.getData(), bytes.getDataSize()) == 0
               ? nullptr
               : fail;
}

} // namespace

extern "C" {

void kivzlib_initclass(void)
{
    if (s_class)
        return;
    s_class = class_new("kivzlib", kiv::as_method(kivzlib_new), nullptr, long(sizeof(object)),
                        nullptr, 0);
    class_addmethod(s_class, kiv::as_method(kivzlib_getfilelist), "getfilelist", A_CANT, 0);
    class_addmethod(s_class, kiv::as_method(kivzlib_getfiledata), "getfiledata", A_CANT, 0);
    class_addmethod(s_class, kiv::as_method(kivzlib_unzip), "unzip", A_CANT, 0);
    class_addmethod(s_class, kiv::as_method(kivzlib_zipext), "zipext", A_CANT, 0);
    class_register(gensym("nobox"), s_class);
}

long kivzlib_checkentries(const char *archive)
{
    if (!archive || !readable(juce::File(archive)))
        return -1;
    // An archive that cannot be parsed has no entries, so the count test refuses it together with
    // an empty one.
    juce::ZipFile zip{juce::File(archive)};
    return zip.getNumEntries() > 0 && entries_safe(zip) ? 0 : -1;
}

long kivzlib_checkspace(const char *archive, const char *folder)
{
    if (!archive || !folder || !readable(juce::File(archive)))
        return -1;
    juce::ZipFile zip{juce::File(archive)};
    const int64_t needed = announced_total(zip);
    std::error_code ec;
    const stdfs::space_info space = stdfs::space(folder, ec);
    // On failure std::filesystem::space sets its numbers to the largest value, so without this
    // test the comparison below would pass.
    if (ec) {
        error("kivzlib: the free space on the disk of %s is unknown: %s not extracted", folder,
              archive);
        return -1;
    }
    // An archive that needs exactly the available space passes.
    if (uint64_t(needed) > space.available) {
        error("kivzlib: %s needs %lld bytes but the disk of %s has %llu free: not extracted",
              archive, static_cast<long long>(needed), folder,
              static_cast<unsigned long long>(space.available));
        return -1;
    }
    return 0;
}

} // extern "C"
