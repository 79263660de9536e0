/*
 * The menu bar and popup menus on screen: the one KivMenuModel builds JUCE
 * menus from the native menu records ("_jm") each time a bar menu opens,
 * turns choices and key equivalents into command dispatches, and is shown
 * by a bar at the top of each top-level window that has one. Popups are
 * built the same way and shown synchronously.
 *
 * Main thread only.
 */
#ifndef KIV_APP_MENUBAR_H
#define KIV_APP_MENUBAR_H

#include "app/menus.h"

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many menus are in the bar. */
#define JM_MAXBARMENUS 100
/* Items without a command get ids from here on, counted per built menu;
 * command ids, edit ids and fixed ids all lie below. */
#define JM_PLAINID_BASE 0x40000000L

struct KivMenuModelHandle;
typedef struct KivMenuModelHandle t_jmbar;

/* The menu joins the bar (position -1: nothing): "<apple>" becomes the
 * application menu, shown first and titled "Kiv"; any other is appended.
 * Beyond JM_MAXBARMENUS menus it is refused with a log line. */
void jm_insertmenu(t_jm *m, long position);
/* Makes the model the one the bars show; null clears the bar, and the next
 * menu inserted starts a new model (the old one stays with whoever holds
 * it). */
void jm_setbar(t_jmbar *bar);
t_jmbar *jm_getbar(void);
void jm_destroybar(t_jmbar *bar);
void jm_shutdown(void);
/* Defines the key equivalent of a command id: kind 1 a character (with
 * Command, which is Ctrl here), kind 2 function key fkey; modifiers as in
 * t_jshortcut. The first definition for an id wins. */
void jm_setshortcut(void *unused, long id, long kind, long key, long modifiers, long fkey);
void jm_copyitems(void);

/* Pops the menu up at the screen point (x, y), or at the mouse when both
 * are 0: the chosen command id (answerid set) or
 * the chosen item's index within its own menu or submenu; 0 when nothing
 * was chosen. */
long jm_popup(t_jm *m, void *view, long x, long y, long answerid, long deflt);

#ifdef __cplusplus
}

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

class KivMenuModel : public juce::MenuBarModel, public juce::ApplicationCommandTarget {
public:
    KivMenuModel();
    ~KivMenuModel() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int index, const juce::String &name) override;
    void menuItemSelected(int id, int index) override;
    void menuBarActivated(bool active) override;

    juce::ApplicationCommandTarget *getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID> &commands) override;
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo &info) override;
    bool perform(const InvocationInfo &info) override;

    // 0, or -1 when the bar is full.
    long insert(t_jm *m);
    void defineKeyPress(long id, long kind, long key, long modifiers, long fkey);
    void addItemsWithCommands(t_jm *m);
    void registerCommands();
    const juce::KeyPress *keyPressFor(long id) const;
    /* Made on first use: the manager's key mappings join the desktop, which
     * on Linux asks the desktop settings for the display scale, so a run
     * without a display never makes it. */
    juce::ApplicationCommandManager &commandManager();
    t_jm *appMenu() const { return appmenu_; }
    long count() const { return count_; }
    t_jm *menuAt(long bar_index) const;
    // Set while a command item is added, so that getCommandInfo shows it.
    void setBuilding(t_jm *item) { building_ = item; }

private:
    t_jm *menus_[JM_MAXBARMENUS] = {};
    long count_ = 0;
    std::unique_ptr<juce::PopupMenu> built_[JM_MAXBARMENUS + 1];
    t_jm *appmenu_ = nullptr;
    t_jm *building_ = nullptr;
    std::map<long, juce::KeyPress> keys_;
    std::unique_ptr<juce::ApplicationCommandManager> manager_;
    bool registered_ = false;
    juce::Array<juce::CommandID> ids_;
};

/* The current model, made when null is asked for with make set. */
KivMenuModel *jm_model(bool make);

/* A JUCE menu from a native menu: with a model (bar mode) items whose id has
 * a key equivalent are command items; in popup mode every item gets a
 * unique id and "<end>" cuts texts. plain_ids counts ids from
 * JM_PLAINID_BASE; in popup mode choices records, for each id handed out,
 * the item's command id and its index within its own menu. */
struct JmChoice {
    long cmdid;
    long index;
};
juce::PopupMenu jm_jucemenu(t_jm *m, KivMenuModel *model, bool popup, long *plain_ids = nullptr,
                            std::map<int, JmChoice> *choices = nullptr);

/* Shows a built popup and answers the chosen JUCE id (0 when dismissed).
 * Tests replace it to choose without a screen; null restores the real one. */
using JmPopupShower = std::function<int(const juce::PopupMenu &)>;
void jm_setpopupshower(JmPopupShower shower);

/* The bar shown on a top-level window, following "showmenubar". Windows
 * that host one register here. keepcontent: a window placed by its content
 * and hosted before the menus exist grows above its content when their bar
 * comes. */
void jm_hostbar(juce::DocumentWindow *window, bool keepcontent = false);
void jm_unhostbar(juce::DocumentWindow *window);
void jm_updatebars(void);
/* Whether the bar's key equivalents hold the key press. */
bool jm_keytaken(const juce::KeyPress &key);

#endif

#endif
