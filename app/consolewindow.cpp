// The window that shows the console's rows: a plain list in a document
// window until patchers and data views can show them.
#include "app/console.h"
#include "app/console_internal.h"
#include "app/interface.h"
#include "app/kivobj.h"
#include "app/menubar.h"
#include "app/panels.h"
#include "app/sysqueries.h"

#include "files/prefkeys.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/symbol.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace {

using kiv::console::shownRows;

// Rows are one and a half times the font's height.
constexpr float kRowsPerFontHeight = 1.5f;

// The console font, through Kiv's resolver: JUCE alone would give an empty
// typeface for a name it does not list ("Arial"). A name no font has falls
// back as the font panel's does: to the preferences' default font first.
juce::Font console_font(bool bold)
{
    symbol *name = nullptr;
    double size = 12.0;
    kiv::console::font(&name, &size);
    symbol *fallback = preferences_getdefaultfontname();
    const std::string family =
        kiv::app::fontpanel_resolve(name ? name->name : "", fallback ? fallback->name : "");
    return jgraphics_juce_font(family.c_str(), 0, bold ? 1 : 0, size);
}

// The row colours: the interface colours of these names, the built-in
// values where the table has none.
struct Palette {
    juce::Colour row1, row2, errorBackground, warningText, bugText, errorText, postText,
        postObject, selection;
};

juce::Colour tableColour(const char *name, float r, float g, float b)
{
    _jrgba c{r, g, b, 1.0};
    jcolor_getcolor(gensym(name), &c, nullptr);
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue),
                                       float(c.alpha));
}

Palette tablePalette()
{
    return {tableColour("inspector_background", 1.0f, 1.0f, 1.0f),
            tableColour("refbar_stripe2", 0.95f, 0.95f, 0.95f),
            tableColour("kivwindow_errorbackground", 1.0f, 0.82f, 0.82f),
            tableColour("kivwindow_warningtext", 0.75f, 0.42f, 0.0f),
            tableColour("kivwindow_bugtext", 0.55f, 0.0f, 0.6f),
            tableColour("kivwindow_errortext", 0.8f, 0.0f, 0.0f),
            tableColour("kivwindow_posttext", 0.0f, 0.0f, 0.0f),
            tableColour("kivwindow_postobject", 0.35f, 0.35f, 0.35f),
            tableColour("kivwindow_selection_background", 0.72f, 0.82f, 0.96f)};
}

// How much darker alternate rows are when selected or showing an error.
constexpr float kAlternateDarker = 0.12f;

void command(const char *name)
{
    jkivwindow_command(jkivwindow_get(), gensym(name));
}

class RowList : public juce::ListBox {
public:
    using juce::ListBox::ListBox;

    bool keyPressed(const juce::KeyPress &key) override
    {
        // The menu bar's key equivalents come first.
        if (jm_keytaken(key))
            return false;
        const auto mods = key.getModifiers();
        const int code = key.getKeyCode();
        if (mods.isCommandDown() && (code == 'A' || code == 'a')) {
            command("selectall");
            return true;
        }
        if (mods.isCommandDown() && (code == 'C' || code == 'c')) {
            command("copy");
            return true;
        }
        if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) {
            command("clr");
            return true;
        }
        return juce::ListBox::keyPressed(key);
    }
};

class ConsoleWindow : public juce::DocumentWindow, private juce::ListBoxModel {
public:
    ConsoleWindow()
        : juce::DocumentWindow("Kiv Console", tablePalette().row1,
                               juce::DocumentWindow::allButtons)
    {
        list_.setModel(this);
        list_.setMultipleSelectionEnabled(true);
        takeFont();
        list_.setColour(juce::ListBox::backgroundColourId, palette_.row1);
        list_.setWantsKeyboardFocus(true);
        // The window hands the keyboard on to its rows when it is
        // activated: Ctrl+A works without a click first.
        setWantsKeyboardFocus(false);
        setUsingNativeTitleBar(true);
        setContentNonOwned(&list_, false);
        setResizable(true, false);
        setBounds(placed());
        jm_hostbar(this);
        kiv::console::setListener({[this] { rowsAdded(); }, [this] { rowsChanged(); },
                                   [](const std::string &text) {
                                       juce::SystemClipboard::copyTextToClipboard(
                                           juce::String::fromUTF8(text.c_str()));
                                   },
                                   [this] {
                                       takeFont();
                                       list_.updateContent();
                                       list_.repaint();
                                   }});
    }

