// The menu bar model, the JUCE menus built from native menu records, key
// equivalents and popups.
#include "app/menubar.h"

#include "app/kivobj.h"
#include "app/menudispatch.h"
#include "app/sysqueries.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

#include <cctype>

namespace {

KivMenuModel *s_current = nullptr;
KivMenuModel *s_main = nullptr;
JmPopupShower s_shower;
// Each window hosting a bar: the model it shows (null: hidden or no menus
// yet), and whether it waits for the menus to keep its content in place.
struct BarHost {
    juce::MenuBarModel *model = nullptr;
    bool keepcontent = false;
};
std::map<juce::DocumentWindow *, BarHost> s_hosts;

t_kivobject *app()
{
    return static_cast<t_kivobject *>(gensym("kiv")->thing);
}

std::vector<t_jm *> items_of(t_jm *m)
{
    std::vector<t_jm *> v;
    for (long i = 1; i <= jm_itemcount(m); i++)
        v.push_back(jm_getitem(m, i));
    return v;
}

juce::String cut_at_end(const char *text)
{
    juce::String s = juce::String::fromUTF8(text);
    int at = s.indexOfIgnoreCase("<end>");
    return at >= 0 ? s.substring(0, at) : s;
}

// A menu asked for at a screen point opens there; one asked for at (0, 0)
// (no point) opens at the mouse. X has no "event being handled" to attach
// a menu to, and a menu a patch asks for comes from no click at all.
int show_real(const juce::PopupMenu &built, long x, long y)
{
    juce::PopupMenu menu(built);
    auto options = juce::PopupMenu::Options();
    options = x || y ? options.withTargetScreenArea({int(x), int(y), 1, 1})
                     : options.withMousePosition();
    return menu.showMenu(options);
}

// A window's in-window menu bar that answers the first click. The
// windowing library disables the bar of a window that is not active, and
// a disabled bar hands its clicks to the window: the first click on a
// title of the console at start, or of a window just reopened from a
// dialog, then opened nothing. And a menu opened while no window of Kiv's
// has the keyboard focus is closed again at once (it takes Kiv for an
// application in the background): the click gives the window the focus
// first, as a window manager would.
class FirstClickMenuBar : public juce::MenuBarComponent {
public:
    explicit FirstClickMenuBar(juce::MenuBarModel *model) : juce::MenuBarComponent(model) {}

    void mouseDown(const juce::MouseEvent &e) override
    {
        if (auto *peer = getPeer(); peer && !juce::Process::isForegroundProcess())
            peer->grabFocus();
        juce::MenuBarComponent::mouseDown(e);
    }

    void enablementChanged() override
    {
        // Called back once more by setEnabled, then enabled.
        if (!isEnabled() && (!getParentComponent() || getParentComponent()->isEnabled()))
            setEnabled(true);
        juce::MenuBarComponent::enablementChanged();
    }
};

// Shows the model's bar in the window (none for a null model).
void show_bar(juce::DocumentWindow *w, juce::MenuBarModel *model)
{
    w->setMenuBar(model);
    if (model)
        w->setMenuBarComponent(new FirstClickMenuBar(model));
}

} // namespace

// -------------------------------------------------------------------- model

KivMenuModel::KivMenuModel() = default;

KivMenuModel::~KivMenuModel()
{
    for (auto &[w, host] : s_hosts) {
        if (host.model == this) {
            w->setMenuBar(nullptr);
            host.model = nullptr;
        }
        if (manager_)
            w->removeKeyListener(manager_->getKeyMappings());
    }
    if (manager_)
        manager_->setFirstCommandTarget(nullptr);
}

juce::ApplicationCommandManager &KivMenuModel::commandManager()
{
    if (!manager_) {
        manager_ = std::make_unique<juce::ApplicationCommandManager>();
        manager_->setFirstCommandTarget(this);
    }
    if (!registered_) {
        registered_ = true;
        manager_->registerAllCommandsForTarget(this);
    }
    return *manager_;
}

t_jm *KivMenuModel::menuAt(long bar_index) const
{
    // The application menu comes first on the bar.
    if (appmenu_) {
        if (bar_index == 0)
            return appmenu_;
        bar_index--;
    }
    return bar_index >= 0 && bar_index < count_ ? menus_[bar_index] : nullptr;
}

juce::StringArray KivMenuModel::getMenuBarNames()
{
    juce::StringArray names;
    if (appmenu_)
        names.add("Kiv");
    for (long i = 0; i < count_; i++)
        names.add(juce::String::fromUTF8(menus_[i]->title->name));
    return names;
}

juce::PopupMenu KivMenuModel::getMenuForIndex(int index, const juce::String &)
{
    t_jm *m = menuAt(index);
    if (!m)
        return {};
    kiv_updatemenu(app(), m);
    long plain = 0;
    built_[index] = std::make_unique<juce::PopupMenu>(jm_jucemenu(m, this, false, &plain));
    return *built_[index];
}

