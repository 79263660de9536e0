// The page bridge: the message table, decoding, the origin policy, the
// patcher-side handling and the answer texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dictionary.h"
#include "objects/dictobj.h"
#include "support/kernel_fixture.h"
#include "web/bridge.h"

namespace {

using kivweb::List;
using kivweb::Value;

// The stub box's methods and the tests share this log. SetUp empties it, each stub method adds one
// line per call, and the tests compare the whole vector, so order and missing calls count too.
std::vector<std::string> g_calls;

struct Box {
    object ob;
};

// The static local runs the lambda on the first call only, so the class is made and registered
// once for the whole process. That first call comes from SetUp, after start_kernel.
kivclass *box_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("webtest_bridgebox", nullptr, nullptr, sizeof(Box), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Box *, long ac, atom *av) {
                            // The line is the method's name, the atom count, then symbols by name
                            // and other atoms as integers. The atoms abc and 1 give "v8_outlet 2
                            // abc 1".
                            std::string line = "v8_outlet " + std::to_string(ac);
                            for (long i = 0; i < ac; ++i)
                                line += atom_gettype(&av[i]) == A_SYM ? std::string(" ") + atom_getsym(&av[i])->name
                                                                      : " " + std::to_string(atom_getlong(&av[i]));
                            g_calls.push_back(line);
                        }),
                        "v8_outlet", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Box *, long id, symbol *s) {
                            g_calls.push_back("bindinlet " + std::to_string(id) + " " + s->name);
                        }),
                        "bindinlet", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class WebBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivtest::start_kernel();
        g_calls.clear();
        box_ = object_alloc(box_class());
    }
    void TearDown() override { object_free(box_); }

    std::vector<std::string> receive(const std::string &json, const char *url = "file:///page.html")
    {
        std::vector<std::string> replies;
        host_.receive(url, json, replies);
        return replies;
    }

    kivtest::PostRecorder posts_;
    object *box_ = nullptr;
    kivweb::BridgeHost host_{nullptr};
};

TEST_F(WebBridge, EveryMessageWithGoodArgumentsDecodes)
{
    const char *good[] = {
        R"({"name":"kiv_getDict_call","args":[1,"d"]})",
        R"({"name":"kiv_setDict_call","args":["d",{"a":1}]})",
        R"({"name":"kiv_outlet_call","args":[5]})",
        R"({"name":"kiv_bindInlet_call","args":[2,"tick"]})",
        R"({"name":"kiv_getKivVersion_call","args":[3]})",
        R"({"name":"kiv_getDraggedFiles_call","args":[4]})",
        R"({"name":"kiv_getDroppedFiles_call","args":[4]})",
        R"({"name":"kiv_openFileDialog_call","args":[5]})",
        R"({"name":"kiv_openFolderDialog_call","args":[5]})",
        R"({"name":"kiv_send_call","args":["x",1]})",
        R"({"name":"kiv_v8_message_return_value","args":[7,0]})",
    };
    // Eleven samples must match the number of table rows, so adding a message to the table fails
    // here until it gets a sample.
    ASSERT_EQ(std::size(good), kivweb::bridge_table().size());
    for (const char *json : good) {
        std::string why;
        EXPECT_TRUE(kivweb::decode_page_message(json, why)) << json << ": " << why;
    }
}

