// The file object: typed writes and reads through object_method_typed,
// byte order, lines, counts past the end, many types and unusual names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/obfile.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

// Fixture that makes file objects and drives them by message name, as a caller outside the class
// would. It owns each object that make() returns, so a test may close one but must not free it.
class ObFile : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        obfile_init();
    }
    void TearDown() override
    {
        // The objects go before the base fixture is torn down, while the folder their files lie in
        // is still in use.
        for (t_obfile *f : files_)
            object_free(f);
        TreeTest::TearDown();
    }

    // An obfile for the absolute name with the access and types.
    t_obfile *make(const std::string &name, const char *access,
                   const std::vector<std::string> &types = {})
    {
        // The arguments are the name, the access and then the types, so 200 types make 202 atoms.
        std::vector<atom> av(2 + types.size());
        atom_setsym(&av[0], gensym(name.c_str()));
        atom_setsym(&av[1], gensym(access));
        for (size_t i = 0; i < types.size(); ++i)
            atom_setsym(&av[2 + i], gensym(types[i].c_str()));
        auto *x = reinterpret_cast<t_obfile *>(
            object_new_typed(gensym("nobox"), gensym("obfile"), long(av.size()), av.data()));
        // A failed creation is handed back as null but not remembered, so TearDown never frees a
        // null pointer.
        if (x)
            files_.push_back(x);
        return x;
    }

    // The answer starts as A_NOTHING, which lets a test tell "no answer" from an answer of 0. The
    // return code of object_method_typed is dropped here; a test that needs it calls that function
    // itself.
    static atom call(t_obfile *x, const char *msg, std::vector<atom> args = {})
    {
        atom rv{};
        rv.type = A_NOTHING;
        object_method_typed(x, gensym(msg), long(args.size()), args.data(), &rv);
        return rv;
    }
    static atom_long num(atom a) { return atom_getlong(&a); }
    // An answer that is not a symbol becomes "?", so a wrong type shows up as a failed comparison
    // and not as a bad pointer.
    static std::string text(atom a) { return atom_gettype(&a) == A_SYM ? atom_getsym(&a)->name : "?"; }
    static std::vector<atom> L(std::initializer_list<atom_long> values)
    {
        std::vector<atom> out;
        for (atom_long v : values) {
            atom a;
            atom_setlong(&a, v);
            out.push_back(a);
        }
        return out;
    }
    // The atoms of an answered array (freed), empty for no array.
    static std::vector<atom> array(atom rv)
    {
        // The atoms are copied out before the array is freed, so the result stays usable, but the
        // same answer must not be passed in twice. An empty result can mean an empty array or no
        // array.
        std::vector<atom> out;
        if (atom_gettype(&rv) != A_OBJ)
            return out;
        auto *a = static_cast<_atomarray *>(atom_getobj(&rv));
        long n = 0;
        atom *atoms = nullptr;
        atomarray_getatoms(a, &n, &atoms);
        out.assign(atoms, atoms + n);
        object_free(a);
        return out;
    }
    static void rewind(t_obfile *x) { object_attr_setlong(&x->ob, gensym("position"), 0); }

    std::vector<t_obfile *> files_;
};

