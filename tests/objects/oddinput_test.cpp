// Every box class the kernel knows, made with odd arguments and given each
// message and attribute it answers with odd atoms: nothing may crash, hang,
// or trip the sanitizers. What comes out is not checked here; the classes'
// own tests do that for good input.
#include "objects_fixture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <string>

#include "kernel/class.h"
#include "objects/clipboard.h"

using namespace kivtest::atoms;

namespace {

// Messages that open windows or dialogs, wait on the user, or touch files.
const std::set<std::string> kSkipped = {
    "open",  "wclose",    "dblclick",   "read",   "write",      "readagain",
    "writeagain", "import", "export",   "edit",   "savedialog", "opendialog",
    "help",  "vis",       "front",      "wait",
};

std::string long_name()
{
    return std::string(5000, 'q');
}

std::vector<atom> many_atoms()
{
    std::vector<atom> av;
    for (int i = 0; i < 300; i++) {
        switch (i % 3) {
        case 0: av.push_back(L(LLONG_MAX - i)); break;
        case 1: av.push_back(F(-1e300 * i)); break;
        default: av.push_back(S(i % 2 ? "@x" : "nan")); break;
        }
    }
    return av;
}

// Odd argument lists for a new box, and odd atom lists for its messages.
std::vector<std::vector<atom>> odd_lists()
{
    static const std::string name = long_name();
    return {
        {},
        {L(LLONG_MAX)},
        {L(LLONG_MIN)},
        {L(-1)},
        {L(0), L(0)},
        {L(INT_MAX), L(INT_MIN), L(-2)},
        {F(1e308)},
        {F(-0.0)},
        {F(NAN)},
        {F(INFINITY), F(-INFINITY)},
        {S("nan")},
        {S("")},
        {S(name.c_str())},
        {S("@"), S("@foo")},
        {S("$1"), S("#0")},
        many_atoms(),
    };
}

std::vector<std::string> box_classes()
{
    long n = 0;
    symbol **names = nullptr;
    std::vector<std::string> out;
    if (class_namespace_getclassnames(gensym("box"), &n, &names) == 0 && names) {
        for (long i = 0; i < n; i++) {
            std::string s = names[i]->name;
            // Stand-ins of other tests are not Kiv's classes.
            if (s.find("test") == std::string::npos)
                out.push_back(s);
        }
        sysmem_freeptr(names);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> selectors_of(kivclass *c)
{
    std::vector<std::string> out;
    for (long i = 1; i + 1 < c->messcount; i++) {
        const messlist &m = c->messages[i];
        if (!m.name || m.codes[0] == A_CANT || kSkipped.count(m.name->name))
            continue;
        out.push_back(m.name->name);
    }
    long n = 0;
    symbol **keys = nullptr;
    if (c->attributes && hashtab_getkeys(c->attributes, &n, &keys) == 0 && keys) {
        for (long i = 0; i < n; i++)
            out.push_back(keys[i]->name);
        sysmem_freeptr(keys);
    }
    return out;
}

class OddInput : public objtest::Objects {
protected:
    void SetUp() override
    {
        Objects::SetUp();
        // The classes the common fixture leaves to their own tests.
        clipboard_initclass();
        dictwrap_initclass();
    }
};

TEST_F(OddInput, EveryBoxClassSurvivesOddArgumentsAndMessages)
{
    const std::vector<std::string> classes = box_classes();
    ASSERT_GT(classes.size(), 20u);
    const auto lists = odd_lists();
    for (const std::string &name : classes) {
        kivclass *c = class_getifloaded(gensym("box"), gensym(name.c_str()));
        if (!c)
            continue;
        const std::vector<std::string> sels = selectors_of(c);
        for (const auto &args : lists) {
            SCOPED_TRACE(name + args_text(long(args.size()), args.data()));
            object *x = made(name.c_str(), args);
            if (!x)
                continue;
            long inlets = 0;
            while (inlets < 8 && (inlets == 0 || inlet_nth(x, inlets)))
                inlets++;
            for (const auto &av : lists) {
                for (const std::string &sel : sels) {
                    std::vector<atom> copy = av;
                    typedmess(x, gensym(sel.c_str()), short(copy.size()), copy.data());
                }
                for (long n = 0; n < inlets; n++) {
                    send_list(x, av, n);
                    send_bang(x, n);
                    send(x, "oddselector", av, n);
                }
            }
            take();
        }
    }
}

} // namespace
