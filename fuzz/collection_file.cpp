// Feeds arbitrary bytes to the collection readers twice: as one user
// collection file "fuzz.kivcoll" in a folder of the target's own, and as a
// list file "factory_content.json". Each is listed, read by name, turned into
// collections and back into dictionaries, and cloned; a foreign or damaged
// file must give no collection or a sound one, never a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "browser/collections/collection.h"
#include "files/filetype.h"
#include "platform/fsref.h"
#include "fuzz_kernel.h"
#include "kiv.h"

namespace {

pathid s_folder = 0;
std::string s_dir;

void start_once()
{
    kivfuzz::start_paths_in_sandbox("collection-file");
    if (s_folder)
        return;
    fileformat_init();
    collection_initclass();
    const char *tmp = std::getenv("TMPDIR");
    s_dir = std::string(tmp ? tmp : "/tmp") + "/collections";
    std::filesystem::create_directories(s_dir);
    kiv_fsref ref;
    if (fsref_frompath(s_dir.c_str(), 1, &ref) == 0)
        s_folder = path_fromfsref(&ref);
}

void write(const std::string &file, const uint8_t *data, size_t size)
{
    if (FILE *f = std::fopen((s_dir + "/" + file).c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// Everything a reader can be asked of one collection.
void touch(t_collection *c)
{
    if (!c)
        return;
    kivfuzz::require(c->name && c->name->name[0]);
    (void)collection_gettype(c);
    object_free(collection_getcontents(c));
    object_free(collection_todictionary(c));
    if (t_collection *copy = collection_clone(c))
        object_free(copy);
    t_collection *found = nullptr;
    (void)collection_findbyname(c, &found, gensym("fuzz"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_once();
    if (!s_folder)
        return 0;

    write("fuzz.kivcoll", data, size);
    long count = 0;
    symbol **names = nullptr;
    if (collection_getnamesinvol(nullptr, s_folder, &count, &names) == 0)
        sysmem_freeptr(names);
    t_collection *one = collection_getnamedinvol(nullptr, s_folder, "fuzz");
    touch(one);
    if (one)
        object_free(one);
    if (_atomarray *all = collection_getatomarrayforvol(nullptr, s_folder))
        object_free(all);
    std::remove((s_dir + "/fuzz.kivcoll").c_str());

    write(COLLECTION_FACTORY_FILE, data, size);
    t_collectionlist *list = nullptr;
    if (collectionlist_read(COLLECTION_FACTORY_FILE, s_folder, &list) == 0) {
        for (long i = 0; i < collectionlist_getsize(list); i++)
            touch(collectionlist_getindex(list, i));
        object_free(collectionlist_todictionary(list));
        object_free(list);
    }
    if (collection_getnamesinvol(COLLECTION_FACTORY_FILE, s_folder, &count, &names) == 0) {
        for (long i = 0; i < count && i < 8; i++) {
            t_collection *c = collection_getnamedinvol(COLLECTION_FACTORY_FILE, s_folder, names[i]->name);
            touch(c);
            if (c)
                object_free(c);
        }
        sysmem_freeptr(names);
    }
    if (_atomarray *all = collection_getatomarrayforvol(COLLECTION_FACTORY_FILE, s_folder))
        object_free(all);
    std::remove((s_dir + "/" COLLECTION_FACTORY_FILE).c_str());
    return 0;
}
