/*
 * Turns bytes into text and back: an MD5 digest as hexadecimal digits, and base64 in both
 * directions. The base64 functions push a filter onto a memory BIO held by b64_chain, whose
 * destructor frees the pair on each way out. Decoding checks the text first, because the filter
 * does not report what it skips, then strips line breaks and reads the rest as one line. Results
 * are copied into new sysmem blocks that pass to the caller.
 */
#include "data/crypto.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <juce_cryptography/juce_cryptography.h>

#include "kernel/sysmem.h"

namespace {

// A base64 filter pushed on a memory buffer, freed with its chain.
struct b64_chain {
    BIO *b64 = nullptr;
    BIO *mem = nullptr;
    // Takes over source even when the filter cannot be made: the destructor then frees source
    // alone. Callers must test ok() before using the chain.
    explicit b64_chain(BIO *source, long breaks)
    {
        b64 = BIO_new(BIO_f_base64());
        mem = source;
        if (!b64 || !mem)
            return;
        if (!breaks)
            BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
        BIO_push(b64, mem);
    }
    // Once linked, freeing from the filter end frees the memory BIO too, so mem must not be freed
    // on its own as well.
    ~b64_chain()
    {
        if (b64)
            BIO_free_all(b64);
        else if (mem)
            BIO_free(mem);
    }
    bool ok() const { return b64 && mem; }
};

bool is_b64(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

// The library's filter skips or stops at what it does not expect without
// telling us; so the text is checked first. Line breaks only when allowed.
bool valid_b64(const char *text, long length, long breaks)
{
    // count includes the padding: "QQ==" gives 4 characters with 2 of padding and passes, while
    // "QQ=" gives 3 and fails the test for whole groups of four.
    long count = 0;
    long padding = 0;
    for (long i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            if (!breaks)
                return false;
            continue;
        }
        if (c == '=') {
            ++padding;
        } else if (!is_b64(c) || padding) {
            return false;   // outside the alphabet, or data after padding
        }
        ++count;
    }
    return count % 4 == 0 && padding <= 2;
}

} // namespace

extern "C" {

kiv_err md5_hash(const void *bytes, long length, char **out)
{
    if (!bytes || length <= 0 || !out)
        return KIV_ERR_GENERIC;
    const juce::String hex = juce::MD5(bytes, static_cast<size_t>(length)).toHexString();
    auto *text = static_cast<char *>(sysmem_newptr(MD5_HEX_LENGTH + 1));
    if (!text)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(text, hex.toRawUTF8(), MD5_HEX_LENGTH);
    text[MD5_HEX_LENGTH] = '\0';
    *out = text;
    return KIV_ERR_NONE;
}

kiv_err b64_doencode(const void *bytes, long length, char **out, long *outsize, long breaks)
{
    // BIO_write takes an int length, so a longer block is refused rather than cut by the cast.
    if (!out || !outsize || length < 0 || (!bytes && length > 0) || length > INT_MAX)
        return KIV_ERR_GENERIC;
    b64_chain chain(BIO_new(BIO_s_mem()), breaks);
    if (!chain.ok())
        return KIV_ERR_OUT_OF_MEM;
    if (length > 0 && BIO_write(chain.b64, bytes, static_cast<int>(length)) != length)
        return KIV_ERR_OUT_OF_MEM;
    (void)BIO_flush(chain.b64);
    // The flush above pushes out the last incomplete group with its padding. The buffer is
    // borrowed from the chain, so its text is copied before chain goes out of scope.
    BUF_MEM *buffer = nullptr;
    BIO_get_mem_ptr(chain.mem, &buffer);
    const long textlength = buffer ? static_cast<long>(buffer->length) : 0;
    // The cleared extra byte ends the text and is counted in the size: 3 input bytes give 4
    // characters and an *outsize of 5.
    auto *text = static_cast<char *>(sysmem_newptrclear(textlength + 1));
    if (!text)
        return KIV_ERR_OUT_OF_MEM;
    if (textlength)
        std::memcpy(text, buffer->data, static_cast<size_t>(textlength));
    *out = text;
    *outsize = textlength + 1;
    return KIV_ERR_NONE;
}

kiv_err b64_encode_nonl(const void *bytes, long length, char **out, long *outsize)
{
    return b64_doencode(bytes, length, out, outsize, 0);
}

kiv_err b64_dounencode(const char *text, long length, char **out, long *outsize, long breaks)
{
    if (!out || !outsize)
        return KIV_ERR_GENERIC;
    *out = nullptr;
    *outsize = 0;
    if (!text || length < 0 || length > INT_MAX || !valid_b64(text, length, breaks))
        return KIV_ERR_GENERIC;
    // The library's line reader decodes nothing, and says nothing, for text
    // that holds no line break at all: the breaks, checked above, are taken
    // out here and the text decoded as one line.
    const long blocksize = length > 0 ? length : 1;
    // Declared outside the branch because text points into it until decoding ends, and the memory
    // BIO reads it in place.
    std::string joined;
    if (breaks) {
        try {
            joined.reserve(static_cast<size_t>(length));
            for (long i = 0; i < length; ++i) {
                if (text[i] != '\n' && text[i] != '\r')
                    joined += text[i];
            }
        } catch (const std::bad_alloc &) {
            return KIV_ERR_OUT_OF_MEM;
        }
        text = joined.data();
        length = static_cast<long>(joined.size());
    }
    auto *bytes = static_cast<char *>(sysmem_newptrclear(blocksize));
    if (!bytes)
        return KIV_ERR_OUT_OF_MEM;
    long decoded = 0;
    if (length > 0) {
        b64_chain chain(BIO_new_mem_buf(text, static_cast<int>(length)), 0);
        if (!chain.ok()) {
            sysmem_freeptr(bytes);
            return KIV_ERR_OUT_OF_MEM;
        }
        for (;;) {
            // One read may give less than asked, so reads go on until nothing comes. Four
            // characters decode to at most three bytes, so decoded stays below length and within
            // the block.
            const int n = BIO_read(chain.b64, bytes + decoded, static_cast<int>(length - decoded));
            if (n <= 0)
                break;
            decoded += n;
        }
    }
    *out = bytes;
    *outsize = decoded;
    return KIV_ERR_NONE;
}

kiv_err b64_unencode_nonl(const char *text, long length, char **out, long *outsize)
{
    return b64_dounencode(text, length, out, outsize, 0);
}

long syscrypto_init(void)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
    return 0;
}

} // extern "C"
