// The expression language: what the compiler accepts and refuses (with the
// exact messages), what the evaluator computes for every kind of operand,
// tables and functions, and the expr and if boxes made by name.
#include "objects_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "objects/expr_internal.h"

using namespace kivtest::atoms;
using objtest::Case;
using objtest::FreeCase;
using objtest::Msg;

namespace el = kiv::expr_lang;

namespace {

// Seventeen significant digits identify a double exactly, so a value that passed through single
// precision shows it: 0.1 parsed as a float prints 0.10000000149011612. The sign of zero survives
// too, as "-0".
std::string num(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// A node array as text: operators by their characters ("neg" for the
// unary minus), variables zero-based as the compiler stores them.
std::string nodes(const expr *x)
{
    // The array is in prefix order and ends with an EX_END node. An expression without an array
    // gives an empty text.
    std::string out;
    for (const ex_ex *e = x->expression; e && e->type != EX_END; e++) {
        if (!out.empty())
            out += ' ';
        const auto n = static_cast<long long>(e->value.integer);
        switch (e->type) {
        case EX_INT:
            out += std::to_string(n);
            break;
        case EX_FLT:
            out += num(e->value.real);
            break;
        case EX_OP:
            // A word of its own keeps the unary minus apart from subtraction in the expected
            // strings: "3 * -2" reads "* 3 neg 2", while "($i1) - 1" reads "- $i0 1".
            out += el::op_number(*e) == el::OP_NEG ? "neg" : el::op_text(el::op_number(*e));
            break;
        case EX_FUNC:
            out += e->value.func->name;
            break;
        case EX_TBL:
            out += e->value.sym->name;
            break;
        case EX_SYM:
            // The quotes tell a symbol argument from a table access, which prints its name bare:
            // size("t") gives size "t", but t[1] gives t 1.
            out += std::string("\"") + e->value.sym->name + "\"";
            break;
        case EX_II:
            out += "$i" + std::to_string(n);
            break;
        case EX_FI:
            out += "$f" + std::to_string(n);
            break;
        case EX_SI:
            out += "$s" + std::to_string(n);
            break;
        default:
            // Kinds without a case, such as the $~ variables, show as "?" and their type number,
            // so a comparison fails with a readable text instead of losing the node.
            out += "?" + std::to_string(e->type);
            break;
        }
    }
    return out;
}

// The word for the type comes first so that equal numbers of different kinds stay distinct: "int
// 1" and "float 1" must not compare equal, because much of what the tests pin down is the kind of
// the result.
std::string atom_text(const atom &a)
{
    switch (a.type) {
    case A_LONG:
        return "int " + std::to_string(a.value.integer);
    case A_FLOAT:
        return "float " + num(a.value.real);
    case A_SYM:
        return std::string("symbol ") + a.value.sym->name;
    case A_NOTHING:
        return "empty";
    default:
        return "type " + std::to_string(a.type);
    }
}

// A table bound to its name for the scope of a test.
class BoundTable {
public:
    BoundTable(const char *name, std::vector<atom_long> values)
        : name_(gensym(name))
    {
        // The table is a real object because the evaluator finds it through the symbol's thing
        // pointer, just as it would find a table made by a box.
        t_ = reinterpret_cast<objtest::FakeTable *>(object_alloc(objtest::fake_tabledata()));
        const long n = long(values.size());
        // At least one element is allocated even for an empty table, so the handle can be
        // dereferenced while size says 0. The tests with expr_empty depend on this.
        t_->data = sysmem_newhandleclear(std::max(1L, n) * long(sizeof(atom_long)));
        if (n)
            std::memcpy(*t_->data, values.data(), values.size() * sizeof(atom_long));
        t_->size = n;
        // The name is bound last, once memory and size are both in place, so a lookup through the
        // symbol never meets a half-built table.
        name_->thing = t_;
    }
    ~BoundTable()
    {
        // The name is unbound before anything is freed, since symbols outlive the test and would
        // otherwise point at a dead table. The handle goes before the object because it is read
        // out of the object.
        name_->thing = nullptr;
        sysmem_freehandle(t_->data);
        freeobject(t_);
    }
    // The destructor frees the table and clears the binding, so a second copy would free the same
    // memory twice.
    BoundTable(const BoundTable &) = delete;
    BoundTable &operator=(const BoundTable &) = delete;
    // Reads the live memory, so a test sees what store() wrote. The index is not checked: it must
    // lie within the values given at construction.
    atom_long at(long i) const { return reinterpret_cast<atom_long *>(*t_->data)[i]; }

private:
    // The symbol is shared with every other user of the same name, so two BoundTables of one name
    // must not be alive together: the second would replace the first binding.
    symbol *name_;
    objtest::FakeTable *t_;
};

// What a text gives: "no object" when it does not compile, "failed" when
// its evaluation fails, else the result atom; and the errors posted.
struct Outcome {
    // Holds either one of the two fixed words or the text from atom_text, so one string comparison
    // covers compiling, evaluating, the kind and the value.
    std::string value;
    std::vector<std::string> errors;
};

class Expr : public objtest::Objects {
protected:
    // Compiles the text (one symbol, as a box would hand it over) and
    // evaluates it with the variables.
    Outcome outcome(const std::string &text, std::vector<atom> vars = {})
    {
        // Recording starts before the compiler runs, so errors from compiling and from evaluating
        // land in one list, in the order they were posted.
        kivtest::PostRecorder rec;
        Outcome o;
        atom arg;
        atom_setsym(&arg, gensym(text.c_str()));
        atom kinds[EX_VARIABLES];
        expr *x = expr_new(1, &arg, kinds);
        if (!x) {
            o.value = "no object";
        } else {
            atom result;
            // The count is the number of variables passed, and variables past it are not read from
            // the array. A return of 0 means failure, in which case result is not looked at.
            o.value = expr_eval(x, long(vars.size()), vars.data(), &result) ? atom_text(result)
                                                                           : "failed";
            freeobject(x);
        }
        // Only rows of kind 1 count as errors. The plain lines that follow a parse error, which
        // list the remaining tokens, are rows of kind 0 and are left out.
        for (const kivtest::PostedRow &r : rec.rows())
            if (r.kind == 1)
                o.errors.push_back(r.text);
        return o;
    }

    // The compiled nodes of a text, or "" when it does not compile.
    std::string compiled(const std::string &text)
    {
        atom arg;
        atom_setsym(&arg, gensym(text.c_str()));
        // The null pointer stands for the array of variable kinds, which is optional: the compiler
        // is told that nobody wants to know which variables the text uses.
        expr *x = expr_new(1, &arg, nullptr);
        std::string out = x ? nodes(x) : "";
        if (x)
            freeobject(x);
        return out;
    }
};

using Errors = std::vector<std::string>;

TEST_F(Expr, PrecedenceAssociationAndTheUnaryMinus)
{
    // The right column is prefix notation, which shows grouping without parentheses: "- - $i0 $i1
    // 1" is ($i0 - $i1) - 1, so subtraction groups from the left. Decimals are built digit by
    // digit in single precision: 0.25 is the float nearest 0.2 plus the float nearest 0.05, or
    // 0.20000000298023224 + 0.05000000074505806 = 0.2500000037252903.
    const std::pair<const char *, const char *> table[] = {
        {"$i1+$i2*3", "+ $i0 * $i1 3"},
        {"$i1-$i2-1", "- - $i0 $i1 1"},
        {"-$i1*2", "* neg $i0 2"},
        {"3 * -2", "* 3 neg 2"},
        {"min(1, -2)", "min 1 neg 2"},
        {"($i1) - 1", "- $i0 1"},
        {"t[1] - 1", "- t 1 1"},
        {"-(-3)", "neg neg 3"},
        {"1 || 2 && 3 | 4 ^ 5 & 6 == 7 < 8 << 9 + 10 * 11",
         "|| 1 && 2 | 3 ^ 4 & 5 == 6 < 7 << 8 + 9 * 10 11"},
        {"!$i1 + ~$i2", "+ ! $i0 ~ $i1"},
        {"0x1F", "31"},
        {"0X1f + 0xff", "+ 31 255"},
        {"0.1", "0.10000000149011612"},
        {"0.25", "0.2500000037252903"},
        {"1.", "1"},
        {"size(\"t\")", "size \"t\""},
        {"$I1 + $S2[0]", "+ $i0 $s1 0"},
    };
    for (const auto &[text, expect] : table)
        EXPECT_EQ(compiled(text), expect) << text;
}

TEST_F(Expr, CompileErrorsKeepTheirTexts)
{
    // Some rows sit next to a form that is accepted: "- -3" is refused while "-(-3)" compiles, and
    // size(("t")) fails because a symbol must be a direct argument of the function. Variable
    // numbers run from 1 to 9, so both $i0 and $i10 are out of range.
    const std::pair<const char *, Errors> table[] = {
        {"$i1 = 2", {" ="}},
        {"$i1 ; 2", {"expr: ';' not implemented\n"}},
        {"$i0 + 1", {"inlet out of range: $i0 + 1 "}},
        {"$i10", {"inlet out of range: $i10 "}},
        {"$i1.5", {"syntax error $i1.5 "}},
        {"$x1", {"syntax error $x1 "}},
        {"$i1 + $f1", {"inlets can only have one type: $f1 "}},
        {"pow(2)", {"function \"pow\" needs 2 arguments"}},
        {"sin()", {"missing argument"}},
        {"sine(1)", {"function sine not found"}},
        {"foo + 1", {"bad string \"foo\""}},
        {"(1 + 2", {"open parenthesis not matched"}},
        {"t[1", {"open bracket not matched"}},
        {"(1 + 2]", {"parenthesis or brackets not matched"}},
        {"1.5.2", {"expr: syntax error 1.5.2"}},
        {"1e5", {"expr: syntax error 1e5"}},
        {"0x1.5", {"expr: syntax error 0x1.5"}},
        {"- -3", {"missing operand"}},
        {"1 +", {"missing operand"}},
        {"1 2", {"missing operation"}},
        {"+ 1", {"not a uniary operator"}},
        {"1 ! 2", {"missing operation"}},
        {"1 ) 2", {"parenthesis or brackets not matched"}},
        {"()", {"empty \"()\""}},
        {"t[]", {"empty \"[]\""}},
        {"1, 2", {"illegal comma"}},
        {"min(, 2)", {"illegal comma"}},
        {"min((1, 2), 3)", {"illegal comma"}},
        {"\"t\" + 1", {"symbols allowed for functions only"}},
        {"size((\"t\"))", {"symbols allowed for functions only"}},
        {"\"\"", {"empty symbol: \"\" "}},
        {"size(\"1\")", {"bad symbol name: \"1\") "}},
        {"size(\"t)", {"missing '\"'"}},
        {"$s1 + 1", {"tables need left bracket"}},
        {"1 @ 2", {"syntax error @ 2 "}},
    };
    for (const auto &[text, errors] : table) {
        Outcome o = outcome(text);
        EXPECT_EQ(o.value, "no object") << text;
        // This has to stop the test, since front() on an empty vector is undefined.
        ASSERT_FALSE(o.errors.empty()) << text;
        // Only the first error is compared. A failed parse may post more after it, and those are
        // not pinned here.
        EXPECT_EQ(o.errors.front(), errors.front()) << text;
    }
}

TEST_F(Expr, AParseErrorListsTheTokensFromWhereItFailed)
{
    kivtest::PostRecorder rec;
    atom arg;
    atom_setsym(&arg, gensym("$i1 + * 2.5 \"x\""));
    EXPECT_EQ(expr_new(1, &arg, nullptr), nullptr);
    std::vector<std::string> posts;
    // Each row becomes "kind:text", so one comparison checks the order of the posts as well as
    // which are errors (1) and which are plain lines (0).
    for (const kivtest::PostedRow &r : rec.rows())
        posts.push_back(std::to_string(r.kind) + ":" + r.text);
    // The listing begins at "*", the token found where an operand was due, so "$i1 +" does not
    // appear in it. The last row repeats the whole text from its start.
    EXPECT_EQ(posts, (std::vector<std::string>{"1:missing operand", "0:*", "0:2.500000 ",
                                               "0:\"x\" ", "0:",
                                               "0:bad expression $i1 + * 2.5 \"x\" "}));
}

TEST_F(Expr, TextFromAtoms)
{
    kivtest::PostRecorder rec;
    char text[el::kTextMax];
    // A comma and a semicolon are told by their type alone, so their value fields are left unset.
    atom comma, semi, dollar, obj;
    comma.type = A_COMMA;
    semi.type = A_SEMI;
    dollar.type = A_DOLLAR;
    dollar.value.integer = 1;
    atom_setobj(&obj, nullptr);
    // Each atom that gives text is followed by one space. Floats keep six decimals, so 1e-7
    // becomes 0.000000, the dollar atom loses its number 1, and the object atom leaves no trace.
    std::vector<atom> av = {L(-3), F(0.1), S("min("), comma, semi, dollar, obj, F(1e-7)};
    el::argstostr(long(av.size()), av.data(), text, sizeof text);
    EXPECT_STREQ(text, "-3 0.100000 min( , ; $ 0.000000 ");
    EXPECT_TRUE(rec.texts().empty());

    // Past 255 characters: cut there, and the cut text is what compiles.
    std::string sum = "1";
    while (sum.size() < 300)
        sum += "+1";
    atom a;
    atom_setsym(&a, gensym(sum.c_str()));
    el::argstostr(1, &a, text, sizeof text);
    EXPECT_EQ(std::strlen(text), 255u);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"expr: args truncated"});