TEST_F(WebBridge, MalformedMessagesAreDroppedWithOneLinePerPage)
{
    // The rows are std::string because the last one is built at run time. Its 2 << 20 = 2097152
    // letters are one string argument of a known message, so only the size is left as a reason to
    // refuse it.
    const std::string bad[] = {
        R"({"name":"kiv_getDict_call","args":["d",1]})",   // wrong types
        R"({"name":"kiv_getDict_call","args":[1]})",       // missing
        R"({"name":"kiv_outlet_call","args":[]})",         // missing
        R"({"name":"kiv_getDraggedFiles_call","args":[1,2]})", // too many
        R"({"name":"kiv_system","args":[1]})",             // unknown
        R"({"name":"kiv_send_call"})",                     // no args
        R"(["kiv_send_call"])",                            // not an object
        R"({"name":"kiv_send_call","args":[)",             // not JSON
        R"({"name":"kiv_outlet_call","args":[")" + std::string(2 << 20, 'a') + R"("]})", // 2 MB
    };
    for (const auto &json : bad) {
        std::string why;
        // The cut at 60 characters keeps a failure on the large row from printing all of it.
        EXPECT_FALSE(kivweb::decode_page_message(json, why)) << json.substr(0, 60);
        EXPECT_FALSE(why.empty());
    }
    // The same nine messages now go through one host. The first drop posts a line and the other
    // eight stay quiet.
    kivweb::BridgeHost host(box_);
    std::vector<std::string> replies;
    for (const auto &json : bad)
        host.receive("file:///p.html", json, replies);
    EXPECT_TRUE(replies.empty());
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(posts_.texts().size(), 1u);
    // A page load lets the host report again, so the next bad message takes the count from 1 to 2.
    host.page_loaded();
    host.receive("file:///p.html", bad[0], replies);
    EXPECT_EQ(posts_.texts().size(), 2u);
}

TEST_F(WebBridge, OnlyLocalPagesAndListedOriginsMayUseTheBridge)
{
    // The capital D is deliberate: the lower-case address below must still match, so case in the
    // host name does not count.
    const std::vector<std::string> listed = {"https://Docs.example.org"};
    EXPECT_TRUE(kivweb::origin_allowed("file:///a/b.html", {}));
    EXPECT_TRUE(kivweb::origin_allowed("kiv:x", {}));
    // The path and query take no part in the match.
    EXPECT_TRUE(kivweb::origin_allowed("https://docs.example.org/a?b", listed));
    EXPECT_FALSE(kivweb::origin_allowed("https://docs.example.org/a", {}));
    // The listed host is only the start of this longer host name, so comparing prefixes would
    // wrongly let it in.
    EXPECT_FALSE(kivweb::origin_allowed("https://docs.example.org.evil.net/", listed));
    // What stands before the @ is a user name; the host is evil.net.
    EXPECT_FALSE(kivweb::origin_allowed("https://user@evil.net/", listed));
    // The scheme belongs to the origin, so http does not match a listed https entry.
    EXPECT_FALSE(kivweb::origin_allowed("http://docs.example.org/", listed));

    kivweb::BridgeHost host(box_);
    std::vector<std::string> replies;
    // This message decodes in the first test, so only the page's address can be the reason that it
    // gets no reply and one posted line.
    host.receive("https://evil.net/", R"({"name":"kiv_getKivVersion_call","args":[3]})", replies);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(posts_.texts().size(), 1u);
}

