// Feeds random names to what a file drop from the desktop goes through: the
// reading of a dropped name (a path, or a "file://" address percent-decoded),
// the file drag built for a list of them, and the drop menu's text with a
// name in it. The input is the names, one a line. Whatever is read is an
// absolute path of valid UTF-8 without a zero byte; the drag holds one item
// per name read and is found again by the same list; a name put into a
// description shows literally, never read as a format.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_kernel.h"
#include "kiv.h"
#include "view/dragrecipient.h"
#include "view/jdrag.h"

namespace {

using kivfuzz::require;

void start()
{
    kivfuzz::start_kernel();
    path_init();
    require(jdrag_initclass() == 0);
}

// Names this long are cut in the menu, so only shorter ones must come back
// whole.
constexpr size_t kWholeName = 200;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_paths_in_sandbox("drop_file_name", start);
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> names;
    for (size_t at = 0; at <= input.size();) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        names.push_back(input.substr(at, end - at));
        at = end + 1;
    }

    juce::StringArray files;
    long usable = 0;
    for (const std::string &name : names) {
        const std::optional<std::string> path = kiv::view::dropFileName(name);
        if (path) {
            require(!path->empty() && (*path)[0] == '/');
            require(path->find('\0') == std::string::npos);
            require(juce::CharPointer_UTF8::isValidString(path->c_str(),
                                                          static_cast<int>(path->size())));
        }
        // The windowing library hands names over as its own strings, which
        // are valid text; others never reach the drag.
        if (name.find('\0') == std::string::npos &&
            juce::CharPointer_UTF8::isValidString(name.c_str(), static_cast<int>(name.size()))) {
            files.add(juce::String::fromUTF8(name.c_str(), static_cast<int>(name.size())));
            if (path)
                usable++;
        }

        if (name.size() < kWholeName)
            require(kiv::view::jdrag_menutext(kiv::view::jdrag_escape(name), "x") == name);
        const std::string text = kiv::view::jdrag_menutext("Open %s in a new window", name);
        require(text.size() < 256);
    }

    long isnew = 0;
    _jdrag *drag = kiv::view::getFileDrag(files, &isnew);
    if (!usable) {
        require(drag == nullptr);
        return 0;
    }
    require(drag != nullptr && isnew == 1);
    require(jdrag_itemcount(drag) == usable);
    for (long i = 0; i < usable; i++)
        require(jdrag_getitemstring(drag, i, 0, 0)[0] == '/');
    require(kiv::view::getFileDrag(files, &isnew) == drag && isnew == 0);
    jdrag_new(); // the items go with this input
    return 0;
}
