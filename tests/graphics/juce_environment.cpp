// The windowing library's singletons that drawing makes (the typeface
// cache among them) are freed once the program's tests are over.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

namespace {

class WindowingLibraryEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

[[maybe_unused]] ::testing::Environment *const s_windowing =
    ::testing::AddGlobalTestEnvironment(new WindowingLibraryEnvironment);

} // namespace
