// Feeds a peer's bytes to the remote message reader (header fields, the
// token, the selector, the atom text and the content block) through a
// connection object that serves "readline" and "read" from memory, as a
// socket would after the peer closed. Checks the reader's promises: a
// selector only on success, no more atoms than the text allows, content
// exactly as long as announced.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "kiv.h"
#include "kernel/method_cast.h"
#include "web/kivremote.h"
#include "web/remotelimits.h"

#include "fuzz_kernel.h"

namespace {

struct MemoryConnection {
    object ob;
    const char *bytes;
    long size;
    long pos;
    long closed;
};

kivclass *s_class = nullptr;

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

long mem_read(MemoryConnection *x, char *buf, long n)
{
    if (x->closed)
        return -1;
    const long left = x->size - x->pos;
    const long take = n < left ? n : left;
    if (take > 0)
        std::memcpy(buf, x->bytes + x->pos, size_t(take));
    x->pos += take > 0 ? take : 0;
    return take;
}

// The line rules of a stream connection: CR dropped, LF ends, the end of
// the bytes fails with what was read, a line past kMaxLine fails.
long mem_readline(MemoryConnection *x, char **line, long *length)
{
    *line = nullptr;
    *length = 0;
    if (x->closed)
        return -1;
    std::string text;
    long rc = -1;
    while (x->pos < x->size) {
        const char c = x->bytes[x->pos++];
        if (c == '\r')
            continue;
        if (c == '\n') {
            rc = 0;
            break;
        }
        if (long(text.size()) >= kiv::web::kMaxLine) {
            x->closed = 1;
            break;
        }
        text += c;
    }
    auto *out = static_cast<char *>(sysmem_newptr(long(text.size()) + 1));
    require(out != nullptr);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    *line = out;
    *length = long(text.size());
    return rc;
}

long mem_disconnect(MemoryConnection *x)
{
    x->closed = 1;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    static std::once_flag once;
    std::call_once(once, [] {
        s_class = class_new("fuzz_memoryconnection", nullptr, nullptr,
                            long(sizeof(MemoryConnection)), nullptr, 0);
        class_addmethod(s_class, kiv::as_method(mem_read), "read", A_CANT, 0);
        class_addmethod(s_class, kiv::as_method(mem_readline), "readline", A_CANT, 0);
        class_addmethod(s_class, kiv::as_method(mem_disconnect), "disconnect", A_CANT, 0);
        class_register(gensym("nobox"), s_class);
    });
    auto *x = reinterpret_cast<MemoryConnection *>(object_alloc(s_class));
    x->bytes = reinterpret_cast<const char *>(data);
    x->size = long(size);
    x->pos = 0;
    x->closed = 0;

    symbol *s = nullptr;
    long ac = 0, flags = 0, length = 0;
    atom *av = nullptr;
    char *content = nullptr;
    // The client's reader: the token field is parsed and checked for form,
    // and the serving side's comparison needs no input of its own.
    const long rc = kivremote_doreadmessage(&x->ob, &s, &ac, &av, &flags, &length, &content);
    require(rc == 0 || rc == -1);
    require(rc != 0 || s != nullptr);
    require(ac >= 0 && ac <= long(size) && (ac == 0) == (av == nullptr));
    require(length >= 0 && length <= kiv::web::kMaxContent && length <= long(size));
    require((length > 0) == (content != nullptr));
    if (s)
        require(std::strlen(s->name) <= size_t(kiv::web::kMaxSelector));
    sysmem_freeptr(av);
    sysmem_freeptr(content);
    object_free(x);
    return 0;
}