    rec.clear();
    text[0] = 'x';
    // With a size of 0 there is no room even for the terminator, so the buffer must stay
    // untouched. The 'x' written above proves it.
    el::argstostr(1, &a, text, 0);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"argstostr: bad size"});
}

TEST_F(Expr, TheCutTextIsWhatCompiles)
{
    std::string sum = "1";
    while (sum.size() < 300)
        sum += "+1";
    // The cut keeps 255 characters: the first "1" and 127 times "+1", since 1 + 127 * 2 = 255.
    // That is 128 ones, and because the cut falls between two terms the rest still compiles.
    EXPECT_EQ(outcome(sum).value, "int 128");
}

TEST_F(Expr, OperatorsForEachKindOfOperand)
{
    // One float operand makes / and the comparisons give a float, so 3 > 2.0 is "float 1". The
    // operators %, &, |, ^, ~, && and || cut their operands to integers first: 7 % 2.5 is 7 % 2 =
    // 1, 5 % 0.5 divides by 0, and 0.5 && 1 is 0. By contrast ! tests the float itself, so !0.5 is
    // 0. Dividing by zero gives back the left operand, while % gives 0.
    const std::tuple<const char *, const char *, Errors> table[] = {
        {"7/2", "int 3", {}},
        {"7/2.0", "float 3.5", {}},
        {"7 % 2.5", "int 1", {}},
        {"-7 % 3", "int -1", {}},
        {"1/0", "int 1", {"divide by zero detected"}},
        {"1/0.0", "float 1", {"divide by zero detected"}},
        {"1.5/0", "float 1.5", {}},
        {"5 % 0.5", "int 0", {"divide by zero detected"}},
        {"(-9223372036854775807 - 1) / -1", "int -9223372036854775808", {}},
        {"(-9223372036854775807 - 1) % -1", "int 0", {}},
        {"9223372036854775807 + 1", "int -9223372036854775808", {}},
        {"3 > 2", "int 1", {}},
        {"3 > 2.0", "float 1", {}},
        {"2 <= 1.5", "float 0", {}},
        {"3 != 3", "int 0", {}},
        {"sqrt(-1) != sqrt(-1)", "float 1", {}},
        {"sqrt(-1) == sqrt(-1)", "float 0", {}},
        {"0.5 && 1", "int 0", {}},
        {"0.5 || 0", "int 0", {}},
        {"!0.5", "int 0", {}},
        {"!0", "int 1", {}},
        {"!(-0.0)", "int 1", {}},
        {"~5.9", "int -6", {}},
        {"-(0.0)", "float -0", {}},
        {"-(-9223372036854775807 - 1)", "int -9223372036854775808", {}},
        {"1 << 65", "int 2", {}},
        {"-8 >> 1", "int -4", {}},
        {"1 << -1", "int -9223372036854775808", {}},
        {"6.9 & 3", "int 2", {}},
        {"6 ^ 3", "int 5", {}},
        {"6 | 1.5", "int 7", {}},
    };
    // Integer overflow wraps around: the largest integer plus 1 is the smallest, and the smallest
    // divided by -1 stays itself. Shift counts use their low six bits, so 1 << 65 is 1 << 1 = 2,
    // and 1 << -1 is 1 << 63, the smallest integer. In C++ the overflows and such shift counts are
    // undefined, so the evaluator cannot leave them to the plain operators.
    for (const auto &[text, value, errors] : table) {
        Outcome o = outcome(text);
        EXPECT_EQ(o.value, value) << text;
        // The whole list is compared, so a row with {} also proves that the evaluation posted no
        // error.
        EXPECT_EQ(o.errors, errors) << text;
    }
}

