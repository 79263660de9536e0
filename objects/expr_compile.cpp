// The expression compiler: box atoms to text, text to tokens, tokens
// matched into groups, functions and tables, then parsed by precedence into
// nodes in prefix order.
#include "objects/expr_internal.h"

#include "kiv.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

namespace kiv::expr_lang {

namespace {

// A higher precedence binds tighter. The parser splits at the lowest one: in "1+2*3" it picks "+"
// (11) over "*" (12), so the product stays together. Unary minus has its own entry at 13, apart
// from subtraction at 11.
struct OpInfo {
    long precedence;
    const char *text;
};

// By operator number.
constexpr OpInfo kOps[OP_LAST + 1] = {
    {0, ""},   {1, ";"},  {2, ","},  {3, "||"}, {4, "&&"}, {5, "|"},  {6, "^"},
    {7, "&"},  {8, "!="}, {8, "=="}, {9, ">="}, {9, ">"},  {9, "<="}, {9, "<"},
    {10, ">>"}, {10, "<<"}, {11, "-"}, {11, "+"}, {12, "%"}, {12, "/"}, {12, "*"},
    {13, "-"}, {13, "~"}, {13, "!"}, {14, "]"}, {14, "["}, {14, ")"}, {14, "("},
};

// The token array starts with room for this many tokens.
constexpr size_t kTokensInitial = 200;

// One compilation: the lexer's position, the names it read and where the
// parse failed. Nothing is shared between compilations.
struct Compiler {
    ::expr *x;
    // The next unread character. getoken moves it only after a whole token has been read.
    const char *pos;
    // EX_STR tokens point into these strings. A deque does not move its elements when it grows at
    // the end, so the pointers stay valid; a vector could move short strings and leave them
    // dangling.
    std::deque<std::string> names;
    // The token where the parser first gave up, null until then; ex_new starts its listing there.
    ex_ex *fail_at = nullptr;
    // Shared by ex_match and ex_parse. Each Nesting undoes its own step, so the count is back at 0
    // when matching ends and parsing starts.
    int depth = 0;
};

// Counts one level of nesting for the scope of a call.
class Nesting {
public:
    explicit Nesting(Compiler &c) : c_(c) { c_.depth++; }
    ~Nesting() { c_.depth--; }
    Nesting(const Nesting &) = delete;
    Nesting &operator=(const Nesting &) = delete;
    // Posts the error itself, so callers only have to return null. Brackets are not the only thing
    // that counts: ex_parse recurses into the left side of an operator, so "1+2+3" already goes
    // three levels deep without a parenthesis.
    bool too_deep() const
    {
        if (c_.depth <= kNestingMax)
            return false;
        object_error(&c_.x->ob, "expression too deeply nested");
        return true;
    }

private:
    Compiler &c_;
};

bool is_digit(char ch)
{
    return ch >= '0' && ch <= '9';
}
bool is_letter(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}
// Digits count as name characters, so a caller that wants a name must rule out a leading digit
// first.
bool is_name_char(char ch)
{
    return is_letter(ch) || is_digit(ch) || ch == '#' || ch == '_';
}
// The -1 for other characters also covers the terminating 0, which is what stops the hexadecimal
// loop in atoif at the end of the text.
int hex_value(char ch)
{
    if (is_digit(ch))
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}
// Lets atoif refuse a decimal number that runs into a to f, such as "12ab". It also means there is
// no exponent form: "1e5" is an error.
bool is_hex_letter(char ch)
{
    return hex_value(ch) >= 10;
}

void set_op(ex_ex *tok, long op)
{
    tok->type = EX_OP;
    tok->value.integer = op_value(op);
}

// The text of a literal for its error: the run of characters that could
// belong to a number.
void literal_error(const char *start)
{
    const char *end = start;
    while (is_letter(*end) || is_digit(*end) || *end == '.')
        end++;
    error("expr: syntax error %.*s", static_cast<int>(end - start), start);
}

} // namespace

// A number outside the table gives 0, lower than the precedence of the listed operators.
long op_precedence(long op)
{
    return op >= 0 && op <= OP_LAST ? kOps[op].precedence : 0;
}

const char *op_text(long op)
{
    return op >= 0 && op <= OP_LAST ? kOps[op].text : nullptr;
}

// ---------------------------------------------------------------- text

void argstostr(long ac, const atom *av, char *buf, long size)
{
    // The buffer is left untouched here, not even terminated. Past this check it holds a
    // terminated string after each step.
    if (size <= 0 || !buf) {
        post("argstostr: bad size");
        return;
    }
    buf[0] = 0;
    long used = 0;
    // One byte is kept back for the terminating 0.
    const long room = size - 1;
    for (long i = 0; i < ac && av; i++) {
        const atom &a = av[i];
        char item[400];
        std::string text;
        const char *piece = item;
        switch (a.type) {
        case A_LONG:
            // The trailing space keeps neighbouring atoms from running together: 1 and 2 give "1 2
            // ", not "12". The sign is plain text, so to the lexer an atom -3 is a minus and a 3,
            // and after an operand it reads as a subtraction.
            std::snprintf(item, sizeof item, "%lld ", static_cast<long long>(a.value.integer));
            break;
        case A_FLOAT: {
            // "%f" in the C locale whatever the process's locale: six
            // decimals, however large the number.
            text.resize(330);
            // The longest double has 309 digits before the point; with sign, point and six
            // decimals that makes 317 characters, so 330 is enough. The end passed is one short to
            // leave room for the space added below.
            auto r = std::to_chars(text.data(), text.data() + text.size() - 1, a.value.real,
                                   std::chars_format::fixed, 6);
            if (r.ec != std::errc())
                r.ptr = text.data();
            *r.ptr++ = ' ';
            text.resize(static_cast<size_t>(r.ptr - text.data()));
            piece = text.c_str();
            break;
        }
        case A_SYM:
            text = a.value.sym && a.value.sym->name ? a.value.sym->name : "";
            text += ' ';
            piece = text.c_str();
            break;
        case A_SEMI:
            piece = "; ";
            break;
        case A_COMMA:
            piece = ", ";
            break;
        case A_DOLLAR:
            piece = "$ ";
            break;
        // These add nothing to the text, not even a space.
        case A_NOTHING:
        case A_OBJ:
            continue;
        default:
            post("argstostr: wrong type %ld", static_cast<long>(a.type));
            continue;
        }
        const long n = static_cast<long>(std::strlen(piece));
        // What fits of the piece is still copied, so the cut can fall inside a number. With size
        // 6, the atoms 12 and 345 fill the 5 usable bytes as "12 34".
        if (used + n > room) {
            std::memcpy(buf + used, piece, static_cast<size_t>(room - used));
            buf[room] = 0;
            error("expr: args truncated");
            return;
        }
        std::memcpy(buf + used, piece, static_cast<size_t>(n));
        used += n;
        buf[used] = 0;
    }
}

// ---------------------------------------------------------------- lexer

namespace {

// A number literal at s into *out (an integer or a float node). The
// position after it, or null after "expr: syntax error".
const char *atoif(const char *s, ex_ex *out)
{
    const char *start = s;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // Unsigned, so that too many digits wrap around instead of overflowing a signed type. 0x1F
        // gives 1, then 1 * 16 + 15 = 31; sixteen F digits give -1 once converted. "0x" with no
        // digits after it is 0.
        uint64_t v = 0;
        for (s += 2; hex_value(*s) >= 0; s++)
            v = v * 16 + static_cast<uint64_t>(hex_value(*s));
        if (*s == '.') {
            literal_error(start);
            return nullptr;
        }
        out->type = EX_INT;
        out->value.integer = static_cast<atom_long>(v);
        return s;
    }
    uint64_t v = 0;
    for (; is_digit(*s); s++)
        v = v * 10 + static_cast<uint64_t>(*s - '0');
    if (is_hex_letter(*s)) {
        literal_error(start);
        return nullptr;
    }
    // Without a point the literal is an integer. With one it is a float even if digits are lacking
    // on a side: "5." is 5.0 and ".5" is 0.5.
    if (*s != '.') {
        out->type = EX_INT;
        out->value.integer = static_cast<atom_long>(v);
        return s;
    }
    // Each fraction digit is added as a single-precision quotient, so 0.1
    // is 0.10000000149011612: stored patchers compute with these values.
    double f = static_cast<double>(static_cast<atom_long>(v));
    s++;
    // place is the power of ten of the current digit. "1.25" adds 2/10 and 5/100 as floats and
    // ends near 1.2500000037. From the 39th decimal on the scale is infinite in single precision,
    // so further digits add 0.
    for (int place = 1; is_digit(*s); s++, place++) {
        const float digit = static_cast<float>(*s - '0');
        const float scale = std::pow(10.0f, static_cast<float>(place));
        f += static_cast<double>(digit / scale);
    }
    if (*s == '.' || is_hex_letter(*s)) {
        literal_error(start);
        return nullptr;
    }
    out->type = EX_FLT;
    out->value.real = f;
    return s;
}

// A name at s into an owned buffer: the position after it.
const char *read_name(Compiler &c, const char *s, ex_ex *tok)
{
    const char *start = s;
    while (is_name_char(*s))
        s++;
    // The text is copied, so the token does not depend on the expression string. The copy lives as
    // long as the Compiler.
    c.names.emplace_back(start, static_cast<size_t>(s - start));
    tok->type = EX_STR;
    tok->value.name = c.names.back().data();
    return s;
}

// "$" and a letter and a number at s: the position after it, or null
// after posting why. Records the variable's kind in the record.
const char *read_variable(Compiler &c, const char *s, ex_ex *tok)
{
    const char *start = s;
    atom_long kind;
    switch (s[1]) {
    case 'i':
    case 'I':
        kind = EX_II;
        break;
    case 'f':
    case 'F':
        kind = EX_FI;
        break;
    case 's':
    case 'S':
        kind = EX_SI;
        break;
    case '~':
        kind = EX_VI;
        break;
    default:
        object_error(&c.x->ob, "syntax error %s", start);
        return nullptr;
    }
    ex_ex number;
    // No digits at all reads as the integer 0, so a bare "$i" fails the range check below. "$i1.5"
    // comes back as a float and is a syntax error.
    const char *end = atoif(s + 2, &number);
    if (!end)
        return nullptr;
    if (number.type != EX_INT) {
        object_error(&c.x->ob, "syntax error %s", start);
        return nullptr;
    }
    if (number.value.integer < 1 || number.value.integer > EX_VARIABLES) {
        object_error(&c.x->ob, "inlet out of range: %s", start);
        return nullptr;
    }
    const atom_long n = number.value.integer - 1;
    ex_ex &slot = c.x->variables[n];
    // EX_END is 0 and marks a variable not named so far, so the record must arrive with these
    // kinds cleared. "$i1*$i1" passes, while "$i1+$f1" is refused because an inlet has one kind.
    if (slot.type != EX_END && slot.type != kind) {
        object_error(&c.x->ob, "inlets can only have one type: %s", start);
        return nullptr;
    }
    // Written as soon as the token is read, so the kind stays in the record even if a later token
    // or the parser fails.
    slot.type = kind;
    tok->type = kind;
    tok->value.integer = n;
    return end;
}

// A double quote at s: a quoted name or symbol variable. The position
// after the closing quote, or null after posting why.
const char *read_quoted(Compiler &c, const char *s, ex_ex *tok)
{
    const char *start = s;
    s++;
    if (*s == 0 || *s == '"') {
        object_error(&c.x->ob, "empty symbol: %s", start);
        return nullptr;
    }
    // Only blanks before the name are skipped. One after it leads to the missing quote error
    // below.
    while (*s == ' ' || *s == '\t')
        s++;
    ex_ex inner{};
    const char *end = nullptr;
    if (is_name_char(*s) && !is_digit(*s))
        end = read_name(c, s, &inner);
    else if (*s == '$')
        end = read_variable(c, s, &inner);
    else {
        object_error(&c.x->ob, "bad symbol name: %s", start);
        return nullptr;
    }
    if (!end)
        return nullptr;
    if (inner.type == EX_STR) {
        tok->type = EX_SYM;
        tok->value.sym = gensym(inner.value.name);
    } else if (inner.type == EX_SI) {
        // Inside quotes $sN stands for a symbol, outside them for a table name, hence the separate
        // kind. The other variable kinds are refused in quotes.
        tok->type = EX_VSYM;
        tok->value.integer = inner.value.integer;
    } else {
        object_error(&c.x->ob, "bad symbol name: %s", start);
        return nullptr;
    }
    if (*end != '"') {
        object_error(&c.x->ob, "missing '\"'");
        return nullptr;
    }
    return end + 1;
}

// One token at the lexer's position: 0, or 1 after posting why.
long getoken(Compiler &c, ex_ex *tok)
{
    if (!c.pos) {
        object_error(&c.x->ob, "getoken: expression string not set\n");
        return 1;
    }
    // Only spaces and tabs separate tokens; a line break ends in the syntax error of the default
    // case.
    while (*c.pos == ' ' || *c.pos == '\t')
        c.pos++;
    const char *p = c.pos;
    tok->value.integer = 0;
    const char *next = p + 1;
    switch (*p) {
    case 0:
        // The position stays on the terminating 0, so another call would give the end token again.
        tok->type = EX_END;
        return 0;
    case '!':
        // Looking at p[1] stays within the string, since p[0] is not the terminating 0 here.
        next = p[1] == '=' ? p + 2 : p + 1;
        set_op(tok, p[1] == '=' ? OP_NE : OP_LNOT);
        break;
    case '&':
        next = p[1] == '&' ? p + 2 : p + 1;
        set_op(tok, p[1] == '&' ? OP_LAND : OP_BAND);
        break;
    case '|':
        next = p[1] == '|' ? p + 2 : p + 1;
        set_op(tok, p[1] == '|' ? OP_LOR : OP_BOR);
        break;
    case '<':
        next = p[1] == '<' || p[1] == '=' ? p + 2 : p + 1;
        set_op(tok, p[1] == '<' ? OP_SL : p[1] == '=' ? OP_LE : OP_LT);
        break;
    case '>':
        next = p[1] == '>' || p[1] == '=' ? p + 2 : p + 1;
        set_op(tok, p[1] == '>' ? OP_SR : p[1] == '=' ? OP_GE : OP_GT);
        break;
    case '=':
        if (p[1] != '=') {
            object_error(&c.x->ob, " =");
            return 1;
        }
        next = p + 2;
        set_op(tok, OP_EQ);
        break;
    case '%':
        set_op(tok, OP_MOD);
        break;
    case '(':
        set_op(tok, OP_LP);
        break;
    case ')':
        set_op(tok, OP_RP);
        break;
    case '*':
        set_op(tok, OP_MUL);
        break;
    case '+':
        set_op(tok, OP_ADD);
        break;
    case ',':
        set_op(tok, OP_COMMA);
        break;
    case '-':
        // A minus is lexed as a subtraction in each case. ex_match, which can see the token before
        // it, turns it into a negation where needed.
        set_op(tok, OP_SUB);
        break;
    case '/':
        set_op(tok, OP_DIV);
        break;
    case '[':
        set_op(tok, OP_LB);
        break;
    case ']':
        set_op(tok, OP_RB);
        break;
    case '^':
        set_op(tok, OP_XOR);
        break;
    case '~':
        set_op(tok, OP_NOT);
        break;
    case ';':
        object_error(&c.x->ob, "expr: ';' not implemented\n");
        return 1;
    case '$':
        next = read_variable(c, p, tok);
        break;
    case '"':
        next = read_quoted(c, p, tok);
        break;
    default:
        // Numbers must be tried first, because is_name_char accepts digits too.
        if (*p == '.' || is_digit(*p))
            next = atoif(p, tok);
        else if (is_name_char(*p))
            next = read_name(c, p, tok);
        else {
            object_error(&c.x->ob, "syntax error %s", p);
            return 1;
        }
        break;
    }
    if (!next)
        return 1;
    c.pos = next;
    return 0;
}

// The whole text as tokens ending in an end token; false after posting why.
bool ex_lex(Compiler &c, std::vector<ex_ex> &tokens)
{
    try {
        // Growing past this is harmless during lexing: the links between tokens are made later,
        // when the array has its final size.
        tokens.reserve(kTokensInitial);
        for (;;) {
            ex_ex tok{};
            if (getoken(c, &tok))
                return false;
            tokens.push_back(tok);
            if (tok.type == EX_END)
                return true;
        }
    } catch (const std::bad_alloc &) {
        object_error(&c.x->ob, "out of memory");
        return false;
    }
}

// ---------------------------------------------------------------- matching

bool is_op(const ex_ex &e, long op)
{
    return e.type == EX_OP && op_number(e) == op;
}

// Matches groups from eptr on and resolves names; with a closer awaited,
// answers its position, else the end token; null after posting why.
ex_ex *ex_match(Compiler &c, ex_ex *eptr, long closer)
{
    Nesting level(c);
    if (level.too_deep())
        return nullptr;
    ex_ex *first = eptr;
    for (; eptr->type != EX_END; eptr++) {
        switch (eptr->type) {
        case EX_OP: {
            const long op = op_number(*eptr);
            if (op == OP_LP || op == OP_LB) {
                // The recursion handles the inside of the group and returns its closer. For
                // "(1+2)*3", token 0 becomes an EX_LP linked to token 4, and the loop goes on at
                // token 5. The closer itself stays an EX_OP.
                ex_ex *close = ex_match(c, eptr + 1, op == OP_LP ? OP_RP : OP_RB);
                if (!close)
                    return nullptr;
                eptr->type = op == OP_LP ? EX_LP : EX_LB;
                eptr->value.link = close;
                eptr = close;
            } else if (op == OP_RP || op == OP_RB) {
                if (closer == op)
                    return eptr;
                if (closer) {
                    object_error(&c.x->ob, "parenthesis or brackets not matched");
                    return nullptr;
                }
                // A closer with nothing open: the parser reports it.
            } else if (op == OP_SUB) {
                // A minus subtracts only after an operand or a closer: in "3-2" and "(1)-2", but
                // not in "-2", "3*-2" or "(-2)". Because first is the start of this group,
                // eptr[-1] is not read at the opening of one.
                const bool after_operand = eptr != first && !(eptr[-1].type == EX_OP
                                                              && !is_op(eptr[-1], OP_RP)
                                                              && !is_op(eptr[-1], OP_RB));
                if (!after_operand)
                    eptr->value.integer = op_value(OP_NEG);
            }
            break;
        }
        case EX_STR: {
            const char *name = eptr->value.name;
            // Reading eptr[1] is valid because the end token follows the last name. The opener
            // there has not been visited yet, so it is still a plain operator; the next turn of
            // the loop matches it.
            if (is_op(eptr[1], OP_LP)) {
                const ex_func *f = find_func(name);
                if (!f) {
                    object_error(&c.x->ob, "function %s not found", name);
                    return nullptr;
                }
                eptr->type = EX_FUNC;
                eptr->value.func = f;
            } else if (is_op(eptr[1], OP_LB)) {
                eptr->type = EX_TBL;
                eptr->value.sym = gensym(name);
            } else {
                // A bare name has no meaning in an expression: a symbol needs double quotes.
                object_error(&c.x->ob, "bad string \"%s\"", name);
                return nullptr;
            }
            break;
        }
        case EX_INT:
        case EX_FLT:
        case EX_SYM:
        case EX_VSYM:
        case EX_II:
        case EX_FI:
        case EX_SI:
        case EX_VI:
            break;
        default:
            object_error(&c.x->ob, "ex_match: unexpected type, %ld", static_cast<long>(eptr->type));
            return nullptr;
        }
    }
    if (closer) {
        object_error(&c.x->ob, "open %s not matched", closer == OP_RP ? "parenthesis" : "bracket");
        return nullptr;
    }
    return eptr;
}

// ---------------------------------------------------------------- parser

ex_ex *failed(Compiler &c, ex_ex *at)
{
    // The first failure is the innermost one. Callers further out must not replace it, or the
    // listing would start at a less exact place.
    if (!c.fail_at)
        c.fail_at = at;
    return nullptr;
}

// Where the item starting at p ends: a group, a function with its
// arguments, a table with its index each count as one.
ex_ex *item_end(Compiler &c, ex_ex *p, ex_ex *e)
{
    switch (p->type) {
    case EX_LP:
    case EX_LB:
        // Stepping past the closer hides the operators inside the group from the scan in ex_parse.
        return p->value.link + 1;
    case EX_FUNC:
        if (p + 1 < e && p[1].type == EX_LP)
            return p[1].value.link + 1;
        object_error(&c.x->ob, "ex_parse: no parenthesis\n");
        return failed(c, p);
    // $sN outside quotes names a table, so like a table name it must be followed by an index.
    case EX_TBL:
    case EX_SI:
        if (p + 1 < e && p[1].type == EX_LB)
            return p[1].value.link + 1;
        object_error(&c.x->ob, "tables need left bracket");
        return failed(c, p);
    default:
        return p + 1;
    }
}

ex_ex *ex_parse(Compiler &c, ex_ex *b, ex_ex *e, ex_ex *out, long *argc);

// The inside of a group, which must not be empty.
ex_ex *parse_group(Compiler &c, ex_ex *open, ex_ex *out, long *argc, const char *empty)
{
    if (open + 1 == open->value.link) {
        object_error(&c.x->ob, "empty \"%s\"", empty);
        return failed(c, open);
    }
    return ex_parse(c, open + 1, open->value.link, out, argc);
}

// A stretch that is a single operand.
ex_ex *parse_operand(Compiler &c, ex_ex *b, ex_ex *out, long *argc)
{
    switch (b->type) {
    case EX_INT:
    case EX_FLT:
    case EX_II:
    case EX_FI:
    case EX_VI:
        *out++ = *b;
        return out;
    case EX_SYM:
    case EX_VSYM:
        // argc is set only while function arguments are parsed. Plain parentheses and brackets
        // pass null, so a symbol or a comma inside them is refused even within a call.
        if (!argc) {
            object_error(&c.x->ob, "symbols allowed for functions only");
            return failed(c, b);
        }
        *out++ = *b;
        return out;
    case EX_LP:
        return parse_group(c, b, out, nullptr, "()");
    case EX_LB:
        return parse_group(c, b, out, nullptr, "[]");
    case EX_FUNC: {
        const ex_func *f = b->value.func;
        // item_end has already checked that a parenthesis group follows the function.
        ex_ex *open = b + 1;
        *out++ = *b;
        if (open + 1 == open->value.link) {
            object_error(&c.x->ob, "missing argument");
            return failed(c, b);
        }
        // Starts at 1 because a non-empty list without a comma is one argument; ex_parse adds one
        // for each comma. The count is not stored in the nodes, so it has to equal the function's
        // own argc.
        long count = 1;
        out = ex_parse(c, open + 1, open->value.link, out, &count);
        if (!out)
            return nullptr;
        if (count != f->argc) {
            object_error(&c.x->ob, "function \"%s\" needs %ld arguments", f->name, f->argc);
            return failed(c, b);
        }
        return out;
    }
    case EX_TBL:
    case EX_SI:
        *out++ = *b;
        // The index expression directly follows the table node; the brackets leave no node.
        return parse_group(c, b + 1, out, nullptr, "[]");
    default:
        object_error(&c.x->ob, "ex_parse: type = 0x%lx\n", static_cast<unsigned long>(b->type));
        return failed(c, b);
    }
}

// Parses the tokens [b, e) into out: the lowest operator (the rightmost of
// equals, so operators group from the left) splits the stretch. The
// output position after the nodes, or null after posting why. argc is the
// argument counter of the function whose arguments these are, or null.
ex_ex *ex_parse(Compiler &c, ex_ex *b, ex_ex *e, ex_ex *out, long *argc)
{
    Nesting level(c);
    if (level.too_deep())
        return failed(c, b);
    if (!b || b >= e)
        return failed(c, b);
    long items = 0, operands = 0;
    ex_ex *low = nullptr;
    ex_ex *last = nullptr;
    // Walks the items at this level only. Afterwards low is the operator to split at and last is
    // the final item.
    for (ex_ex *p = b; p < e;) {
        ex_ex *next = item_end(c, p, e);
        if (!next)
            return nullptr;
        if (p->type == EX_OP) {
            // A comma is accepted only among function arguments, with something before and after
            // it.
            if (is_op(*p, OP_COMMA) && (!argc || items == 0 || next >= e)) {
                object_error(&c.x->ob, "illegal comma");
                return failed(c, p);
            }
            // "<=" rather than "<" picks the rightmost of equals. "8-3-2" splits at the second
            // minus into "- - 8 3 2", which is (8-3)-2 = 3; the leftmost would give 8-(3-2) = 7.
            if (!low || op_precedence(op_number(*p)) <= op_precedence(op_number(*low)))
                low = p;
        } else {
            operands++;
        }
        items++;
        last = p;
        p = next;
    }
    if (!low) {
        if (operands > 1) {
            object_error(&c.x->ob, "missing operation");
            return failed(c, b);
        }
        return parse_operand(c, b, out, argc);
    }
    if (last->type == EX_OP || items == 1) {
        object_error(&c.x->ob, "missing operand");
        return failed(c, last);
    }
    const long op = op_number(*low);
    // Two items can only be a unary operator and its operand, as in "-2".
    if (items == 2) {
        if (low != b) {
            object_error(&c.x->ob, "ex_parse: unary operator should be first");
            return failed(c, b);
        }
        if (!op_unary(op)) {
            object_error(&c.x->ob, "not a uniary operator");
            return failed(c, b);
        }
        *out++ = *low;
        return ex_parse(c, b + 1, e, out, argc);
    }
    if (low == b) {
        object_error(&c.x->ob, "missing operand");
        return failed(c, b);
    }
    if (op_precedence(op) == op_precedence(OP_LP)) {
        // Only a closer with nothing open has this precedence here.
        object_error(&c.x->ob, "parenthesis or brackets not matched");
        return failed(c, low);
    }
    // A comma leaves no node: the arguments simply follow one another after the function node.
    if (op == OP_COMMA)
        ++*argc;
    else
        *out++ = *low;
    // Left side before right side, after the operator, gives the prefix order: "1+2*3" comes out
    // as "+ 1 * 2 3".
    out = ex_parse(c, b, low, out, argc);
    if (!out)
        return nullptr;
    if (op_unary(op)) {
        // An operand, then a unary operator with its operand: two operands
        // with nothing between them.
        object_error(&c.x->ob, "missing operation");
        return failed(c, low);
    }
    return ex_parse(c, low + 1, e, out, argc);
}

} // namespace

