// syntax_addtoken from a worker thread while the main thread tokenises: the
// names reach the lists on the main thread, and nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "controls/codetokenisers.h"
#include "kernel/symbol.h"
#include "support/test_pump.h"

namespace {

constexpr int kNames = 200;

std::string name_of(int i) { return "worker_fn" + std::to_string(i); }

int count_types(JSCodeTokeniser &t, juce::CodeDocument &doc, int type)
{
    juce::CodeDocument::Iterator it(doc);
    int n = 0;
    while (!it.isEOF())
        if (t.readNextToken(it) == type)
            ++n;
    return n;
}

TEST(SyntaxAddTokenThreadTest, NamesFromAWorkerColourTheMainThreadsTokensOnceDelivered)
{
    kivtest::TestPump pump;
    juce::String text;
    for (int i = 0; i < kNames; ++i)
        text << juce::String(name_of(i)) << " ";
    juce::CodeDocument doc;
    doc.replaceAllContent(text);
    JSCodeTokeniser t;

    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < kNames; ++i)
            syntax_addtoken(gensym(".js"), name_of(i).c_str(), i % 2);
        finished = true;
    });
    // The main thread keeps reading the lists while the worker adds.
    int passes = 0;
    while (!finished.load() || passes == 0) {
        count_types(t, doc, SYNTAX_TOKEN_COREFUNCTION);
        ++passes;
    }
    worker.join();

    ASSERT_TRUE(pump.run_until(
        [&] {
            return count_types(t, doc, SYNTAX_TOKEN_COREFUNCTION) == kNames / 2 &&
                   count_types(t, doc, SYNTAX_TOKEN_USERFUNCTION) == kNames / 2;
        },
        std::chrono::seconds(30)));
}

} // namespace