TEST_F(Expr, Functions)
{
    // min and max return the chosen operand with its own kind: max(2, 1.5) is "int 2", and the tie
    // in min(1, 1.0) goes to the second. pow stays an integer when both arguments are. fact wraps
    // like the operators: 21! no longer fits 64 bits and turns negative, and a huge argument gives
    // 0, as a product with 64 or more factors of two is 0 modulo 2^64.
    const std::tuple<const char *, const char *, Errors> table[] = {
        {"min(1, 1.0)", "float 1", {}},
        {"max(2, 1.5)", "int 2", {}},
        {"min(3, 2)", "int 2", {}},
        {"max(sqrt(-1), 4)", "int 4", {}},
        {"int(-2.9)", "int -2", {}},
        {"float(3)", "float 3", {}},
        {"pow(2, 10)", "int 1024", {}},
        {"pow(2, 0.5)", "float 1.4142135623730951", {}},
        {"sqrt(16)", "float 4", {}},
        {"exp(0)", "float 1", {}},
        {"log10(1000)", "float 3", {}},
        {"ln(1) + log(1)", "float 0", {}},
        {"sin(0) + cos(0) + tan(0) + asin(0) + acos(1) + atan(0)", "float 1", {}},
        {"atan2(0, 1)", "float 0", {}},
        {"sinh(0) + cosh(0) + tanh(0)", "float 1", {}},
        {"fact(0)", "int 0", {}},
        {"fact(5)", "int 120", {}},
        {"fact(-3)", "int 0", {}},
        {"fact(1000000000000000)", "int 0", {}},
        {"fact(21)", "int -4249290049419214848", {}},
        {"abs(-3)", "int 3", {}},
        {"abs(-2.5)", "float 2.5", {}},
        {"abs(-(0.0))", "float -0", {}},
        {"abs(-9223372036854775807 - 1)", "int -9223372036854775808", {}},
        {"abs(\"t\")", "int 0", {}},
        {"bitfill(3)", "int 127", {}},
        {"bitfill(-3.5)", "int 127", {}},
        {"bitfill(2)", "int 0", {}},
        {"checksum(1, 2, 3)", "int 0", {"checksum: no current object"}},
        {"size(1)", "int 0", {"size: need a table name"}},
        {"sum(1)", "int 0", {"sum: need a table name"}},
        {"avg(1)", "int 0", {"avg: need a table name"}},
        {"Sum(1, 0, 1)", "int 0", {"Sum: need a table name"}},
        {"Avg(1, 0, 1)", "int 0", {"Avg: need a table name"}},
        {"store(1, 0, 1)", "int 0", {"store: need a table name"}},
        {"store(\"t\", 0.5, 1)", "int 0", {"store: arguments have to be integer"}},
    };
    // A wrong kind of argument does not fail the evaluation: the function posts its complaint and
    // yields "int 0", so the rest of the expression would still be computed.
    for (const auto &[text, value, errors] : table) {
        Outcome o = outcome(text);
        EXPECT_EQ(o.value, value) << text;
        EXPECT_EQ(o.errors, errors) << text;
    }
}