// ---------------------------------------------------------------- listing

void ex_print(const ex_ex *e)
{
    // Takes compiled nodes as well as tokens, and runs to the end marker, not just to the end of
    // the failing stretch.
    for (; e && e->type != EX_END; e++) {
        const auto n = static_cast<long>(e->value.integer);
        switch (e->type) {
        case EX_INT:
            post("%ld ", n);
            break;
        case EX_FLT:
            post("%f ", e->value.real);
            break;
        case EX_OP: {
            const long op = op_number(*e);
            if (!op_text(op) || op == 0)
                error("ex_print: bad op 0x%lx", static_cast<unsigned long>(e->value.integer));
            else
                post("%s", op_text(op));
            break;
        }
        // Group kinds occur only in matched tokens, since the parser writes no nodes for them.
        case EX_LP:
            post("%s", op_text(OP_LP));
            break;
        case EX_LB:
            post("%s", op_text(OP_LB));
            break;
        case EX_STR:
            post("%s ", e->value.name);
            break;
        case EX_FUNC:
            post("%s ", e->value.func ? e->value.func->name : "");
            break;
        case EX_TBL:
            post("%s ", e->value.sym ? e->value.sym->name : "");
            break;
        case EX_SYM:
            post("\"%s\" ", e->value.sym ? e->value.sym->name : "");
            break;
        case EX_VSYM:
            post("\"$s%ld\" ", n);
            break;
        case EX_II:
            post("$i%ld ", n);
            break;
        case EX_FI:
            post("$f%ld ", n);
            break;
        case EX_SI:
            post("$s%ld ", n);
            break;
        case EX_VI:
            post("$~%ld ", n);
            break;
        default:
            error("ex_print: bad type 0x%lx", static_cast<unsigned long>(e->type));
            break;
        }
    }
    post("%s", "");
}

