// Feeds random text to the message-text tokenizer (both readers, every flag)
// and the atom text forms of what it reads. The first byte picks the reader
// and the flags; the rest is the text, without a terminating zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "kiv.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_kernel();
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const long flags = mode & 3;
    const bool old_reader = mode & 4;

    // Exactly the sizes the reader is promised, so that the sanitizers see
    // any overrun.
    std::unique_ptr<char[]> scratch(new char[READATOM_BUFSIZE]);
    const long len = static_cast<long>(size - 1);
    std::unique_ptr<char[]> text(new char[size - 1 + 1]);
    std::memcpy(text.get(), data + 1, size - 1);
    char *p = text.get();

    std::vector<atom> atoms;
    long pos = 0;
    atom a = {};
    for (;;) {
        long before = pos;
        long got = old_reader ? readatom_old(scratch.get(), &p, &pos, len, &a)
                              : readatom_new_flags(scratch.get(), &p, &pos, len, &a, flags);
        require(pos >= before && pos <= len);
        if (!got)
            break;
        require(pos > before); // every atom consumes text
        require(std::strlen(scratch.get()) <= READATOM_MAXTOKEN);
        if (a.type == A_SYM || a.type == A_DOLLSYM)
            require(a.value.sym && std::strlen(a.value.sym->name) <= READATOM_MAXTOKEN);
        atoms.push_back(a);
    }

    // The text forms of what was read, and the conversions buffers apply.
    char line[512];
    atoms_totext_n(line, static_cast<short>(atoms.size() > 64 ? 64 : atoms.size()), atoms.data(),
                   sizeof line);
    require(std::strlen(line) < sizeof line);
    const atom args[] = {atoms.empty() ? a : atoms[0]};
    for (size_t i = 0; i < atoms.size() && i < 64; ++i) {
        atom b = atoms[i];
        require(std::strlen(atom_string(&b)) < ATOM_TEXT_BUFSIZE);
        atom c = b;
        atom_replacearg(&c, 1, args, (i & 1) ? '$' : '#', static_cast<long>(i & 2), 0);
        dollarprocess(&b);
        dollarprocess2(&c);
    }

    // The zero-terminated path of text_toatoms, into a small array.
    text[size - 1] = 0;
    atom few[16];
    short count = 0;
    text_toatoms_n(text.get(), &count, few, 16);
    require(count >= 0 && count <= 16);
    return 0;
}