TEST_F(Expr, RandomReducesItsBoundsTo16Bits)
{
    bool low = false, high = false;
    for (int i = 0; i < 2000; i++) {
        // The bound 100000 does not fit a signed 16-bit integer and becomes 100000 - 131072 =
        // -31072. The range therefore runs downwards from 0, and the results lie between -31072
        // and 0.
        Outcome o = outcome("random(0, 100000)");
        // The prefix is checked first because the next line skips those four characters and parses
        // the rest. For "failed" it would hand stol something that is not a number.
        ASSERT_EQ(o.value.rfind("int ", 0), 0u) << o.value;
        const long v = std::stol(o.value.substr(4));
        ASSERT_GE(v, -31072);
        ASSERT_LE(v, 0);
        // Each of the two end zones covers roughly a sixth or more of the range, so with even
        // draws 2000 tries practically cannot miss either.
        low = low || v < -25000;
        high = high || v > -5000;
    }
    EXPECT_TRUE(low && high) << "the whole range is drawn";
    // With bounds in the usual order the upper one is excluded: random(3, 5) gives 3 or 4.
    for (int i = 0; i < 200; i++) {
        const long v = std::stol(outcome("random(3, 5)").value.substr(4));
        ASSERT_TRUE(v == 3 || v == 4) << v;
    }
}

