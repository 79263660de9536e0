// Feeds random bytes to the clue-file reader as a package's clue table,
// read after Kiv's own built-in entry. Whatever the file holds, the
// built-in entry stays, and every headline and text read is at most the
// cap long and ends on a character boundary.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/charset.h"
#include "files/path.h"
#include "files/pathname.h"
#include "kiv.h"
#include "platform/linuxfs.h"
#include "window/clue.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::string s_folder;
pathid s_own = 0, s_package = 0;

pathid folder(const char *name)
{
    const std::string dir = s_folder + "/" + name;
    kiv::platform::make_folders(dir, 0700);
    pathid id = 0;
    char file[KIV_PATH_BUFSIZE] = {};
    require(path_frompathname((dir + "/").c_str(), &id, file) == 0 && id);
    return id;
}

void write(const std::string &dir, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen((dir + "/" JCLUE_FILENAME).c_str(), "wb");
    require(f != nullptr);
    if (size)
        require(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

// A headline or text as the table answers it: within the cap, and cut
// only between characters.
void check_text(const char *t)
{
    const long n = long(std::strlen(t));
    require(n <= JCLUE_TEXT_MAX);
    require(charset_utf8_fit(t, n, n) == n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_paths_in_sandbox("clue");
    if (!s_own) {
        s_folder = std::string(std::getenv("TMPDIR")) + "/clues";
        s_own = folder("own");
        s_package = folder("package");
        const char own[] =
            R"({"clues":[{"class":"kivfuzz","elements":[{"id":"kept","head":"H","text":"T"}]}]})";
        write(s_folder + "/own", reinterpret_cast<const uint8_t *>(own), sizeof own - 1);
    }
    kiv::window::clue_cleartable();
    require(jclue_interface_fromfile(JCLUE_FILENAME, s_own) == 0);
    write(s_folder + "/package", data, size);
    require(kiv::window::clue_readpackagefile(JCLUE_FILENAME, s_package) == 0);

    char head[JCLUE_TEXT_MAX + 2], text[JCLUE_TEXT_MAX + 2];
    require(jclue_getmessage("kivfuzz", "kept", head, sizeof head, text, sizeof text) == 0);
    require(std::string(head) == "H" && std::string(text) == "T");
    // The entries a small file is likely to name.
    for (const char *cls : {"a", "kivfuzz", "commands"})
        for (const char *id : {"a", "b", "x", "kept"})
            if (jclue_getmessage(cls, id, head, sizeof head, text, sizeof text) == 0) {
                check_text(head);
                check_text(text);
            }
    return 0;
}