TEST_F(WebBridge, HandledMessagesReachTheBoxAndAnswerThePage)
{
    kivweb::BridgeHost host(box_);
    std::vector<std::string> replies;
    host.receive("file:///p.html", R"({"name":"kiv_outlet_call","args":["abc",1]})", replies);
    host.receive("file:///p.html", R"({"name":"kiv_bindInlet_call","args":[4,"tick"]})", replies);
    host.receive("file:///p.html", R"({"name":"kiv_send_call","args":["x"]})", replies); // no owner
    // Comparing the whole log also shows that the send without an owner did not reach the box.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"v8_outlet 2 abc 1", "bindinlet 4 tick"}));
    EXPECT_TRUE(replies.empty());

    // Registered dictionaries only, by name.
    _dictionary *d = dictionary_new();
    // The key "old" must be missing from the later reply, which shows that setDict replaces the
    // contents and does not merge into them.
    dictionary_appendlong(d, gensym("old"), 1);
    symbol *name = gensym("webtest_bridge_dict");
    d = dictobj_register(d, &name);
    host.receive("file:///p.html", R"({"name":"kiv_setDict_call","args":["webtest_bridge_dict",{"a":2}]})", replies);
    host.receive("file:///p.html", R"({"name":"kiv_getDict_call","args":[9,"webtest_bridge_dict"]})", replies);
    host.receive("file:///p.html", R"({"name":"kiv_getDict_call","args":[10,"no_such_dict"]})", replies);
    // Three messages give two replies, as setDict answers nothing. Ids 9 and 10 come back as the
    // first argument, and an unknown name yields an empty dictionary, still with true.
    EXPECT_EQ(replies, (std::vector<std::string>{"kiv_v8_callback(9,true,[{\"a\":2}]);",
                                                 "kiv_v8_callback(10,true,[{}]);"}));
    // The name is withdrawn while the dictionary still exists, so it never leads to a freed
    // object.
    dictobj_unregister(d);
    object_free(d);

    // Dropped files are read once; dragged files every time.
    replies.clear();
    // The drag text is shared state outside the host, so it is seeded here directly; false marks a
    // file and not a folder.
    kivweb::shared_drag_text() = kivweb::drag_text({{false, "/a"}});
    host.receive("file:///p.html", R"({"name":"kiv_getDraggedFiles_call","args":[1]})", replies);
    host.receive("file:///p.html", R"({"name":"kiv_getDroppedFiles_call","args":[2]})", replies);
    host.receive("file:///p.html", R"({"name":"kiv_getDroppedFiles_call","args":[3]})", replies);
    // The list travels as text inside a JSON string, hence the escaped quotes.
    const std::string item = R"("[ { \"kind\" : \"file\", \"path\" : \"/a\" } ]")";
    // Reading the dragged files left the text in place for id 2, which emptied it, so id 3 gets an
    // empty string.
    EXPECT_EQ(replies, (std::vector<std::string>{"kiv_v8_callback(1,true,[" + item + "]);",
                                                 "kiv_v8_callback(2,true,[" + item + "]);",
                                                 "kiv_v8_callback(3,true,[\"\"]);"}));
    EXPECT_TRUE(posts_.texts().empty());
}

TEST_F(WebBridge, ChosenItemsAreJsonEvenWithQuotesInPaths)
{
    EXPECT_EQ(kivweb::chosen_items_text({}), "[  ]");
    // The second path holds a quote and a backslash, which must each gain a backslash in the text
    // and come back unchanged when it is parsed.
    const std::string text = kivweb::chosen_items_text({{true, "/x/f"}, {false, "/x/a\"b\\c.txt"}});
    EXPECT_EQ(text, R"([ { "kind" : "folder","path" : "/x/f"}, { "kind" : "file","path" : "/x/a\"b\\c.txt"} ])");
    auto parsed = kivweb::from_json(text);
    ASSERT_TRUE(parsed);
    const auto &items = std::get<List>(parsed->v);
    ASSERT_EQ(items.size(), 2u);
    // A Dict is a sequence of pairs in written order: index 0 is "kind" and index 1 is "path".
    EXPECT_EQ(std::get<std::string>(std::get<kivweb::Dict>(items[1].v)[1].second.v), "/x/a\"b\\c.txt");

    // A cancelled dialog.
    kivweb::BridgeHost host(box_);
    // This replaces the real dialog, and the empty optional stands for a cancel.
    host.choose_items = [] { return std::optional<std::vector<kivweb::ChosenItem>>(); };
    std::vector<std::string> replies;
    host.receive("file:///p.html", R"({"name":"kiv_openFileDialog_call","args":[6]})", replies);
    // A cancel still answers id 6, with the same text as an empty choice, so the page is not left
    // waiting.
    EXPECT_EQ(replies, std::vector<std::string>{"kiv_v8_callback(6,true,[\"[  ]\"]);"});
}

TEST_F(WebBridge, MessagesToAPageCarryTheirValues)
{
    EXPECT_EQ(kivweb::reply_script(4, false, List{Value(int64_t(1)), Value(int64_t(2))}),
              "kiv_v8_callback(4,false,[1,2]);");
    // The message name is escaped like any string, so gr"eet cannot end the script's literal
    // early.
    EXPECT_EQ(kivweb::message_script(7, "gr\"eet", List{Value(std::string("hello"))}),
              "kiv_v8_message(7,\"gr\\\"eet\",[\"hello\"]);");
}

} // namespace