void KivMenuModel::menuItemSelected(int id, int)
{
    interface_process(id, interface_gettopwindow());
}

void KivMenuModel::menuBarActivated(bool active)
{
    if (!active)
        jcommand_showclue(nullptr, nullptr);
}

juce::ApplicationCommandTarget *KivMenuModel::getNextCommandTarget()
{
    return nullptr;
}

void KivMenuModel::getAllCommands(juce::Array<juce::CommandID> &commands)
{
    commands.addArray(ids_);
}

void KivMenuModel::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo &info)
{
    info.setInfo("a command", "useful", "action", 0);
    if (const juce::KeyPress *k = keyPressFor(id))
        info.addDefaultKeypress(k->getKeyCode(), k->getModifiers());
    info.setActive(!building_ || building_->enabled);
    info.setTicked(building_ && building_->checked);
}

bool KivMenuModel::perform(const InvocationInfo &info)
{
    // A menu choice arrives through menuItemSelected as well: only a key
    // press dispatches here.
    if (info.invocationMethod == InvocationInfo::fromKeyPress) {
        kiv_updatemenu(app(), nullptr);
        interface_process(info.commandID, interface_gettopwindow());
    }
    return true;
}

long KivMenuModel::insert(t_jm *m)
{
    if (m->title == gensym("<apple>")) {
        appmenu_ = m;
    } else {
        if (count_ >= JM_MAXBARMENUS) {
            error("menubar: %s: more than %d menus, not added", m->title->name,
                  int(JM_MAXBARMENUS));
            return -1;
        }
        menus_[count_++] = m;
    }
    addItemsWithCommands(m);
    menuItemsChanged();
    return 0;
}

void KivMenuModel::defineKeyPress(long id, long kind, long key, long modifiers, long fkey)
{
    if (keys_.count(id))
        return;
    int flags = 0;
    if (modifiers & 1)
        flags |= juce::ModifierKeys::shiftModifier;
    if (modifiers & 2)
        flags |= juce::ModifierKeys::altModifier;
    if (modifiers & 4)
        flags |= juce::ModifierKeys::ctrlModifier;
    int code;
    if (kind == 2) {
        code = juce::KeyPress::F1Key + int(fkey) - 1;
    } else {
        flags |= juce::ModifierKeys::commandModifier;
        code = key < 128 ? std::tolower(int(key)) : int(juce::CharacterFunctions::toLowerCase(
                                                        juce::juce_wchar(key)));
    }
    juce::KeyPress press(code, juce::ModifierKeys(flags), 0);
    for (const auto &[other, taken] : keys_)
        if (taken == press) {
            // One command shown in two menus has two ids: its key is already
            // defined. Two commands on one key: the first keeps it.
            if (jcommand_fromid(other) == jcommand_fromid(id))
                return;
            error("menubar: %s is the key of another command already",
                  press.getTextDescription().toRawUTF8());
            return;
        }
    keys_.emplace(id, press);
}

void KivMenuModel::addItemsWithCommands(t_jm *m)
{
    for (t_jm *item : items_of(m)) {
        if (item->cmdid) {
            ids_.addIfNotAlreadyThere(int(item->cmdid));
            // The key equivalents come with the commands' items.
            t_jcommand *c = jcommand_fromid(item->cmdid);
            if (c && (c->shortcut.kind == 1 || c->shortcut.kind == 2))
                defineKeyPress(item->cmdid, c->shortcut.kind,
                               c->shortcut.glyph == 23 ? juce::KeyPress::backspaceKey
                                                       : c->shortcut.key,
                               c->shortcut.modifiers, c->shortcut.fkey);
        } else if (item->submenu) {
            addItemsWithCommands(item->submenu);
        }
    }
}

void KivMenuModel::registerCommands()
{
    registered_ = false;
    if (manager_)
        commandManager();
}

const juce::KeyPress *KivMenuModel::keyPressFor(long id) const
{
    auto it = keys_.find(id);
    return it == keys_.end() ? nullptr : &it->second;
}

KivMenuModel *jm_model(bool make)
{
    if (!s_current && make)
        s_current = new KivMenuModel;
    return s_current;
}

// ----------------------------------------------------------- building menus