TEST_F(Expr, TableAccessAndTheTableFunctions)
{
    // Three elements with different values make each index visible in the result. Index 4 wraps to
    // 4 - 3 = 1 and reads 10.
    BoundTable t("expr_t", {0, 10, 20});
    BoundTable e("expr_empty", {});
    // Index -1 yields the table's name as a symbol, which can be handed on to a function, as in
    // size(expr_t[-1]). A missing table fails the evaluation in brackets but counts as 0 in the
    // functions. The upper bound of Sum and Avg is excluded, and -1 means the end: Sum from 1 to
    // -1 is 10 + 20 = 30. Avg divides by the span asked for, not by the elements found: from 0 to
    // 6 it is 30 / 6 = 5.
    const std::tuple<const char *, const char *, Errors> table[] = {
        {"expr_t[1]", "int 10", {}},
        {"expr_t[4]", "int 10", {}},
        {"expr_t[1.5]", "int 5", {}},
        {"expr_t[0.5]", "int -5", {}},
        {"expr_t[2.5]", "int 20", {}},
        {"expr_t[-1]", "symbol expr_t", {}},
        {"size(expr_t[-1])", "int 3", {}},
        {"expr_t[-2]", "int 0", {}},
        {"expr_t[-0.5]", "int 0", {}},
        {"expr_t[sqrt(-1)]", "int 0", {}},
        {"expr_t[1e300]", "no object", {"expr: syntax error 1e300"}},
        {"expr_t[\"x\"]", "no object", {"symbols allowed for functions only"}},
        {"expr_t[expr_t[-1]]", "failed", {"bad argument for table \"expr_t\""}},
        {"expr_empty[3]", "int 0", {}},
        {"expr_none[0]", "failed", {"no such table \"expr_none\""}},
        {"sum(\"expr_none\") + size(\"expr_none\") + avg(\"expr_none\")", "int 0", {}},
        {"sum(\"expr_t\")", "int 30", {}},
        {"avg(\"expr_t\")", "int 10", {}},
        {"avg(\"expr_empty\")", "int 0", {}},
        {"Sum(\"expr_t\", 1, -1)", "int 30", {}},
        {"Sum(\"expr_t\", -5, 2)", "int 10", {}},
        {"Sum(\"expr_t\", 2, 1)", "int 0", {}},
        {"Sum(\"expr_t\", 0, 1000000)", "int 30", {}},
        {"Sum(\"expr_t\", 1.5, 2)", "int 0", {"Sum: boundries have to be int values"}},
        {"Avg(\"expr_t\", 0, 6)", "int 5", {}},
        {"Avg(\"expr_t\", 2, 2)", "int 0", {}},
        {"Avg(\"expr_t\", -9223372036854775807 - 1, 9223372036854775807)", "int 0", {}},
        {"Avg(\"expr_t\", 0, 2.0)", "int 0", {"Avg: boundries have to be int values"}},
        {"store(\"expr_empty\", 0, 7)", "int 7", {}},
        {"store(\"expr_none\", 0, 8)", "int 8", {}},
    };
    for (const auto &[text, value, errors] : table) {
        Outcome o = outcome(text);
        EXPECT_EQ(o.value, value) << text;
        EXPECT_EQ(o.errors, errors) << text;
    }
    // "||" evaluates both sides, so the store takes place.
    EXPECT_EQ(outcome("0 || store(expr_t[-1], 0, 5)").value, "int 1");
    // The read goes to the table's memory, because the result 1 alone would not tell whether the 5
    // was written.
    EXPECT_EQ(t.at(0), 5);
    // store returns the value it was given, so the sum is 6 + 7 = 13. Indexes outside the table
    // still land inside it: -4 writes element 0 and 5 writes element 2.
    EXPECT_EQ(outcome("store(\"expr_t\", -4, 6) + store(\"expr_t\", 5, 7)").value, "int 13");
    EXPECT_EQ(t.at(0), 6);
    EXPECT_EQ(t.at(2), 7);
    // A symbol variable names the table.
    EXPECT_EQ(outcome("$s1[1]", {S("expr_t")}).value, "int 10");
    // The integer does not fit the symbol variable $s1, which so remains without a name, and the
    // table access fails. The message counts variables from 0.
    Outcome none = outcome("$s1[1] + $i2", {L(1)});
    EXPECT_EQ(none.value, "failed");
    EXPECT_EQ(none.errors, Errors{"no string for inlet 0"});
}

// A table that says it is larger than its memory is read only as far as
// its memory goes.
TEST_F(Expr, ATableIsNeverReadPastItsMemory)
{
    BoundTable t("expr_short", {1, 2});
    auto *fake = static_cast<objtest::FakeTable *>(gensym("expr_short")->thing);
    // Only the size field is changed: the handle still holds two elements. Every result below must
    // come from the memory's real length, such as a size of 2 and a sum of 1 + 2 = 3.
    fake->size = 1000;
    EXPECT_EQ(outcome("expr_short[999]").value, "int 2");
    EXPECT_EQ(outcome("sum(\"expr_short\")").value, "int 3");
    EXPECT_EQ(outcome("size(\"expr_short\")").value, "int 2");
    EXPECT_EQ(outcome("store(\"expr_short\", 999, 4)").value, "int 4");
    EXPECT_EQ(t.at(1), 4);
}

TEST_F(Expr, ChecksumAsksTheFormatter)
{
    // The object header has to be the first member, since the instance is allocated and passed
    // around as an object.
    struct Formatter {
        object ob;
    };
    // The static makes the class once per process, so repeating the test does not register it
    // again.
    static kivclass *c = [] {
        kivclass *k = class_new("objects_test_sxformat", nullptr, nullptr, sizeof(Formatter),
                                nullptr, 0);
        // The unary plus turns the lambda into a plain function pointer, which a method table
        // needs. The integers arrive in pointer-sized arguments, and the answer goes out through a
        // pointer to one byte.
        class_addmethod(k, kivtest::M(+[](Formatter *, void *a, void *b, void *c, unsigned char *out) {
                            *out = static_cast<unsigned char>(reinterpret_cast<intptr_t>(a) * 100
                                                              + reinterpret_cast<intptr_t>(b) * 10
                                                              + reinterpret_cast<intptr_t>(c));
                        }),
                        "checksum", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    object *f = keep(object_alloc(c));
    // checksum finds the formatter through this symbol. The 2.9 is cut to 2 on the way, so the
    // result is 100 + 20 + 3 = 123.
    gensym("__sxformat__")->thing = f;
    EXPECT_EQ(outcome("checksum(1, 2.9, 3)").value, "int 123");
    EXPECT_EQ(outcome("checksum(9, 9, 9)").value, "int 231"); // 999 as a byte
    // The binding is cleared because the symbol outlives the test: the Functions test expects
    // "checksum: no current object", whatever the order in which the tests run.
    gensym("__sxformat__")->thing = nullptr;
}

TEST_F(Expr, VariablesThroughExprEval)
{
    // The array is filled with 77 beforehand so that the test can tell which fields the compiler
    // writes.
    atom kinds[EX_VARIABLES];
    for (atom &k : kinds)
        atom_setlong(&k, 77);
    std::vector<atom> args = {S("$i1 + $f2 + $i4 * 0 + size(\"$s3\") + $~5 * 0")};
    // $~5 compiles; its evaluation fails.
    expr *x = expr_new(1, args.data(), kinds);
    ASSERT_NE(x, nullptr);
    // The types are the compiler's codes: 1 for $i, 2 for $f, 3 for $s, 4 for $~ and 0 for a
    // variable that is not used. They are indexed from 0, so $i4 is kinds[3].
    EXPECT_EQ(kinds[0].type, 1);
    EXPECT_EQ(kinds[1].type, 2);
    EXPECT_EQ(kinds[2].type, 3);
    EXPECT_EQ(kinds[3].type, 1);
    EXPECT_EQ(kinds[4].type, 4);
    EXPECT_EQ(kinds[5].type, 0);
    EXPECT_EQ(kinds[0].value.integer, 77) << "only the type is written";
    kivtest::PostRecorder rec;
    atom result;
    std::vector<atom> vars = {L(1), F(0.5), S("x"), L(2), L(0)};
    EXPECT_EQ(expr_eval(x, long(vars.size()), vars.data(), &result), 0);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"ex_eval: unexpected type 20"});
    freeobject(x);

    args = {S("$i1 + $f2")};
    x = expr_new(1, args.data(), kinds);
    ASSERT_NE(x, nullptr);
    vars = {L(1), F(0.5)};
    ASSERT_EQ(expr_eval(x, 2, vars.data(), &result), 1);
    EXPECT_EQ(atom_text(result), "float 1.5");
    // An atom of another kind leaves the variable as it was.
    vars = {F(7.5), L(3)};
    // The expression object keeps its variables between evaluations. The float for $i1 and the
    // integer for $f2 are both ignored, so 1 and 0.5 from the call before are added again.
    ASSERT_EQ(expr_eval(x, 2, vars.data(), &result), 1);
    EXPECT_EQ(atom_text(result), "float 1.5");
    // Past the count a variable becomes the integer 0 and ignores floats
    // from then on.
    ASSERT_EQ(expr_eval(x, 1, vars.data(), &result), 1);
    EXPECT_EQ(atom_text(result), "float 1");
    vars = {L(1), F(2.5)};
    // $f2 was turned into an integer by the shorter call above, so 2.5 no longer fits it. It stays
    // 0, and the result is 1 rather than 3.5.
    ASSERT_EQ(expr_eval(x, 2, vars.data(), &result), 1);
    EXPECT_EQ(atom_text(result), "float 1");
    freeobject(x);

    rec.clear();
    object *other = keep(objtest::recorder("x"));
    // The class has to be checked before any field is used, since this object is not an expression
    // at all. A null pointer gets the same message and the same return of 0.
    EXPECT_EQ(expr_eval(reinterpret_cast<expr *>(other), 0, nullptr, &result), 0);
    EXPECT_EQ(expr_eval(nullptr, 0, nullptr, &result), 0);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"invalid object for expr_eval",
                                                     "invalid object for expr_eval"}));
    // The object from expr_new and the box made by name share one class.
    EXPECT_EQ(expr_getclass(), object_class(make("expr", {L(1)})));
}

