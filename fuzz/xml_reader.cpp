// Feeds random text to the XML reader. Whatever it accepts, the tree is
// walked, edited and printed; a UTF-8 document small enough to write is
// written, and what the writer makes must be read again without error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kiv.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Indentation grows with depth: larger documents are only read.
constexpr size_t kWriteMax = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    // Exactly the input, without a terminating zero, so that the sanitizers
    // see any read past its end.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size)
        std::memcpy(text.get(), data, size);
    _xmltree_document *doc = xmltree_document_new();
    require(doc != nullptr);
    const long err = xmltree_document_read_frombuffer(doc, text.get(), static_cast<long>(size));
    require(err == 0 || err == -1);
    if (err == 0 && size <= kWriteMax) {
        xmltree_document_print(doc);
        long length = 0;
        char *written = xmltree_document_totext(doc, &length);
        require(written != nullptr);
        if (doc->encoding == gensym("utf-8")) {
            _xmltree_document *back = xmltree_document_new();
            require(xmltree_document_read_frombuffer(back, written, length) == 0 || length == 0);
            object_free(back);
        }
        sysmem_freeptr(written);
    }
    // Edits on whatever was read: the first element moves to the end of
    // the document's children and loses its first child.
    if (_xmltree_node *first = doc->node.firstchild) {
        xmltree_node_appendchild(&doc->node, first);
        if (first->firstchild)
            xmltree_node_removechild(first, first->firstchild);
    }
    object_free(doc);
    return 0;
}
