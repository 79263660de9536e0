// The floor of a start-up: a program of the same tree and toolkit that
// starts the toolkit's message loop, writes one line to standard error
// from its first callback and ends. The start-up benchmark times Kiv's
// first console row against this program's line.
#include <juce_events/juce_events.h>

#include <cstdio>

int main()
{
    juce::MessageManager *mm = juce::MessageManager::getInstance();
    juce::MessageManager::callAsync([mm] {
        std::fputs("first callback\n", stderr);
        std::fflush(stderr);
        mm->stopDispatchLoop();
    });
    mm->runDispatchLoop();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return 0;
}