juce::PopupMenu jm_jucemenu(t_jm *m, KivMenuModel *model, bool popup, long *plain_ids,
                            std::map<int, JmChoice> *choices)
{
    long local = 0;
    long &plain = plain_ids ? *plain_ids : local;
    juce::PopupMenu menu;
    long index = 0;
    for (t_jm *item : items_of(m)) {
        juce::String text =
            popup ? cut_at_end(item->title->name) : juce::String::fromUTF8(item->title->name);
        if (item->submenu) {
            juce::PopupMenu sub = jm_jucemenu(item->submenu, model, popup, &plain, choices);
            menu.addSubMenu(text, sub, item->enabled != 0, nullptr, item->checked != 0);
        } else if (item->separator) {
            menu.addSeparator();
        } else if (item->header) {
            menu.addSectionHeader(text);
        } else if (!model || popup || !model->keyPressFor(item->cmdid)) {
            // A popup answers by index too: each of its items has an id of
            // its own.
            int id = int(popup || !item->cmdid ? JM_PLAINID_BASE + plain++ : item->cmdid);
            if (choices)
                (*choices)[id] = {item->cmdid, index};
            menu.addItem(id, text, item->enabled != 0, item->checked != 0);
        } else {
            model->setBuilding(item);
            menu.addCommandItem(&model->commandManager(), int(item->cmdid), text);
            model->setBuilding(nullptr);
        }
        index++;
    }
    return menu;
}

// ------------------------------------------------------------------- popups

void jm_setpopupshower(JmPopupShower shower)
{
    s_shower = std::move(shower);
}

long jm_popup(t_jm *m, void *view, long x, long y, long answerid, long deflt)
{
    (void)view;
    (void)deflt;
    if (!m)
        return 0;
    kiv_updatemenu(nullptr, m);
    if (KivMenuModel *model = jm_model(false))
        model->registerCommands();
    std::map<int, JmChoice> choices;
    long plain = 0;
    juce::PopupMenu menu = jm_jucemenu(m, jm_model(false), true, &plain, &choices);
    int chosen = s_shower ? s_shower(menu) : show_real(menu, x, y);
    auto it = choices.find(chosen);
    if (it == choices.end())
        return 0;
    return answerid ? it->second.cmdid : it->second.index;
}

// --------------------------------------------------------------------- bar

void jm_insertmenu(t_jm *m, long position)
{
    if (!m || position == -1)
        return;
    jm_model(true)->insert(m);
}

void jm_setbar(t_jmbar *bar)
{
    auto *model = reinterpret_cast<KivMenuModel *>(bar);
    if (s_main && s_main != model)
        s_main = nullptr;
    if (model) {
        model->registerCommands();
        s_main = model;
        s_current = model;
    } else {
        // A cleared bar: the next menu inserted starts a new model, and
        // whoever took the old one with jm_getbar keeps it.
        s_current = nullptr;
    }
    jm_updatebars();
}

t_jmbar *jm_getbar(void)
{
    return reinterpret_cast<t_jmbar *>(s_main ? s_main : s_current);
}

void jm_destroybar(t_jmbar *bar)
{
    auto *model = reinterpret_cast<KivMenuModel *>(bar);
    if (!model)
        return;
    if (s_main == model)
        s_main = nullptr;
    if (s_current == model)
        s_current = nullptr;
    delete model;
}

void jm_shutdown(void)
{
    jm_destroybar(reinterpret_cast<t_jmbar *>(s_current));
}

void jm_setshortcut(void *, long id, long kind, long key, long modifiers, long fkey)
{
    if (KivMenuModel *model = jm_model(false))
        model->defineKeyPress(id, kind, key, modifiers, fkey);
}

void jm_copyitems(void) {}

// ------------------------------------------------------------ window bars

void jm_hostbar(juce::DocumentWindow *window, bool keepcontent)
{
    // Only a window made before the menus waits for them: once they exist
    // the bar comes at once and its host keeps its content itself.
    if (window && s_hosts.emplace(window, BarHost{nullptr, keepcontent && !s_main}).second)
        jm_updatebars();
}

void jm_unhostbar(juce::DocumentWindow *window)
{
    if (!window || !s_hosts.erase(window))
        return;
    if (s_main)
        window->removeKeyListener(s_main->commandManager().getKeyMappings());
    window->setMenuBar(nullptr);
}

bool jm_keytaken(const juce::KeyPress &key)
{
    return s_main && s_main->commandManager().getKeyMappings()->findCommandForKeyPress(key) != 0;
}

void jm_updatebars(void)
{
    bool shown = cocoa_utils_menubarshown() != 0;
    for (auto &[w, host] : s_hosts) {
        juce::MenuBarModel *want = shown ? s_main : nullptr;
        if (host.model != want) {
            // A window opened before the menus existed (reopened from the
            // workspace at launch) was placed by its content: the bar grows
            // it above, or each launch would move the content down by the
            // bar and save it there. A bar hidden or shown later takes its
            // room from the content as before.
            const auto bounds = w->getBounds();
            const int top = w->getContentComponentBorder().getTop();
            show_bar(w, want);
            const int grown = w->getContentComponentBorder().getTop() - top;
            if (want && host.keepcontent && grown > 0 && !w->isFullScreen() && !w->isMinimised())
                w->setBounds(bounds.withTop(bounds.getY() - grown));
            host.model = want;
        }
        if (s_main) {
            host.keepcontent = false;
            w->removeKeyListener(s_main->commandManager().getKeyMappings());
            w->addKeyListener(s_main->commandManager().getKeyMappings());
        }
    }
}