// Deep nesting and long text cannot exhaust the stack: text from boxes is
// cut at 255 characters, and a longer text handed to the compiler meets
// its nesting bound.
TEST_F(Expr, HostileTextGivesAnError)
{
    std::string deep(200, '(');
    deep += "1" + std::string(200, ')');
    // The text of 401 characters is cut to 200 opening parentheses, the 1 and 54 closing ones, so
    // it fails as unbalanced, whatever the nesting bound is.
    EXPECT_EQ(outcome(deep).value, "no object");
    // The object is allocated directly because expr_new would cut the text at 255 characters.
    // Calling ex_new on it is the way to reach the nesting bound.
    auto *x = reinterpret_cast<expr *>(object_alloc(expr_getclass()));
    keep(x);
    kivtest::PostRecorder rec;
    std::string deeper(5000, '(');
    deeper += "1" + std::string(5000, ')');
    EXPECT_EQ(el::ex_new(x, deeper.c_str()), 1);
    EXPECT_EQ(rec.rows().at(0).text, "expression too deeply nested");
    // A chain of minus signs nests without any parenthesis: each operator takes everything before
    // it as its left operand, so 5000 of them make a tree 5000 levels deep.
    std::string chain = "1";
    for (int i = 0; i < 5000; i++)
        chain += "-1";
    EXPECT_EQ(el::ex_new(x, chain.c_str()), 1);
    std::string fine = "1";
    // The bound must leave ordinary chains alone: 200 subtractions still compile and give 1 - 200
    // = -199.
    for (int i = 0; i < 200; i++)
        fine += "-1";
    ASSERT_EQ(el::ex_new(x, fine.c_str()), 0);
    ex_ex r;
    // ex_eval reports success by a pointer that is not null, and the result itself is left in r.
    ASSERT_NE(el::ex_eval(x, x->expression, &r), nullptr);
    EXPECT_EQ(r.value.integer, -199);
}

// ---------------------------------------------------------------- the boxes

TEST_F(Expr, ExprBoxes)
{
    // These build one message for an inlet, by default the left one. A value sent to another inlet
    // is only stored; the left inlet also evaluates and outputs.
    auto I = [](atom_long v, long inlet = 0) { return Msg{"int", {L(v)}, inlet}; };
    auto Fm = [](double v, long inlet = 0) { return Msg{"float", {F(v)}, inlet}; };
    // Each row gives the box, its arguments, the messages sent and the complete output. Values
    // take the variable's kind: 2.7 into $i1 is 2, so $i1*2 is 4. In the last row 0.1 becomes the
    // text 0.100000, is read back in single precision and multiplied by 10, giving
    // 1.0000000149011612.
    run({
        {"expr", {S("$f1*2")}, {I(3)}, {"o0 float 6"}},
        {"expr", {S("$i1*2")}, {Fm(2.7)}, {"o0 int 4"}},
        // The middle inlet sets a variable that is not used.
        {"expr", {S("$i1"), S("+"), S("$i3")}, {I(5, 1), I(4, 2), I(1)}, {"o0 int 5"}},
        // A list is spread over the inlets and outputs once.
        {"expr", {S("$i1 + $f2 * 10")}, {{"list", {L(3), F(0.5)}}}, {"o0 float 8"}},
        {"expr", {S("$i1"), S("+"), S("$i2")}, {{"list", {L(3), L(4)}}, {"bang", {}}},
         {"o0 int 7", "o0 int 7"}},
        // Set and the symbol inlet.
        {"expr", {S("$i1 + 1")}, {{"set", {F(4.5)}}, {"bang", {}}}, {"o0 int 5"}},
        {"expr", {S("size(\"$s2\") + $i1")}, {I(2)}, {"o0 int 2"}},
        // Float box arguments pass through "%f".
        {"expr", {F(0.1), S("*"), L(10)}, {{"bang", {}}}, {"o0 float 1.0000000149011612"}},
    });
    object *x = made("expr", {S("$i1"), S("+"), S("$i3")});
    // The highest variable number decides the count: $i1 and $i3 need three inlets although $i2 is
    // not used.
    EXPECT_EQ(inlet_count(x), 3);
    object *f = made("expr", {S("$i1 + $f2 + size(\"$s3\")")});
    ASSERT_EQ(inlet_count(f), 3);
    // The variable's letter sets which message the inlet takes. Inlets are indexed from 0 here, so
    // $f2 belongs to index 1.
    EXPECT_EQ(static_cast<inlet *>(inlet_nth(f, 1))->selector, gensym("float"));
    EXPECT_EQ(static_cast<inlet *>(inlet_nth(f, 2))->selector, gensym("symbol"));
    // A $~ variable makes no inlet, not even when it has the highest number.
    EXPECT_EQ(inlet_count(made("expr", {S("$i1 + $~3")})), 1);
    EXPECT_EQ(assist(f, 1, 0), " Evaluate Expression, int $i1, float $f1, table $s1");
    EXPECT_EQ(assist(f, 1, 2), "int $i3, float $f3, table $s3");
    EXPECT_EQ(assist(f, 2, 0), " Expression Result");
}

