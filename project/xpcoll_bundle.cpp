// External bundles stored in a collective as part entries, and their
// rebuild on disk in Kiv's Linux bundle layout. Every part name comes from
// the collective file, so every path made from one goes through
// files/safename.h.
#include <cstring>
#include <string>
#include <unistd.h>

#include "data/atomicfile.h"
#include "files/fileops.h"
#include "files/kivzlib.h"
#include "files/pathname.h"
#include "files/safename.h"
#include "kernel/kernel.h"
#include "project/xpcoll.h"
#include "project/xpcoll_internal.h"
#include "project/xpcoll_bundle_internal.h"

namespace {

// Copies pass through a buffer of this size.
constexpr int64_t kCopyBlock = 64 * 1024;

// The name without its suffix (from the last '.', unless that is the
// first character).
std::string without_suffix(const char *name)
{
    std::string s(name ? name : "");
    const size_t dot = s.rfind('.');
    // "foo.so" gives "foo" and "a.b.so" gives "a.b", while ".foo" and a name without a dot come
    // back unchanged.
    if (dot != std::string::npos && dot > 0)
        s.resize(dot);
    return s;
}

void report_unsafe(const char *name)
{
    error("%s: unsafe name in collective, skipped", name ? name : "");
}

// An entry opened for reading, closed when it goes out of scope.
struct Opened {
    sysfile *file = nullptr;
    Opened() = default;
    // Two copies would each close the same handle, so copying is ruled out.
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    ~Opened()
    {
        if (file)
            sysfile_close(file);
    }
};

// Looks the part up by name, ignoring ASCII case and skipping hidden entries. A false result with
// *present true means that the part exists but could not be opened; with *present false there is
// no such part.
bool open_part(_xpcoll *x, const std::string &name, Opened &out, bool *present)
{
    _xpcentry *e = xpcoll_getnamedentry(x, name.c_str());
    if (present)
        *present = e != nullptr;
    return e && kiv_xpcoll::open_entry_bytes(x, e, &out.file) == 0;
}

bool copy_to_fd(sysfile *src, int fd)
{
    if (sysfile_setpos_64(src, SYSFILE_FROMSTART, 0) != 0)
        return false;
    std::string buffer(size_t(kCopyBlock), '\0');
    for (;;) {
        int64_t count = kCopyBlock;
        const long err = sysfile_read(src, &count, buffer.data());
        // The end-of-file error is no failure, because the bytes counted by that last read still
        // have to be written.
        if (err != 0 && err != SYSFILE_ERR_EOF)
            return false;
        if (count > 0 && kiv::data::write_all(fd, buffer.data(), size_t(count)) != 0)
            return false;
        // A short read ends the copy. A source of 150000 bytes is read as 65536, 65536 and 18928;
        // one of exactly 131072 bytes needs a third read, which yields 0 bytes and writes nothing.
        if (count < kCopyBlock)
            return true;
    }
}

// Gives an empty string when the folder has no system path, which the unzip step tests for before
// it deletes or unpacks anything.
std::string folder_text(pathid folder)
{
    char path[KIV_PATH_BUFSIZE];
    return path_toabsolutesystempath(folder, nullptr, path) == 0 ? std::string(path)
                                                                 : std::string();
}

} // namespace

namespace kiv_xpcoll {

long write_part(sysfile *src, pathid folder, const char *relative, const char *entryname)
{
    char joined[KIV_PATH_BUFSIZE];
    // The joined path itself is not used. This call separates a rejected name, reported as such,
    // from a file that cannot be created or filled, which gets the other message below.
    if (kiv_safe_join(folder, relative, KIV_SAFE_MAKEFOLDERS, joined) != 0) {
        report_unsafe(entryname);
        return -1;
    }
    const int fd = kiv_safe_openfile(folder, relative, KIV_SAFE_MAKEFOLDERS);
    const bool ok = fd >= 0 && copy_to_fd(src, fd);
    // Closes the descriptor even after a failed copy. The result counts because close can report a
    // write error that the writes themselves did not.
    if (fd >= 0 && ::close(fd) != 0)
        return -1;
    if (!ok) {
        cpost("error creating file '%s' in temporary folder '%s'\n", entryname,
              folder_text(folder).c_str());
        return -1;
    }
    return 0;
}

} // namespace kiv_xpcoll

