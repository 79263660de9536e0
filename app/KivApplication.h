// The application class the windowing library drives: start-up, the files
// named on the command line, quit requests from the system and signals,
// and shutdown in the fixed order.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kiv {

class KivApplication : public juce::JUCEApplication, public juce::FocusChangeListener {
public:
    KivApplication();
    ~KivApplication() override;

    // Keeps the raw arguments (without the program name) for initialise;
    // the library's joined text loses their boundaries. Before main runs
    // the library.
    static void setArguments(int argc, const char *const *argv);

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    // Always true (the library cannot hand files to a running instance
    // here); first runs earlyInitialize.
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String &commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String &commandLine) override;
    void systemRequestedQuit() override;
    void globalFocusChanged(juce::Component *focused) override;

    // Starts the browser engine when it can be loaded and notes whether this
    // process is one of its helpers. Main thread.
    void earlyInitialize();

    // The display went away: runs the shutdown without the windows' part of
    // the quit sequence (nothing can be shown any more). Main thread.
    void displayLost();

    // Kiv's look-and-feel, the library's default while the view layer runs
    // (view/viewlayer.h makes and deletes it); null otherwise. Main thread.
    inline static juce::LookAndFeel *lookAndFeel = nullptr;

    // Flags, for tests.
    bool isEngineSubprocess() const { return engineSubprocess_; }
    void setEngineSubprocess(bool on) { engineSubprocess_ = on; }
    bool hasStarted() const { return started_; }

private:
    void installSignalHandlers();
    void muteSignalHandlers();

    bool processInactive_ = false;
    bool started_ = false;
    bool hasDisplay_ = false; // an X display could be opened at start
    bool engineSubprocess_ = false;
    int signalPipe_[2] = {-1, -1};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KivApplication)
};

} // namespace kiv