TEST_F(ObFile, ValuesRoundTripAndLandAsTheByteOrderSays)
{
    struct Case {
        const char *byteorder;
        const char *write;
        atom_long value;
        const char *read;
        std::string bytes;   // the file afterwards
        atom_long back;      // what reading gives
    };
    // 70000 does not fit 16 bits: 70000 - 65536 leaves 4464, or 0x1170, which lies in the file as
    // 70 11. That "native" row therefore expects a little-endian machine. The -2 row shows that
    // 16-bit values come back with their sign. Lengths are given because the strings contain zero
    // bytes.
    const Case cases[] = {
        {"native", "writeint16", 70000, "readint16", std::string("\x70\x11", 2), 4464},
        {"big", "writeint32", 1, "readint32", std::string("\0\0\0\1", 4), 1},
        {"little", "writeint32", 1, "readint32", std::string("\1\0\0\0", 4), 1},
        {"big", "writeint16", -2, "readint16", std::string("\xff\xfe", 2), -2},
    };
    for (const Case &c : cases) {
        const std::string name = at(std::string("v_") + c.byteorder + c.write + ".bin");
        t_obfile *x = make(name, "readwrite");
        ASSERT_EQ(x->isopen, 1) << name;
        object_attr_setsym(&x->ob, gensym("byteorder"), gensym(c.byteorder));
        EXPECT_EQ(num(call(x, c.write, L({c.value}))), 1);
        // The file is read while the object still has it open, so a write must have reached the
        // file by the time the method returns.
        EXPECT_EQ(kivtest::read_file(name), c.bytes) << c.write << " " << c.byteorder;
        rewind(x);
        const std::vector<atom> got = array(call(x, c.read, L({1})));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(atom_getlong(&got[0]), c.back);
    }
}

TEST_F(ObFile, AttributesKeepOnlyTheirKnownValues)
{
    t_obfile *x = make(at("attrs.txt"), "write");
    struct Case {
        const char *attr, *given, *kept;
    };
    // All rows use one object, and each known value comes just before an unknown one. An unknown
    // value thus has to replace the setting: "middle" turns "big" into "native" and does not leave
    // "big" in place.
    const Case cases[] = {
        {"byteorder", "big", "big"},   {"byteorder", "middle", "native"},
        {"linebreak", "dos", "dos"},   {"linebreak", "amiga", "native"},
        {"access", "readwrite", "readwrite"}, {"access", "append", "read"},
    };
    for (const Case &c : cases) {
        object_attr_setsym(&x->ob, gensym(c.attr), gensym(c.given));
        EXPECT_STREQ(object_attr_getsym(&x->ob, gensym(c.attr))->name, c.kept) << c.given;
    }
}

TEST_F(ObFile, LinesEndAtEitherBreakAndACarriageReturnAloneLeavesAnEmptyLine)
{
    kivtest::write_file(at("lines.txt"), std::string("a\r\nb\nc\r\nd"));
    t_obfile *x = make(at("lines.txt"), "read");
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i)
        lines.push_back(text(call(x, "readline")));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));

    // Three bytes read end in a carriage return; the line feed is left over.
    kivtest::write_file(at("cr.txt"), std::string("xy\r\nz"));
    t_obfile *y = make(at("cr.txt"), "read");
    // The three bytes are "x", "y" and the carriage return, which leaves the position at 3. The
    // next read starts on the line feed and gives an empty line, and the third gives "z".
    EXPECT_EQ(text(call(y, "readline", L({3}))), "xy");
    EXPECT_EQ(text(call(y, "readline", L({3}))), "");
    EXPECT_EQ(text(call(y, "readline", L({3}))), "z");
}

TEST_F(ObFile, WrittenLinesEndWithTheChosenBreak)
{
    t_obfile *x = make(at("out.txt"), "write");
    object_attr_setsym(&x->ob, gensym("linebreak"), gensym("dos"));
    atom text;
    atom_setsym(&text, gensym("hi"));
    // The answer counts the text alone: 2 for "hi", although four bytes go to the file.
    EXPECT_EQ(num(call(x, "writeline", {text})), 2);
    object_attr_setsym(&x->ob, gensym("linebreak"), gensym("mac"));
    call(x, "writeline", {text});
    EXPECT_EQ(kivtest::read_file(at("out.txt")), "hi\r\nhi\r");
}

