// Command-line arguments: the joined text and the files to open.
#include "app/commandline.h"

#include "app/console.h"
#include "app/startup.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/jpatcher_load.h"
#include "files/loader.h"
#include "files/path.h"
#include "files/pathname.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"
#include "patcher/crashrecovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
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

// The kinds of file a file named on the command line may be (the loader's
// list for dropped files).
constexpr long kTypesOpened = 0x4F;
constexpr filetype type_code(const char (&code)[5])
{
    return filetype(uint8_t(code[0])) << 24 | filetype(uint8_t(code[1])) << 16 |
           filetype(uint8_t(code[2])) << 8 | filetype(uint8_t(code[3]));
}

// What the loader opens from a file named to it: documents of these types
// (any other is passed over without a word).
constexpr filetype kOpenedTypes[] = {
    type_code("kivc"), type_code("kv@c"), type_code("kvXT"), type_code("JSON"),
    type_code("TEXT"), type_code("qkvd"), type_code("kSnp"), type_code("kivb"),
    type_code("kPak"), type_code("kPrj"), type_code("kZip"), type_code("kLsn")};
// How much of a file is looked at to tell what it holds.
constexpr size_t kSniffBytes = 4096;

// What the bytes look like, for the user: text or not.
const char *what_is(const std::string &head)
{
    for (unsigned char c : head)
        if (c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f'))
            return "binary data";
    return "text";
}

// Why the file cannot be opened, in words; "" when it looks like something
// Kiv opens (the loader has the last word then).
std::string unopenable_reason(const std::string &full)
{
    struct stat st;
    if (stat(full.c_str(), &st) != 0)
        return errno == EACCES ? "not readable" : errno == ENOENT || errno == ENOTDIR
                                                      ? "not found"
                                                      : std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    const int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "not readable";
    std::string head(kSniffBytes, '\0');
    const ssize_t n = read(fd, head.data(), head.size());
    close(fd);
    if (n < 0)
        return "not readable";
    head.resize(size_t(n));
    if (head.empty())
        return "empty";
    pathid path = 0;
    char name[KIV_FILENAME_BUFSIZE] = {};
    if (path_frompathname(full.c_str(), &path, name) != 0 || !name[0])
        return "not found";
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    typelist_make(types, kTypesOpened, &count);
    fileinfo info{};
    if (path_extendedfileinfo(name, path, &info, types, count, 1) != 0 ||
        std::find(std::begin(kOpenedTypes), std::end(kOpenedTypes), info.type) ==
            std::end(kOpenedTypes))
        return std::string("not a file Kiv opens: found ") + what_is(head);
    if (info.type != type_code("JSON") && info.type != type_code("TEXT"))
        return {};
    // A patcher file is a JSON dictionary with a "patcher" entry, or a text
    // patcher of the older form (which the loader judges itself).
    // A UTF-8 mark before the text is no content (the JSON reader skips it).
    const size_t start = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const size_t first = head.find_first_not_of(" \t\r\n", start);
    const bool json = first != std::string::npos && (head[first] == '{' || head[first] == '[');
    const std::string what = what_is(head);
    if (what != "text")
        return "not a patcher file: found " + what;
    if (json && !jpatcher_dictionaryfile_isjpatcher(name, path))
        return "not a patcher file: found JSON without a \"patcher\" entry";
    if (!json && info.type == type_code("JSON"))
        return "not a patcher file: found " + what;
    return {};
}

// One row in the console, and the same line on standard error unless the
// console already mirrors its rows there.
void report_unopenable(const std::string &text, const std::string &reason)
{
    error("Kiv: unable to open %s: %s", text.c_str(), reason.c_str());
    if (!jkivwindow_getmirror())
        cpost("Kiv: unable to open %s: %s\n", text.c_str(), reason.c_str());
}

// Calls fn with each argument that names a file, as typed and as an
// absolute name, in order: blanks and surrounding quotes are trimmed;
// "/sms" or "qdv_" and a number end the list; options ("-...") are skipped.
template <typename Fn>
void for_each_file(int argc, const char *const *argv, Fn fn)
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
        fn(text, absolute(text));
    }
}

void open_file(const std::string &text, const std::string &full)
{
    const std::string reason = unopenable_reason(full);
    if (!reason.empty()) {
        report_unopenable(text, reason);
        return;
    }
    // The launch brought this file back with its unsaved changes: that
    // window is the file's.
    if (crashrecovery_restoredfile(full.c_str()))
        return;
    pathid path = 0;
    char filename[KIV_FILENAME_BUFSIZE] = {};
    if (path_frompathname(full.c_str(), &path, filename) != 0 || !filename[0]) {
        report_unopenable(text, "not found");
        return;
    }
    // A welcome screen would be cancelled here; this system has none.
    dropload(filename, path);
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

void kivapp_notecommandlinefiles(int argc, const char *const *argv)
{
    for_each_file(argc, argv, [](const std::string &, const std::string &full) {
        crashrecovery_commandlinefile(full.c_str());
    });
}

void kivapp_processcommandline(int argc, const char *const *argv)
{
    for_each_file(argc, argv, [](const std::string &text, const std::string &full) {
        open_file(text, full);
    });
}

} // extern "C"
