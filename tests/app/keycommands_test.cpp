// Key commands of the patcher editor and the shortcut list, defined and read
// through the application object's messages as a start-up file would.
#include <gtest/gtest.h>

#include "app/keycommands.h"
#include "app/kivobj.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "support/atoms.h"

#include <string>
#include <vector>

namespace {

using namespace kivtest::atoms;

// Looks the object up afresh on each call through the symbol's thing, so the result is null while
// nothing is bound to "kiv". The first test asserts that it is not.
object *kiv()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

// Passes the atoms in place, with their count narrowed to a short. The longest list sent here is
// the 401 atoms of the shortcut test, well within that range.
void send(const char *selector, std::vector<atom> args)
{
    typedmess(kiv(), gensym(selector), short(args.size()), args.data());
}

atom ask(const char *selector, std::vector<atom> args)
{
    atom rv;
    // A marker no expected answer uses: if the handler leaves the result untouched, the type stays
    // A_LONG and the checks for a symbol fail instead of reading an uninitialised atom.
    atom_setlong(&rv, 99);
    object_method_typed(kiv(), gensym(selector), long(args.size()), args.data(), &rv);
    return rv;
}

// The answer carries the record's address, not a copy, so the pointer holds good until the same
// key is defined again. Null stands for an answer that is not A_OBJ, such as the empty symbol.
atom *lookup(const char *context, const char *key)
{
    atom rv = ask("lookupcommand", {S(context), S(key)});
    return rv.type == A_OBJ ? reinterpret_cast<atom *>(rv.value.obj) : nullptr;
}

// Each test keeps to a context of its own: the tables live for the process.
TEST(KeyCommands, ADefinitionIsFoundByKeyAndItsClassByName)
{
    ASSERT_NE(kiv(), nullptr);
    // The key comes first and the context second here, while lookup() takes the context first. The
    // record read back is the argument count, a zero, the action and then its arguments: 1, 0,
    // insertobj, t_kc_number.
    send("definecommand", {S("n"), S("t_kc_def"), S("insertobj"), S("t_kc_number")});
    atom *r = lookup("t_kc_def", "n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(atom_getlong(r), 1);
    EXPECT_EQ(atom_getlong(r + 1), 0);
    EXPECT_EQ(atom_getsym(r + 2), gensym("insertobj"));
    EXPECT_EQ(atom_getsym(r + 3), gensym("t_kc_number"));
    // This search goes from class name to key and takes no context, so the class name has to be
    // one that no other test defines.
    EXPECT_EQ(interface_lookupinsertobj(gensym("t_kc_number")), gensym("n"));
    EXPECT_EQ(interface_lookupinsertobj(gensym("t_kc_nosuchclass")), nullptr);

    // Unknown key, unknown context, too few atoms: the empty symbol.
    for (const auto &args : std::vector<std::vector<atom>>{
             {S("t_kc_def"), S("q")}, {S("t_kc_nocontext"), S("n")}, {S("t_kc_def")}, {}}) {
        atom rv = ask("lookupcommand", args);
        EXPECT_EQ(rv.type, A_SYM) << show(args);
        EXPECT_EQ(atom_getsym(&rv), gensym("")) << show(args);
    }
}

TEST(KeyCommands, FewerThanThreeAtomsDefineNothing)
{
    // Key and context without an action. The two shorter sends carry no context to ask for, so
    // this is the one that can be looked up afterwards.
    send("definecommand", {S("m"), S("t_kc_short")});
    send("definecommand", {S("m")});
    send("definecommand", {});
    EXPECT_EQ(lookup("t_kc_short", "m"), nullptr);
}

// The old record is freed as the new one is stored; its instructions go
// with it rather than staying keyed by a freed address (ASan watches).
TEST(KeyCommands, RedefiningAKeyReplacesItAndDropsItsInstructions)
{
    send("definecommand", {S("z"), S("t_kc_redef"), S("insertobj"), S("t_kc_first")});
    send("definecommandinstructions", {S("t_kc_redef"), S("z"), S("Insert the first")});
    atom rv = ask("lookupcommandinstructions", {S("t_kc_redef"), S("z")});
    EXPECT_EQ(atom_getsym(&rv), gensym("Insert the first"));

    // A different action with more arguments, so a record left from the first definition would
    // show: the count becomes 2 and the last argument, 3, sits at index 4.
    send("definecommand", {S("z"), S("t_kc_redef"), S("zoomkey"), L(2), L(3)});
    atom *r = lookup("t_kc_redef", "z");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(atom_getlong(r), 2);
    EXPECT_EQ(atom_getsym(r + 2), gensym("zoomkey"));
    EXPECT_EQ(atom_getlong(r + 4), 3);
    rv = ask("lookupcommandinstructions", {S("t_kc_redef"), S("z")});
    EXPECT_EQ(atom_getsym(&rv), gensym(""));

    // Many redefinitions with instructions attached: nothing freed is read.
    for (int i = 0; i < 20; i++) {
        // Each definition drops the instructions attached in the round before, so after rounds 0
        // to 19 the text of the last one is what remains.
        send("definecommand", {S("z"), S("t_kc_redef"), S("insertobj"), S("t_kc_again")});
        send("definecommandinstructions",
             {S("t_kc_redef"), S("z"), S(("round " + std::to_string(i)).c_str())});
    }
    rv = ask("lookupcommandinstructions", {S("t_kc_redef"), S("z")});
    EXPECT_EQ(atom_getsym(&rv), gensym("round 19"));
}

TEST(KeyCommands, InstructionsOfAnUndefinedKeyAreDropped)
{
    send("definecommandinstructions", {S("t_kc_none"), S("x"), S("never kept")});
    atom rv = ask("lookupcommandinstructions", {S("t_kc_none"), S("x")});
    EXPECT_EQ(rv.type, A_SYM);
    EXPECT_EQ(atom_getsym(&rv), gensym(""));
    // With the key left out the answer is the empty symbol too.
    rv = ask("lookupcommandinstructions", {S("t_kc_none")});
    EXPECT_EQ(atom_getsym(&rv), gensym(""));
}

TEST(KeyCommands, AvailabilityDependsOnActionAndNamespace)
{
    // The class needs no constructor or methods: it has to be found by name in the namespace, and
    // no instance is made.
    kivclass *c = class_new("t_kc_present", nullptr, nullptr, long(sizeof(object)), nullptr, 0);
    ASSERT_NE(c, nullptr);
    class_register(gensym("t_kc_ns"), c);

    send("definecommand", {S("a"), S("t_kc_avail"), S("insertobj"), S("t_kc_present")});
    send("definecommand", {S("b"), S("t_kc_avail"), S("insertobj"), S("t_kc_absent")});
    send("definecommand", {S("c"), S("t_kc_avail"), S("zoomkey")});
    send("definecommand", {S("d"), S("t_kc_avail"), S("keycommandmenu"), S("x")});
    send("definecommand", {S("e"), S("t_kc_avail"), S("somepatchermethod")});

    // In "t_kc_ns" an insertobj command follows whether its class is registered there (a yes, b
    // no), zoomkey and keycommandmenu are enabled, and the unknown action e is not. In "box" both
    // b and e are enabled.
    struct Case {
        const char *key;
        const char *ns;
        long enabled;
    } cases[] = {
        {"a", "t_kc_ns", 1}, {"b", "t_kc_ns", 0}, {"c", "t_kc_ns", 1}, {"d", "t_kc_ns", 1},
        {"e", "t_kc_ns", 0}, {"b", "box", 1},     {"e", "box", 1},
    };
    for (const Case &k : cases) {
        atom *r = lookup("t_kc_avail", k.key);
        ASSERT_NE(r, nullptr) << k.key;
        EXPECT_EQ(interface_keycommand_enabled(r, gensym(k.ns)), k.enabled)
            << k.key << " in " << k.ns;
    }
    EXPECT_EQ(interface_keycommand_enabled(nullptr, gensym("box")), 0);
}

TEST(Shortcuts, AnEntryKeepsTheFirstAtomAndTheRestAsText)
{
    // Entries may already exist, so positions are counted from here: the first one added gets
    // index before.
    const long before = shortcut_count();
    send("shortcut", {S("only")});
    EXPECT_EQ(shortcut_count(), before);
    // The leading 5 keeps its type as an atom, while the 3 among the remaining atoms is turned
    // into text and joined with single spaces.
    send("shortcut", {L(5), S("open"), S("the"), L(3), S("patcher")});
    ASSERT_EQ(shortcut_count(), before + 1);
    atom first;
    symbol *text = nullptr;
    ASSERT_EQ(shortcut_getentry(before, &first, &text), 0);
    EXPECT_EQ(first.type, A_LONG);
    EXPECT_EQ(atom_getlong(&first), 5);
    EXPECT_EQ(text, gensym("open the 3 patcher"));
    EXPECT_EQ(shortcut_getentry(before + 1, &first, &text), -1);

    // A very long text is cut to the entry's size.
    std::vector<atom> many(1, S("k"));
    // 400 words of four letters with 399 spaces make 1999 characters, well over the 1024 checked
    // below.
    for (int i = 0; i < 400; i++)
        many.push_back(S("word"));
    send("shortcut", many);
    ASSERT_EQ(shortcut_getentry(before + 1, &first, &text), 0);
    EXPECT_LT(std::string(text->name).size(), 1024u);
    // Searching backwards from position 0 can match only at the start, so this checks that the cut
    // keeps the head of the text.
    EXPECT_EQ(std::string(text->name).rfind("word word", 0), 0u);
}

} // namespace