TEST_F(ObFile, CountsAreCutToTheRestOfTheFile)
{
    kivtest::write_file(at("ten.bin"), "0123456789");
    t_obfile *x = make(at("ten.bin"), "read");
    EXPECT_EQ(object_attr_getlong(&x->ob, gensym("eof")), 10);
    object_attr_setlong(&x->ob, gensym("position"), 6);
    EXPECT_EQ(array(call(x, "readbytes", L({10}))).size(), 4u) << "10 asked, 4 before the end";
    // The position moves by the 4 bytes read, not by the 10 asked for.
    EXPECT_EQ(object_attr_getlong(&x->ob, gensym("position")), 10);
    struct Case {
        const char *msg;
        atom_long count;
        size_t items;
    };
    // Ten bytes hold two whole 4-byte items or one 8-byte item, and the rest is ignored. The huge
    // counts also guard the size arithmetic: 2^61 items of 4 bytes make 2^63, too much for a
    // signed 64-bit number, so the count has to be limited before it is multiplied.
    const Case cases[] = {
        {"readbytes", -5, 0},
        {"readbytes", 0, 0},
        {"readbytes", atom_long(1) << 60, 10},  // nothing allocated beyond the file
        {"readint32", atom_long(1) << 61, 2},   // whole items only
        {"readfloat64", 1000000000000, 1},
        {"readchars", 3, 3},
    };
    for (const Case &c : cases) {
        // Each read moves the position, so every row has to start from the beginning again.
        rewind(x);
        EXPECT_EQ(array(call(x, c.msg, L({c.count}))).size(), c.items) << c.msg << " " << c.count;
    }
    rewind(x);
    const std::vector<atom> chars = array(call(x, "readchars", L({2})));
    ASSERT_EQ(chars.size(), 2u);
    // A digit comes back as a one-character symbol, not as a number.
    EXPECT_STREQ(atom_getsym(&chars[1])->name, "1");
    object_attr_setlong(&x->ob, gensym("position"), 10);
    atom none = call(x, "readstring", L({4}));
    EXPECT_EQ(atom_gettype(&none), A_NOTHING) << "nothing read: no answer";
}

TEST_F(ObFile, OfTwoHundredTypesTheFirstHundredTwentyEightAreKept)
{
    std::vector<std::string> types;
    for (int i = 0; i < 200; ++i)
        types.push_back("T" + std::to_string(i));
    t_obfile *x = make(at("typed.txt"), "write", types);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->typecount, OBFILE_MAX_TYPES);
    EXPECT_EQ(x->typelist[OBFILE_MAX_TYPES - 1], gensym("T127"));
    // Surplus types are dropped quietly and do not keep the file from being opened.
    EXPECT_EQ(x->isopen, 1);
}

TEST_F(ObFile, ACreatedFileTakesTheFolderBeforeItsLastSlash)
{
    kivtest::make_folder(at("sub"));
    struct Case {
        const char *name;   // below the test folder
        const char *file;   // the file made in "sub"
    };
    // Only "/" separates folders, so in the second row everything after "sub/" has to survive as
    // one file name.
    const Case cases[] = {
        {"sub/new.txt", "new.txt"},
        {"sub/a:b\\c.txt", "a:b\\c.txt"},  // ":" and "\" are name characters
    };
    for (const Case &c : cases) {
        t_obfile *x = make(at(c.name), "write");
        ASSERT_EQ(x->isopen, 1) << c.name;
        EXPECT_STREQ(x->filename->name, c.file);
        EXPECT_EQ(x->path, kivtest::register_path(at("sub")));
        atom text;
        atom_setsym(&text, gensym("ok"));
        call(x, "writestring", {text});
        obfile_close(x);
        EXPECT_EQ(kivtest::read_file(at(std::string("sub/") + c.file)), "ok") << c.name;
    }
}

TEST_F(ObFile, ReadingAMissingFileLeavesTheObjectClosed)
{
    t_obfile *x = make(at("nothere.txt"), "read");
    // Creation succeeds even though the file cannot be opened, so callers must look at isopen and
    // not only at the pointer.
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->isopen, 0);
    atom rv = call(x, "readbytes", L({4}));
    EXPECT_EQ(atom_gettype(&rv), A_NOTHING);
    // Called directly because call() would hide the return value, which is the point of this
    // check.
    EXPECT_EQ(object_method_typed(x, gensym("readtext"), 0, nullptr, &rv), -1);
}

} // namespace
