// Feeds random bytes to the inspector's recent-attributes file as it is
// read from the preferences folder. Whatever the file holds, the lists
// keep to their capacities (4 box attributes, 10 per class, at most the
// class limit), a file that cannot be read leaves them as they were, and
// what is written back reads back to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "data/dictionary.h"
#include "dataview/fifo.h"
#include "files/path.h"
#include "files/pathname.h"
#include "kiv.h"
#include "platform/linuxfs.h"

#include "fuzz_kernel.h"

namespace {

using kivfuzz::require;

std::string s_folder;
pathid s_path = 0;

std::string file_name()
{
    return s_folder + "/inspector_recent.kivpref";
}

void write(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(file_name().c_str(), "wb");
    require(f != nullptr);
    if (size)
        require(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

std::string read_back()
{
    std::ifstream in(file_name(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file as written: a dictionary of arrays of names, each within its
// list's capacity, and no more classes than the limit.
void check_written(const std::string &text)
{
    _dictionary *d = kivfuzz::dictionary_of_json(reinterpret_cast<const uint8_t *>(text.data()),
                                                 text.size());
    require(d != nullptr);
    long nkeys = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &nkeys, &keys);
    long classes = 0;
    for (long k = 0; k < nkeys; k++) {
        atom_long n = 0;
        atom *av = nullptr;
        require(dictionary_getatoms_ext(d, keys[k], 1, &n, &av) == 0);
        const bool box = keys[k] == gensym("jboxattr");
        classes += box ? 0 : 1;
        require(n <= (box ? FIFO_RECENT_BOX_CAPACITY : FIFO_RECENT_CLASS_CAPACITY));
        for (atom_long i = 0; i < n; i++)
            require(atom_gettype(av + i) == A_SYM);
    }
    require(classes <= FIFO_RECENT_MAX_CLASSES);
    if (keys)
        dictionary_freekeys(d, nkeys, keys);
    object_free(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_paths_in_sandbox("recent_attributes");
    if (!s_path) {
        s_folder = std::string(std::getenv("TMPDIR")) + "/prefs";
        kiv::platform::make_folders(s_folder, 0700);
        char name[KIV_PATH_BUFSIZE] = {};
        require(path_frompathname((s_folder + "/").c_str(), &s_path, name) == 0 && s_path);
    }
    recentattrs_clear();
    write(data, size);
    if (recentattrs_read(s_path) != 0) {
        // Nothing half-read stays behind.
        require(fifo_getitemcount(recentattrs_boxlist()) == 0);
        return 0;
    }
    require(fifo_getitemcount(recentattrs_boxlist()) <= FIFO_RECENT_BOX_CAPACITY);
    require(recentattrs_write(s_path) == 0);
    const std::string first = read_back();
    check_written(first);
    recentattrs_clear();
    require(recentattrs_read(s_path) == 0);
    require(recentattrs_write(s_path) == 0);
    require(read_back() == first);
    recentattrs_clear();
    return 0;
}