TEST_F(Expr, ExprBoxMessages)
{
    kivtest::PostRecorder rec;
    object *x = made("expr", {S("$i1 / $i2 + $f3 * 0 + size(\"$s4\")")});
    ASSERT_NE(x, nullptr);
    // The divisor goes in first because the left inlet triggers the output. Then 7 / 0 keeps the
    // 7, and adding $f3 * 0 turns it into a float.
    send_int(x, 0, 1);
    send_int(x, 7);
    EXPECT_EQ(take(), objtest::Log{"o0 float 7"});
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"divide by zero detected"});
    rec.clear();
    // Values of the wrong kind are refused with the variable's number.
    send(x, "in3", {L(1)});
    send(x, "ft3", {F(1)});
    send(x, "in9", {L(1)});
    send(x, "ft9", {F(1)});
    send(x, "sm9", {S("a")});
    send(x, "sm1", {L(1)});
    send(x, "sm3", {L(1)});
    send(x, "symbol", {S("a")});
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                               "expr_integer: bad type for inlet 4",
                               "expr_flt: bad type for inlet 4",
                               "expr_integer: inlet out of range 10",
                               "expr_flt: inlet out of range 10",
                               "list: inlet out of range 10",
                               "list: bad type for inlet 2",
                               "list: inlet 4 expects a symbol",
                               "set: bad type for inlet 1",
                               "divide by zero detected",
                           }));
    EXPECT_EQ(take(), objtest::Log{"o0 float 7"}) << "a symbol leaves $i1 as it was";

    rec.clear();
    // The box is made before its table exists, which works because the name is looked up at each
    // evaluation. The result is a symbol, a kind the box does not send, so an error is posted and
    // the outlet stays silent.
    object *s = made("expr", {S("expr_x[-1]")});
    BoundTable t("expr_x", {1});
    send_bang(s);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"bang: unrecognized result 7"});
}

TEST_F(Expr, CreationErrors)
{
    kivtest::PostRecorder rec;
    EXPECT_EQ(make("expr"), nullptr);
    EXPECT_EQ(make("if", {S("$i1"), S("bang")}), nullptr);
    EXPECT_EQ(make("if", {S("$i1"), S("+"), S("then"), S("bang")}), nullptr);
    EXPECT_EQ(make("expr", {S("$i1"), S("+")}), nullptr);
    const std::vector<std::string> texts = rec.texts();
    // The indexes below need these entries. The fourth error is not compared by position, because
    // a parse error is followed by lines listing its tokens.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "missing an expression");
    EXPECT_EQ(texts[1], "if: missing then");
    EXPECT_EQ(texts[2], "missing operand");
}

TEST_F(Expr, IfBoxes)
{
    auto I = [](atom_long v, long inlet = 0) { return Msg{"int", {L(v)}, inlet}; };
    auto Fm = [](double v, long inlet = 0) { return Msg{"float", {F(v)}, inlet}; };
    // A false condition without an else part sends nothing, so the 2 in the first row leaves no
    // trace. NaN counts as true. Variables in the message parts are filled in when it is sent: 1
    // and 9 satisfy $i1 + $i2 > 5, and the 9 goes out.
    run({
        {"if", {S("$i1"), S(">"), L(3), S("then"), S("out2"), S("bang")}, {I(5), I(2)},
         {"o1 bang"}},
        {"if", {S("$i1"), S("then"), S("$f2"), S("else"), L(0)}, {Fm(2.5, 1), I(1), I(0)},
         {"o0 float 2.5", "o0 int 0"}},
        {"if", {S("$f1"), S("then"), S("yes"), S("else"), S("no")}, {Fm(-0.0), Fm(0.0)},
         {"o0 msg[yes]", "o0 msg[no]"}},
        {"if", {S("$f1"), S("then"), S("nan")},
         {Fm(std::numeric_limits<double>::quiet_NaN())}, {"o0 msg[nan]"}},
        {"if", {S("$i1"), S("then"), S("$i1"), S("$f2")}, {{"list", {L(4), F(1.5)}}},
         {"o0 list 4 1.5"}},
        // A list reaches the variables through the inlets, once.
        {"if", {S("$i1 + $i2 > 5"), S("then"), S("$i2")}, {{"list", {L(1), L(9)}}},
         {"o0 int 9"}},
        // Empty parts: no outlet and nothing sent.
        {"if", {S("$i1"), S("then"), S("else"), S("out2"), S("no")}, {I(1), I(0)},
         {"o1 msg[no]"}},
    });

    object *x = made("if", {S("$i1"), S(">"), L(3), S("then"), S("out2"), S("bang")});
    EXPECT_NE(x->outlets, nullptr);
    // The second outlet exists because the message begins with out2, even though nothing uses the
    // first.
    EXPECT_NE(x->outlets->next, nullptr) << "two outlets";
    object *f = made("if", {S("$i1"), S("then"), S("$f2"), S("else"), L(0)});
    // Variables in the then and else parts count as well: the condition uses only $i1, but $f2
    // makes the second inlet.
    ASSERT_EQ(inlet_count(f), 2);
    EXPECT_EQ(static_cast<inlet *>(inlet_nth(f, 1))->selector, gensym("float"));
    // An empty then part sends nothing, so the box gets no outlet at all.
    object *none = made("if", {S("$i1"), S("then")});
    EXPECT_EQ(none->outlets, nullptr);
    EXPECT_EQ(assist(f, 1, 1), "int = $i2, float = $f2");
    EXPECT_EQ(assist(f, 2, 0), " Message Following \"then\" or \"else\"");
    EXPECT_EQ(assist(f, 2, 1), " Message if \"out2\" Follows then or else");
}

