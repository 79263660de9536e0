#include "support/files.h"

#include <fstream>
#include <sstream>

namespace kivtest {

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pathid register_path(const std::string &path)
{
    kiv_fsref ref;
    if (fsref_frompath(path.c_str(), 1, &ref) != 0)
        return 0;
    return path_fromfsref(&ref);
}

} // namespace kivtest
