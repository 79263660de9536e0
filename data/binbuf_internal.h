// Private to the message buffers, atom buffers and their tests: the message
// text writer shared by binbuf and atombuf, and the legacy binary file's
// encoder and decoder over memory (the file entry points are thin wrappers
// around them).
#ifndef KIV_DATA_BINBUF_INTERNAL_H
#define KIV_DATA_BINBUF_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/kivtypes.h"

namespace kiv {
// The conversion binbuf_set applies to the caller's atoms (shared with the
// atom buffers).
void binbuf_convert_for_set(long ac, atom *av);

// Fills at most max atoms from the format letters ("s" symbol, a null one
// taken as the empty symbol; "l" 32-bit integer; "f" double, rounded to
// single precision when single_floats; "o" object; other characters
// skipped) and the arguments; answers the number filled.
long atoms_fromformat(atom *out, long max, const char *fmt, va_list args, bool single_floats);
} // namespace kiv

namespace kiv::bf {
// Hands the binary reader's bytes an owner: bf_closeread (or the next
// bf_openfrombytes) calls release(context) once the reader no longer
// points into them. Used by the file layer to give the reader a tool file.
void adopt_on_close(void (*release)(void *), void *context);
} // namespace kiv::bf

namespace kiv::msgtext {

// Escaping flags (object-box text uses both).
constexpr long kCommasOrdinary = 1;
constexpr long kSemisOrdinary = 2;

// Longest escaped symbol text, and longest text between the quotes of a
// quoted one: what the tokenizer reads back as one token (32767 bytes).
constexpr size_t kEscapedMax = 32767;
constexpr size_t kQuotedMax = 32765;

// The escaped text of a symbol: a backslash before "$<digit>..." and before
// every ";" "," (unless the flags make them ordinary), double quote and
// backslash; with escape_space also before white space (dollar symbols,
// which cannot be quoted). Cut at kEscapedMax bytes, never inside an escape
// pair or a UTF-8 sequence.
std::string escape(const char *text, long flags, bool escape_space = false);

// The piece a symbol is written as: its escaped text, enclosed in double
// quotes when the tokenizer would not read it back as this one symbol (it
// holds white space, has the shape of a number, or is empty).
std::string symbol_piece(const char *text, long flags);

// The piece a float is written as: "%f", trailing zeros removed, then the
// rounding correction while g_kiv_floatcorrect is set.
std::string float_piece(double value);

// True when the tokenizer types the text as a number.
bool has_number_shape(const char *text, size_t n);

// Builds message text piece by piece with the spacing of the writer.
class TextWriter {
public:
    explicit TextWriter(long flags) : flags_(flags) {}
    void put(const atom &a);
    std::string &text() { return text_; }

private:
    long flags_;
    bool first_ = true;
    bool after_semi_ = false;
    std::string text_;
};

} // namespace kiv::msgtext

namespace kiv::bf {

// Tag kinds (high nibble of the tag byte).
enum Kind : unsigned {
    kLong = 1,
    kFloat = 2,
    kSym = 3,
    kShortLong = 5,
    kShortSym = 7,
    kShortDollSym = 9,
    kSemi = 10,
    kComma = 11,
    kDollar = 12,
    kDollSym = 13
};

// Bytes of the header.
constexpr size_t kHeaderBytes = 4;

// The encoder: the bytes of a file image and the symbol indices given so
// far. Throws std::bad_alloc when memory runs out.
class Writer {
public:
    void header(uint32_t version);
    // Writes the atom (posting as bf_putatom does).
    void put(const atom &a);
    void put_int32(unsigned kind, unsigned shortkind, uint32_t value);
    // The symbol's index; *isnew set when this call assigned it.
    long index(symbol *s, bool *isnew);
    std::vector<unsigned char> bytes;

private:
    std::unordered_map<symbol *, long> table_;
};

enum class Status { Atom, End, Broken };

// The decoder over a file image it does not own. Every read is
// bounds-checked: an image that ends inside an atom, an unknown tag, or a
// symbol index used before any symbol is named gives Broken (posted).
// Throws std::bad_alloc when memory runs out.
class Reader {
public:
    Reader(const unsigned char *bytes, size_t size) : p_(bytes), n_(bytes ? size : 0) {}
    // Reads the version of the header; false when the image is shorter.
    bool header(uint32_t *version);
    Status next(atom *a);
    // A sized value; *ok false when the image ends inside it.
    long getlong(long size, bool *ok);
    // A name ended by a 0 byte; null when the image ends first.
    symbol *getsym();

private:
    bool symbol_at(long index, symbol **out);
    const unsigned char *p_;
    size_t n_;
    size_t pos_ = 0;
    std::vector<symbol *> symbols_;
};

// Reads every atom of a file image after its header (which is not
// checked) into atoms; symbols read as Mac Roman when macroman is set.
// False for a broken image (atoms then hold what was read).
bool decode(const unsigned char *bytes, size_t size, std::vector<atom> &atoms, bool macroman);

} // namespace kiv::bf

#endif