    ~ConsoleWindow() override
    {
        auto *kivobj = static_cast<t_kivobject *>(gensym("kiv")->thing);
        if (kivobj && kivobj->activewindow == reinterpret_cast<object *>(jkivwindow_get()))
            kivobj->activewindow = nullptr;
        jm_unhostbar(this);
        kiv::console::setListener({});
        list_.setModel(nullptr);
    }

    void showAndFocus()
    {
        rowsChanged();
        setVisible(true);
        toFront(true);
        list_.grabKeyboardFocus();
    }

    // Menu keys go to the window the application counts as active: once
    // the console has the focus, that is the console, not the patcher
    // window that had it before.
    void activeWindowStatusChanged() override
    {
        juce::DocumentWindow::activeWindowStatusChanged();
        auto *kivobj = static_cast<t_kivobject *>(gensym("kiv")->thing);
        if (kivobj && isActiveWindow())
            kivobj->activewindow = reinterpret_cast<object *>(jkivwindow_get());
    }

    // The window's rectangle, as the console keeps it.
    void rect(double *out) const
    {
        const auto r = getBounds();
        out[0] = r.getX();
        out[1] = r.getY();
        out[2] = r.getWidth();
        out[3] = r.getHeight();
    }

    void closeButtonPressed() override
    {
        double r[4];
        rect(r);
        kiv::console::setSavedRect(r);
        setVisible(false);
        // A desktop without an application menu has no other way to quit:
        // the last window closing ends the program.
        for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;) {
            auto *w = juce::TopLevelWindow::getTopLevelWindow(i);
            if (w != this && w->isVisible()) {
                // Closed by hand: not shown at the next start. Closed by
                // the quit, or as the last window (which is quitting), it
                // keeps opening at start.
                if (!quitting())
                    g_kiv_kivatstartup = 0;
                return;
            }
        }
        if (auto *kivobj = static_cast<object *>(gensym("kiv")->thing))
            object_method_typed(kivobj, gensym("quit"), 0, nullptr, nullptr);
    }

    // The fonts the rows are painted with and the row height they give.
    const juce::Font &rowFont() const { return regular_; }
    int rowHeight() const { return list_.getRowHeight(); }

