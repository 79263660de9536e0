// The console's model as the window and the test program see it. Not part
// of the external interface. Main thread only.
#pragma once

#include "app/console.h"

#include <functional>
#include <string>
#include <vector>

namespace kiv::console {

// What the window showing the rows is told. Unset functions are skipped.
struct Listener {
    // Rows were added at the end of the shown rows: show them and scroll to
    // the last.
    std::function<void()> rowsAdded;
    // Shown rows or the selection changed otherwise (clear, sort, filter).
    std::function<void()> rowsChanged;
    // "copy" made this text for the clipboard.
    std::function<void(const std::string &)> toClipboard;
    // The console font changed (jkivwindow_setfont with the console).
    std::function<void()> fontChanged;
};

// The console font: its name (as given, not yet resolved) and size.
void font(symbol **name, double *size);

// Installs (or with an empty Listener removes) the window's listener.
void setListener(const Listener &listener);

// The rows the view shows, in order, and every row since the last clear.
const std::vector<postrow *> &shownRows();
const std::vector<postrow *> &allRows();
// The selection, kept by the model so that commands work without a window.
bool isSelected(const postrow *row);
void setSelection(const std::vector<postrow *> &rows);
// The show-only-errors flag.
bool onlyErrors();

// "name: text" for a row, or the text alone for a row without a name.
std::string rowLine(const postrow *row);
// The text the last "copy" made.
const std::string &lastCopied();

// Drains run since the program started (each call of jkivwindow_qfn).
long drainCount();
// Whether the rate-limit clock is armed.
bool clockArmed();

// Lets a test program make the console again after jkivwindow_shutdown:
// posts collect in the pre-console list until jkivwindow_getinstance, and
// a quit task shuts the new console down again.
void forgetShutdown();

// Installed by the window: makes and shows it (false without a display),
// and frees it at shutdown.
struct WindowHooks {
    std::function<bool()> show;
    std::function<void()> destroy;
    // Whether any top-level window is on screen.
    std::function<bool()> anyshown;
    // The console window's rectangle (x, y, width, height) while the window
    // exists; false when it does not.
    std::function<bool(double *rect)> getrect;
    // The console's window object ("jwind") while it exists, else null.
    std::function<object *()> window;
    // The component the window shows (a juce::Component), or null.
    std::function<void *()> component;
    // The close flow's last step: hides the window.
    std::function<void()> close;
    // Whether the window is on screen.
    std::function<bool()> shown;
};
// The rectangle the console window opens at (x, y, width, height), and
// where it was when it was last hidden. Main thread.
void savedRect(double *rect);
void setSavedRect(const double *rect);
// Whether an X display can be opened now.
bool display_available();
void setWindowHooks(const WindowHooks &hooks);
// Installs the list window's hooks (console_post_init calls it).
void installWindow();
// The family the console window paints its rows in and its row height;
// false while there is no window.
bool windowFont(std::string *family, int *rowheight);
// The console's window object while its window is the frontmost window,
// else null: menus reach it even when no window reported activation.
object *frontWindowObject();

} // namespace kiv::console
