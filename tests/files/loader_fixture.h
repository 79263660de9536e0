// Support for the loader's tests: the real patcher class with the test box
// classes (tests/support/patcher_boxes.h), a record of the messages
// patchers get, and folders of patcher files and external bundles.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "kiv.h"

namespace loadertest {

// What a patcher holds of the dictionary it was made from.
struct PatcherInfo {
    std::string filename;          // its file name, or ""
    std::vector<std::string> args; // its "arguments", each atom as text
    uintptr_t dictionary = 0;      // the address it was made from (identity only)
    std::string devicekind;        // "qkvdtype" of a device load under way, as text
    bool devicetop = false;        // the device load's top patcher
};

// Starts the patcher class and the test box classes, and while it lives
// logs the messages patchers get as "<message> <filename>" ("filename
// <name> <format>" for "filename"). Boxes are made from "kivtestnewobj"
// boxes, whose "text" names the object to make with newload.
class LoaderPatchers {
public:
    LoaderPatchers();
    ~LoaderPatchers();
    LoaderPatchers(const LoaderPatchers &) = delete;
    LoaderPatchers &operator=(const LoaderPatchers &) = delete;

    const std::vector<std::string> &log() const;
    void clear_log();
    static PatcherInfo info(object *patcher);
    static bool is_patcher(object *x);
    // The objects of a patcher's boxes, oldest first (null for a box that
    // made no object).
    static std::vector<object *> boxes(object *patcher);
    // Runs once instead of the patcher's loadbang (then forgotten).
    void on_loadbang(const std::string &filename, std::function<void()> action);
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