private:
    // Taken from the colour table when the window is made.
    const Palette palette_ = tablePalette();
    juce::Font regular_, bold_;

    void takeFont()
    {
        regular_ = console_font(false);
        bold_ = console_font(true);
        list_.setRowHeight(std::max(1, juce::roundToInt(regular_.getHeight() * kRowsPerFontHeight)));
    }

    static bool quitting()
    {
        auto *kiv = static_cast<object *>(gensym("kiv")->thing);
        return kiv && object_attr_getchar(kiv, gensym("quitting")) != 0;
    }

    // The saved rectangle moved and shrunk into the usable area of the
    // screen nearest to it: a rectangle saved on a larger or another screen
    // would leave the window, or its scroll bar, out of reach.
    static juce::Rectangle<int> placed()
    {
        double r[4];
        kiv::console::savedRect(r);
        const juce::Rectangle<int> wanted{int(r[0]), int(r[1]), int(r[2]), int(r[3])};
        const auto *display =
            juce::Desktop::getInstance().getDisplays().getDisplayForPoint(wanted.getCentre());
        return display ? wanted.constrainedWithin(display->userArea) : wanted;
    }

    int getNumRows() override { return int(shownRows().size()); }

    void paintListBoxItem(int row, juce::Graphics &g, int width, int height,
                          bool selected) override
    {
        const auto &rows = shownRows();
        if (row < 0 || row >= int(rows.size()))
            return;
        postrow *r = rows[size_t(row)];
        const bool alternate = row % 2 == 1;
        juce::Colour background = selected ? (alternate ? palette_.selection.darker(kAlternateDarker)
                                                        : palette_.selection)
                                           : (alternate ? palette_.row2 : palette_.row1);
        juce::Colour text = palette_.postText, name = palette_.postObject;
        switch (r->kind) {
        case 1:
            if (selected) {
                text = name = palette_.errorText;
            } else {
                background = alternate ? palette_.errorBackground.darker(kAlternateDarker)
                                       : palette_.errorBackground;
                text = name = palette_.postText;
            }
            break;
        case 2:
            text = name = palette_.warningText;
            break;
        case 3:
            text = name = palette_.bugText;
            break;
        default:
            break;
        }
        g.fillAll(background);
        float x = height / 2.0f;
        const juce::Font &regular = regular_;
        if (r->objname && r->objname->name[0]) {
            const juce::Font &bold = bold_;
            juce::String label = juce::String::fromUTF8(r->objname->name) +
                                 juce::String::fromUTF8("  \xe2\x80\xa2  ");
            g.setFont(bold);
            g.setColour(name);
            const int w = bold.getStringWidth(label);
            g.drawText(label, int(x), 0, w + 1, height, juce::Justification::centredLeft, false);
            r->namewidth = w;
            x += float(w);
        }
        g.setFont(regular);
        g.setColour(text);
        g.drawText(juce::String::fromUTF8(r->text), int(x), 0, std::max(0, width - int(x)),
                   height, juce::Justification::centredLeft, false);
    }

    void selectedRowsChanged(int) override
    {
        if (syncing_)
            return;
        const auto &rows = shownRows();
        std::vector<postrow *> picked;
        auto set = list_.getSelectedRows();
        for (int i = 0; i < set.size(); i++) {
            int n = set[i];
            if (n >= 0 && n < int(rows.size()))
                picked.push_back(rows[size_t(n)]);
        }
        kiv::console::setSelection(picked);
    }

    void deleteKeyPressed(int) override { command("clr"); }

    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &) override
    {
        const auto &rows = shownRows();
        if (row >= 0 && row < int(rows.size()))
            jkivwindow_revealrow(rows[size_t(row)]);
    }

    void rowsAdded()
    {
        list_.updateContent();
        const int n = getNumRows();
        if (n > 0)
            list_.scrollToEnsureRowIsOnscreen(n - 1);
        list_.repaint();
    }

    void rowsChanged()
    {
        list_.updateContent();
        juce::SparseSet<int> set;
        const auto &rows = shownRows();
        for (size_t i = 0; i < rows.size(); i++)
            if (kiv::console::isSelected(rows[i]))
                set.addRange({int(i), int(i) + 1});
        syncing_ = true;
        list_.setSelectedRows(set, juce::dontSendNotification);
        syncing_ = false;
        list_.repaint();
    }

    RowList list_;
    bool syncing_ = false;
};

std::unique_ptr<ConsoleWindow> s_window;

bool show_window()
{
    // Asking the desktop without a display would make it, and with it the
    // toolkit's theme probe (a child process), for nothing.
    if (!kiv::console::display_available() ||
        !juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return false;
    if (!s_window)
        s_window = std::make_unique<ConsoleWindow>();
    s_window->showAndFocus();
    return true;
}

void destroy_window()
{
    s_window.reset();
}

bool window_rect(double *rect)
{
    if (!s_window)
        return false;
    s_window->rect(rect);
    return true;
}

bool any_window_shown()
{
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (juce::TopLevelWindow::getTopLevelWindow(i)->isVisible())
            return true;
    return false;
}

} // namespace

namespace kiv::console {

void installWindow()
{
    setWindowHooks({show_window, destroy_window, any_window_shown, window_rect});
}

bool windowFont(std::string *family, int *rowheight)
{
    if (!s_window)
        return false;
    if (family)
        *family = s_window->rowFont().getTypefaceName().toStdString();
    if (rowheight)
        *rowheight = s_window->rowHeight();
    return true;
}

object *frontWindowObject()
{
    if (!s_window || cocoa_utils_topwindow() != static_cast<juce::Component *>(s_window.get()))
        return nullptr;
    return reinterpret_cast<object *>(jkivwindow_get());
}

} // namespace kiv::console
