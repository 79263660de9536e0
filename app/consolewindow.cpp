// The window that shows the console's rows: a plain list, the content of a
// window object ("jwind") the console owns, until patchers and data views
// can show them.
#include "app/console.h"
#include "app/console_internal.h"
#include "app/interface.h"
#include "app/kivobj.h"
#include "app/menubar.h"
#include "app/panels.h"
#include "app/sysqueries.h"

#include "files/prefkeys.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "window/jwind.h"
#include "window/toplevelwindow.h"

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

// The rows' list and its model: the content of the console's window.
class ConsoleRows : private juce::ListBoxModel {
public:
    ConsoleRows()
    {
        list_.setModel(this);
        list_.setMultipleSelectionEnabled(true);
        takeFont();
        list_.setColour(juce::ListBox::backgroundColourId, palette_.row1);
        list_.setWantsKeyboardFocus(true);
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

    ~ConsoleRows() override
    {
        kiv::console::setListener({});
        list_.setModel(nullptr);
    }

    juce::Component &component() { return list_; }

    // Brought up to date before the window shows; the rows take the
    // keyboard once it does (Ctrl+A works without a click first).
    void prepare() { rowsChanged(); }
    void focus()
    {
        if (list_.isShowing())
            list_.grabKeyboardFocus();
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

bool quitting()
{
    auto *kiv = static_cast<object *>(gensym("kiv")->thing);
    return kiv && object_attr_getchar(kiv, gensym("quitting")) != 0;
}

// The saved rectangle moved and shrunk into the usable area of the screen
// nearest to it: a rectangle saved on a larger or another screen would
// leave the window, or its scroll bar, out of reach.
juce::Rectangle<int> placed()
{
    double r[4];
    kiv::console::savedRect(r);
    const juce::Rectangle<int> wanted{int(r[0]), int(r[1]), int(r[2]), int(r[3])};
    const auto *display =
        juce::Desktop::getInstance().getDisplays().getDisplayForPoint(wanted.getCentre());
    return display ? wanted.constrainedWithin(display->userArea) : wanted;
}

// The rows, made with the window and kept until shutdown; the window object
// is the console's, freed at shutdown too (a close only hides it).
std::unique_ptr<ConsoleRows> s_rows;
t_jwind *s_wind = nullptr;

kiv::window::KivTopLevelWindow *native()
{
    return s_wind ? static_cast<kiv::window::KivTopLevelWindow *>(s_wind->j_window) : nullptr;
}

bool window_rect(double *rect)
{
    const auto *w = native();
    if (!w)
        return false;
    const auto r = w->getBounds();
    rect[0] = r.getX();
    rect[1] = r.getY();
    rect[2] = r.getWidth();
    rect[3] = r.getHeight();
    return true;
}

bool any_window_shown()
{
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (juce::TopLevelWindow::getTopLevelWindow(i)->isVisible())
            return true;
    return false;
}

// The window object, owned by the console: it keeps the place the console
// saved (the whole window, menu bar included), not a cascade place.
bool make_window()
{
    auto *console = reinterpret_cast<object *>(jkivwindow_getinstance());
    if (!console)
        return false;
    jwind_initclass();
    if (!s_rows)
        s_rows = std::make_unique<ConsoleRows>();
    atom owner;
    atom_setobj(&owner, console);
    s_wind = static_cast<t_jwind *>(object_new_typed(gensym("nobox"), gensym("jwind"), 1, &owner));
    auto *w = native();
    if (!w) {
        if (s_wind)
            object_free(s_wind);
        s_wind = nullptr;
        return false;
    }
    w->giveBackCascadeSlot();
    w->setBounds(placed());
    return true;
}

bool show_window()
{
    // Asking the desktop without a display would make it, and with it the
    // toolkit's theme probe (a child process), for nothing.
    if (!kiv::console::display_available() ||
        !juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return false;
    // After the quit freed the native windows, nothing shows again.
    if ((!s_wind && !make_window()) || !native())
        return false;
    s_rows->prepare();
    object_method(s_wind, gensym("vis"));
    s_rows->focus();
    return true;
}

// The last step of the window object's close flow (the console's "close"):
// the window is hidden and lets go of the rows; the close flow then quits
// when no window is left on screen.
void close_window()
{
    double r[4];
    if (!window_rect(r))
        return;
    kiv::console::setSavedRect(r);
    object_method(s_wind, gensym("invis"), nullptr);
    // Closed by hand: not shown at the next start. Closed by the quit, or
    // as the last window (which quits), it keeps opening at start.
    if (!quitting() && any_window_shown())
        g_kiv_kivatstartup = 0;
}

void destroy_window()
{
    if (t_jwind *w = s_wind) {
        s_wind = nullptr;
        object_free(w);
    }
    s_rows.reset();
}

} // namespace

namespace kiv::console {

void installWindow()
{
    WindowHooks hooks;
    hooks.show = show_window;
    hooks.destroy = destroy_window;
    hooks.anyshown = any_window_shown;
    hooks.getrect = window_rect;
    hooks.window = [] { return s_wind ? &s_wind->j_ob : nullptr; };
    hooks.component = []() -> void * {
        return s_rows ? static_cast<juce::Component *>(&s_rows->component()) : nullptr;
    };
    hooks.close = close_window;
    hooks.shown = [] {
        const auto *w = native();
        return w && w->isVisible();
    };
    setWindowHooks(hooks);
}

bool windowFont(std::string *family, int *rowheight)
{
    if (!s_rows)
        return false;
    if (family)
        *family = s_rows->rowFont().getTypefaceName().toStdString();
    if (rowheight)
        *rowheight = s_rows->rowHeight();
    return true;
}

object *frontWindowObject()
{
    auto *w = native();
    if (!w || cocoa_utils_topwindow() != static_cast<juce::Component *>(w))
        return nullptr;
    return &s_wind->j_ob;
}

} // namespace kiv::console