TEST_F(Expr, IfSendsToANamedReceiver)
{
    // The receiver's outlet is the one being logged: the if box has none, so "o0 int 7" can only
    // have come through the name. The later 0 makes the condition false and adds nothing.
    object *r = made("receive", {S("expr_foo")});
    ASSERT_NE(r, nullptr);
    object *x = make("if", {S("$i1"), S("then"), S("send"), S("expr_foo"), S("$i1")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->outlets, nullptr) << "no outlet";
    send_int(x, 7);
    send_int(x, 0);
    EXPECT_EQ(take(), objtest::Log{"o0 int 7"});
}

TEST_F(Expr, IfStoresByTheVariablesKinds)
{
    kivtest::PostRecorder rec;
    object *x = made("if", {S("$i1"), S("then"), S("$i1"), S("$s2"), S("$f3")});
    ASSERT_NE(x, nullptr);
    send(x, "set", {L(1), S("a"), F(0.5)});
    // The values are fitted one by one: 2.7 becomes 2 for $i1, the integer 1 is refused for the
    // symbol $s2, which keeps "a", and 4 is taken by $f3. One conflict does not stop the rest. The
    // error gives the index 1, the variable's kind 3 and the incoming kind 1.
    send(x, "set", {F(2.7), L(1), L(4)});
    send_bang(x);
    EXPECT_EQ(take(), objtest::Log{"o0 list 2 a 4"});
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"type conflict, 1, if 3, in 1"});
    // Unlike "set", this message stores the values and then triggers the output.
    send(x, "symbol", {L(1), S("b"), F(0.5)});
    EXPECT_EQ(take(), objtest::Log{"o0 list 1 b 0.5"});
    send(x, "in9", {L(1)});
    send(x, "ft9", {F(1)});
    send(x, "sm1", {S("c")});
    send(x, "ft2", {F(2.5)});
    // An integer for the symbol variable $s2 changes nothing, so the "c" stored by "sm1" is still
    // there when the float triggers the output. The 5.9 is cut to 5 for $i1.
    send(x, "in1", {L(3)});
    send_float(x, 5.9);
    EXPECT_EQ(take(), objtest::Log{"o0 list 5 c 2.5"});
}

TEST_F(Expr, BoxesFreedByTheirOwnOutput)
{
    atom comma;
    comma.type = A_COMMA;
    comma.value.integer = 0;
    // The number after the arguments is the outlet whose output frees the box, so the third row,
    // which sends through out2, uses 1. After sending, the box must not touch its own memory
    // again, neither for the next part of the message nor for clean-up.
    run_freed({
        {"if", {S("$i1"), S("then"), S("bang")}, 0, {{"int", {L(1)}}}, {"freed"}},
        // What follows the comma was for the freed box's outlet.
        {"if", {S("$i1"), S("then"), L(1), comma, L(2)}, 0, {{"int", {L(1)}}}, {"freed"}},
        {"if", {S("$i1"), S("then"), S("a"), S("else"), S("out2"), S("b")}, 1, {{"int", {L(0)}}},
         {"freed"}},
        {"expr", {S("$i1 + 1")}, 0, {{"int", {L(1)}}}, {"freed"}},
    });
}

TEST(ExprThreadTest, TwoThreadsCompileAtOnce)
{
    // This test runs without the fixture, so it sets up the classes itself. That has to happen
    // before the threads start, or both could run into the set-up at once.
    objtest::init_classes();
    // Each thread has its own expression, atoms and flag, so any interference would come through
    // state inside the compiler or the symbol table. A wrong result ends the loop and leaves the
    // flag false, and the expression is freed either way.
    auto work = [](const char *text, atom_long want, bool *ok) {
        *ok = true;
        for (int i = 0; i < 300 && *ok; i++) {
            atom arg;
            atom_setsym(&arg, gensym(text));
            expr *x = expr_new(1, &arg, nullptr);
            atom result;
            atom var;
            atom_setlong(&var, i);
            *ok = x && expr_eval(x, 1, &var, &result) == 1 && result.type == A_LONG
                  && result.value.integer == want + i;
            if (x)
                freeobject(x);
        }
    };
    bool ok1 = false, ok2 = false;
    // With $i1 = i the first text is ((i + 1) * 2 - 2) / 2 + 2 - 2 + 0 = i, so want is 0. The
    // second is i + 8 - 6 - 1 = i + 1, so want is 1. The different offsets reveal results mixed up
    // between the threads.
    std::thread a(work, "((($i1 + 1) * 2 - 2) / 2 + max(1, 2) - 2) + (0x10 - 16)", 0, &ok1);
    std::thread b(work, "$i1 + pow(2, 3) - fact(3) - (((1)))", 1, &ok2);
    // Both threads are joined before the flags are read, since the flags are plain bools without
    // any other synchronisation.
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

} // namespace