// ---------------------------------------------------------------- compiling

long ex_new(::expr *x, const char *text)
{
    if (!x || !text)
        return 1;
    Compiler c{x, text, {}};
    std::vector<ex_ex> tokens;
    if (!ex_lex(c, tokens))
        return 1;
    // From here on the tokens hold links to each other, so the vector must not grow or be copied.
    // A closer of 0 means that none is awaited.
    if (!ex_match(c, tokens.data(), 0))
        return 1;
    // One slot per token is enough: the parser writes at most one node for a token and none for
    // groups or commas, and the end token's slot holds the end marker. "(1+2)*3" has 8 tokens with
    // the end and needs 6 nodes.
    auto *nodes = static_cast<ex_ex *>(sysmem_newptrclear(long(tokens.size() * sizeof(ex_ex))));
    if (!nodes) {
        object_error(&x->ob, "out of memory");
        return 1;
    }
    // The end token is the limit of the parse, not part of it. With an empty text the stretch is
    // empty and ex_parse fails.
    ex_ex *end = tokens.data() + tokens.size() - 1;
    ex_ex *out = ex_parse(c, tokens.data(), end, nodes, nullptr);
    if (!out) {
        // Must run while the tokens still exist, since fail_at points into them.
        ex_print(c.fail_at ? c.fail_at : tokens.data());
        sysmem_freeptr(nodes);
        return 1;
    }
    out->type = EX_END;
    out->value.integer = 0;
    // The record owns the nodes from here. A former array is not freed, so the record should come
    // without one; on the failure paths this field is left as it was.
    x->expression = nodes;
    return 0;
}

} // namespace kiv::expr_lang
