// Quoting a text so that message text reads it back as one symbol.
#include "kernel/utils.h"

#include <cstring>

namespace {

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

extern "C" {

const char *mayquote_n(const char *text, char *buf, long size)
{
    if (!text)
        return "";
    const size_t len = std::strlen(text);
    if (len >= 2 && text[0] == '"' && text[len - 1] == '"')
        return text;
    bool white = false;
    for (const char *p = text; *p && !white; ++p)
        white = is_white(*p);
    if (!white)
        return text;
    if (!buf || size <= 0)
        return "";
    if (size < 3) {
        buf[0] = '\0';
        return buf;
    }
    // Room for the characters between the quotes and the zero.
    const size_t room = static_cast<size_t>(size) - 3;
    size_t n = 0;
    buf[n++] = '"';
    for (const char *p = text; *p; ++p) {
        const bool escape = *p == '"' || *p == '\\';
        if (n - 1 + (escape ? 2 : 1) > room)
            break;
        if (escape)
            buf[n++] = '\\';
        buf[n++] = *p;
    }
    buf[n++] = '"';
    buf[n] = '\0';
    return buf;
}

} // extern "C"
