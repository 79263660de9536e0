// Process entry.
#include "app/KivApplication.h"
#include "app/engine.h"
#include "window/toplevelwindow_x11.h"

juce::JUCEApplicationBase *juce_CreateApplication()
{
    return new kiv::KivApplication();
}

int main(int argc, char *argv[])
{
    // No browser engine in this system: kiv_cef_isavailable answers 0, so
    // no engine application class is installed before the library's own.
    (void)kiv_cef_isavailable();
    x11_make_window_manager_atoms();
    kiv::KivApplication::setArguments(argc - 1, argv + 1);
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char **>(argv));
}