extern "C" {

long xpcentry_ismachosubfile(_xpcentry *e)
{
    if (!e || !e->name)
        return 0;
    static const char *const kParts[] = {"/zipfile", "/plist", "/resfile", "/resource",
                                         "/executable"};
    // The match is case-sensitive and may fall anywhere in the name, so "Foo/resfile/icons/a.png"
    // counts as a part while "Foo/PLIST" does not.
    for (const char *part : kParts)
        if (std::strstr(e->name->name, part))
            return 1;
    return 0;
}

// Copies the zip part into the temporary folder, then has a kivzlib object unpack it by path into
// the destination. Each failure answers 0, upon which xpcoll_writemachoextern goes on to build
// from the separate parts.
long xpcoll_unzipmachoextern(_xpcoll *x, const char *bundlename, pathid dest)
{
    if (!x || !bundlename)
        return 0;
    Opened zip;
    // For "foo.so" the part is "foo/zipfile" and the temporary file "foo.so.zip". Looking for the
    // part before checking the name keeps a bundle without one from posting a message here.
    if (!open_part(x, without_suffix(bundlename) + "/zipfile", zip, nullptr))
        return 0;
    const std::string zipname = std::string(bundlename) + ".zip";
    if (!kiv_safe_component(bundlename) || !kiv_safe_component(zipname.c_str())) {
        report_unsafe(bundlename);
        return 0;
    }
    kivzlib_initclass();
    object *unzipper = static_cast<object *>(object_new(gensym("nobox"), gensym("kivzlib")));
    if (!unzipper)
        return 0;
    const pathid temp = path_tempfolder();
    // Without a temporary folder the descriptor stays -1, so the case ends in the same message as
    // a failed write.
    const int fd = temp ? kiv_safe_openfile(temp, zipname.c_str(), 0) : -1;
    const bool written = fd >= 0 && copy_to_fd(zip.file, fd);
    // Closed before unpacking, since the unzipper opens the archive by its path.
    if (fd >= 0)
        ::close(fd);
    long unpacked = 0;
    if (!written) {
        cpost("error creating file '%s' in temporary folder '%s'\n", zipname.c_str(),
              folder_text(temp).c_str());
    } else {
        char archive[KIV_PATH_BUFSIZE];
        const std::string into = folder_text(dest);
        // The archive holds the bundle folder itself; "unzip" never
        // replaces what exists, so an older rebuild goes first, as it does
        // for a rebuild from parts.
        if (!into.empty() && path_toabsolutesystempath(temp, zipname.c_str(), archive) == 0 &&
            path_deletefolder(dest, bundlename) == 0)
            unpacked = reinterpret_cast<ptr_int>(object_method(
                           unzipper, gensym("unzip"), archive, into.c_str())) == 0
                           ? 1
                           : 0;
    }
    // The archive is removed whether or not unpacking worked.
    if (temp)
        path_deletefile(zipname.c_str(), temp);
    object_free(unzipper);
    return unpacked;
}

long xpcoll_writemachoextern(_xpcoll *x, _xpcentry *bundle, const char *entryname,
                             const char *bundlename, pathid dest, long setdate)
{
    if (!x || !bundle || !entryname || !bundlename)
        return -1;
    {
        // The bundle entry stands for the folder; its bytes carry nothing,
        // but an entry that cannot be read means a damaged collective.
        Opened whole;
        if (const long err = kiv_xpcoll::open_entry_bytes(x, bundle, &whole.file))
            return err;
        char *bytes = nullptr;
        if (sysfile_readtoptr(whole.file, &bytes) == 0)
            sysmem_freeptr(bytes);
    }
    if (xpcoll_unzipmachoextern(x, bundlename, dest))
        return 0;

    // Parts are found by the entry's name, but the files are named after the bundle: entry
    // "foo.so" with bundle "bar.so" reads "foo/executable" and writes
    // "bar.so/Contents/Linux/bar.so".
    const std::string part = without_suffix(entryname);
    const std::string base = without_suffix(bundlename);
    if (!kiv_safe_component(bundlename) || !kiv_safe_component(base.c_str())) {
        report_unsafe(bundlename);
        return -1;
    }
    Opened plist;
    Opened executable;
    Opened resource;
    bool present = false;
    // The plist and the resource are optional: a missing one is passed over silently, and an
    // unreadable one is posted while the rebuild continues.
    if (!open_part(x, part + "/plist", plist, &present) && present)
        error("%s: error opening Info.plist in collective", bundlename);
    // The executable is required, and it is tested before the new bundle folder is created.
    if (!open_part(x, part + "/executable", executable, nullptr))
        return -1;
    if (!open_part(x, part + "/resource", resource, &present) && present)
        error("%s: error opening Resource file in collective", bundlename);
    // Lowered because xpcoll_getmatchingentries compares it with lowercase keys. Unlike open_part,
    // that search also returns hidden entries.
    const std::string prefix = kiv_xpcoll::lowered(part) + "/resfile/";
    _xpcentry **resfiles = nullptr;
    long nresfiles = 0;
    // On failure the list stays null and the count 0, so the bundle is built without these files.
    xpcoll_getmatchingentries(x, prefix.c_str(), &resfiles, &nresfiles);

    pathid folder = 0;
    pathid contents = 0;
    pathid linux_folder = 0;
    // Each folder is created inside the one before it, so the chain stops at the first failure.
    if (path_createnewfolder(dest, bundlename, &folder) == 0 &&
        path_createfolder(folder, "Contents", &contents) == 0 &&
        path_createfolder(contents, "Linux", &linux_folder) == 0) {
        const std::string so = base + ".so";
        kiv_xpcoll::write_part(executable.file, linux_folder, so.c_str(), entryname);
        if (plist.file)
            kiv_xpcoll::write_part(plist.file, contents, "Info.json", entryname);
        pathid resources = 0;
        // Resources is created only when there is something to put in it.
        if ((resource.file || nresfiles > 0) &&
            path_createfolder(contents, "Resources", &resources) == 0) {
            if (resource.file) {
                const std::string rsrc = base + ".rsrc";
                kiv_xpcoll::write_part(resource.file, resources, rsrc.c_str(), entryname);
            }
            for (long i = 0; i < nresfiles; ++i) {
                _xpcentry *e = resfiles[i];
                // The file keeps the case it was stored with: Linux names
                // are case-sensitive and resources are looked up by name.
                const char *at = std::strstr(e->key->name, prefix.c_str());
                if (!at || !e->name)
                    continue;
                // Key and name differ only in the case of ASCII letters, so a byte offset in one
                // holds in the other. With the prefix "foo/resfile/" of 12 bytes, the name
                // "Foo/resfile/Icons/A.png" leaves "Icons/A.png".
                const char *rest = e->name->name + (at - e->key->name) + prefix.size();
                Opened file;
                if (kiv_xpcoll::open_entry_bytes(x, e, &file.file) != 0)
                    continue;
                // The result is not checked, so one resource that fails does not stop the rest.
                kiv_xpcoll::write_part(file.file, resources, rest, e->name->name);
            }
        }
        // Set after the contents are written, because creating Contents inside the folder changes
        // the folder's modification time.
        if (setdate)
            path_setfilemoddate(bundlename, dest, bundle->moddate);
    }
    // Frees only the array; the entries remain the collective's.
    sysmem_freeptr(resfiles);
    return 0;
}

long xpcoll_copymachoextern(_xpcentry *e, pathid dest)
{
    // The merge state must have been filled in first: a diskpath of 0 means that no copy was found
    // on disk. The name is checked because it also names the new folder in the destination.
    if (!e || !e->name || !e->diskpath || !kiv_safe_component(e->name->name))
        return -1;
    pathid found = 0;
    if (path_getpath(e->diskpath, e->name->name, &found) != 0)
        return -1;
    pathid copy = 0;
    return path_copyfolder(found, dest, e->name->name, 1, &copy);
}

} // extern "C"
