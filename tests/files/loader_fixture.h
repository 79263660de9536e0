// Support for the loader's tests: a stand-in for the patcher class
// "jpatcher" (the patcher document comes later), a record of the messages
// patchers get, and folders of patcher files and external bundles.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "kiv.h"

namespace loadertest {

// What a stand-in patcher kept from the dictionary it was made from (its
// own copies: the dictionary may be freed after the load).
struct StandinInfo {
    std::string filename;          // "filename", or ""
    std::vector<std::string> args; // "arguments", each atom as text
    uintptr_t dictionary = 0;      // the address it was made from (identity only)
    std::string devicekind;        // "qkvdtype" of a device load under way, as text
    bool devicetop = false;        // fileutils_is_lowload_qkvd answered 1
};

// Registers the stand-in "jpatcher" class (once) and installs the patcher
// traversal hook while it lives. Messages patchers get are logged as
// "<message> <filename>", and each patcher's boxes are made with newload
// from the "text" of each element of "boxes" ("name arg arg ...").
class StandinPatchers {
public:
    StandinPatchers();
    ~StandinPatchers();
    StandinPatchers(const StandinPatchers &) = delete;
    StandinPatchers &operator=(const StandinPatchers &) = delete;

    const std::vector<std::string> &log() const;
    void clear_log();
    static StandinInfo info(object *patcher);
    static bool is_patcher(object *x);
    // The objects of a patcher's boxes, in order (null for an empty box).
    static std::vector<object *> boxes(object *patcher);
    // Runs once when the named patcher gets "loadbang" (then forgotten).
    void on_loadbang(const std::string &filename, std::function<void()> action);

private:
    void *saved_traverse_;
};

// A patcher made outside any load, named by its filename entry.
object *make_patcher(const std::string &filename);

// JSON text of a patcher whose boxes have these texts.
std::string patcher_json(const std::vector<std::string> &boxes);

// Assembles "<name>.kvo" in the folder from a built shared object:
// "Contents/Info.json" and "Contents/Linux/<name>.so".
void make_bundle(const std::string &folder, const std::string &name, const std::string &library);

// Puts a folder on the search list while it lives.
class SearchFolder {
public:
    explicit SearchFolder(const std::string &path);
    ~SearchFolder();
    pathid id() const { return id_; }

private:
    pathid id_;
};

} // namespace loadertest
