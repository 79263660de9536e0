// Command-line arguments: the joined text and the files to open.
#include "app/commandline.h"

#include "app/startup.h"
#include "files/loader.h"
#include "files/path.h"
#include "files/pathname.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string trimmed(std::string s)
{
    const char *blanks = " \t\r\n\v\f";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

std::string unquoted(std::string s)
{
    s = trimmed(s);
    if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') ||
                          (s.front() == '\'' && s.back() == '\'')))
        s = trimmed(s.substr(1, s.size() - 2));
    return s;
}

// Relative names are meant from the folder Kiv was started in.
std::string absolute(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd)))
        return name;
    return std::string(cwd) + "/" + name;
}

} // namespace

extern "C" {

void kivapp_setcommandline(int argc, const char *const *argv)
{
    std::string joined;
    for (int i = 0; i < argc; i++) {
        if (i)
            joined += ' ';
        joined += argv[i] ? argv[i] : "";
    }
    if (g_kivapp_commandline) {
        sysmem_freeptr(g_kivapp_commandline);
        g_kivapp_commandline = nullptr;
    }
    if (joined.empty())
        return;
    auto *block = static_cast<char *>(sysmem_newptr(long(joined.size() + 1)));
    if (!block)
        return;
    std::memcpy(block, joined.c_str(), joined.size() + 1);
    g_kivapp_commandline = block;
}

void kivapp_processcommandline(int argc, const char *const *argv)
{
    for (int i = 0; i < argc; i++) {
        std::string text = unquoted(argv[i] ? argv[i] : "");
        long number = 0;
        long second = 0;
        if (text == "/sms" || std::sscanf(text.c_str(), "qdv_%ld", &number) == 1)
            return;
        if (std::sscanf(text.c_str(), "-psn_%ld_%ld", &number, &second) == 2 ||
            (!text.empty() && text[0] == '-'))
            continue;
        pathid path = 0;
        char filename[KIV_FILENAME_BUFSIZE] = {};
        // A folder parses to itself with no file name: there is nothing to
        // open, and the loader would pass it over without a word.
        if (path_frompathname(absolute(text).c_str(), &path, filename) != 0 || !filename[0]) {
            cpost("Kiv: unable to open %s\n", text.c_str());
            continue;
        }
        // A welcome screen would be cancelled here; this system has none.
        dropload(filename, path);
    }
}

} // extern "C"
