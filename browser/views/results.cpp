/*
 * Shows a list whose rows belong to a separate controller object. The box creates a component
 * holding a JUCE list, and the list's model asks the controller for counts, text, colours, menus
 * and drag sources through messages named after the box's prefix. A press or paint goes from the
 * list to a row component, then to the model, then to the controller. List rows and controller
 * rows differ by an offset of one while a status line shows; counting the rows sets that offset,
 * so the list must recount after a change before other code relies on it. The controller is held
 * weakly and looked up again for each task.
 */
#include "browser/views/results.h"

#include "box/box.h"
#include "box/jbox.h"
#include "dataview/characterheightfont.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher_accessors.h"
#include "view/jdrag.h"
#include "window/jpopupmenu.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace kiv::browser {
class Results;
}

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Made by object_alloc and reached by casting object pointers, so the box header must stay the
// first field, and results_new has to set the other fields itself.
struct ResultsBox {
    _jbox box;
    // Points to the component of the newest view. The view owns that component; this reads null
    // once it is deleted. The holder itself is on the heap because no constructor runs for this
    // struct.
    juce::Component::SafePointer<kiv::browser::ResultsComponent> *component;
    weakref *controller; // null for no controller; reads null once it is freed
    symbol *controllername;
    symbol *prefix;
    symbol *kind;
    atom_long selected; // the attribute's slot; the list holds the value
    // Read when a view's component is built, so a change shows in the next view rather than in an
    // existing list.
    char multiselect;
};

kivclass *s_results = nullptr;
// When set, it answers in place of the popup menu: it gets the item texts and returns a choice
// counted from 1, or 0 for none.
kiv::browser::ResultsMenuChooser s_chooser;

// A plain argument as the kernel passes it.
void *arg(atom_long v)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(v));
}

// The submenu marks and the 14-pixel zone that opens the submenu.
constexpr int kSubmenuZone = 14;
constexpr int kTextInset = 5;
constexpr int kSubmenuTextInset = 20;

} // namespace

namespace kiv::browser {

class ResultsRowComponent;

// The list's model: it asks the controller everything.
class Results : public juce::ListBoxModel {
public:
    Results(ResultsBox *box, ResultsComponent *component) : box_(box), component_(component) {}

    // The controller, or null once it was freed (or there never was one).
    object *controller() const { return box_->controller ? weakref_get(box_->controller) : nullptr; }

    // Joins prefix and base with an underscore: "results" and "count" give "results_count". The
    // result is cached under the base's symbol, so a name once used keeps the prefix it was first
    // built with.
    symbol *selector(const char *base)
    {
        symbol *b = S(base);
        if (auto it = selectors_.find(b); it != selectors_.end())
            return it->second;
        const char *prefix = box_->prefix && box_->prefix->name ? box_->prefix->name : "";
        symbol *full = S((std::string(prefix) + "_" + base).c_str());
        selectors_.emplace(b, full);
        return full;
    }

    // Rows above the controller's: one while the controller reports a status.
    int statusRows()
    {
        object *c = controller();
        if (!c)
            return 0;
        // Starts null, so a controller that leaves it alone reports no status, the same as an
        // empty text.
        char *text = nullptr;
        object_method(c, selector("status"), &text);
        // Copied here because paintInternal draws it later without asking the controller again.
        statusText_ = text ? juce::String::fromUTF8(text) : juce::String();
        return statusText_.isEmpty() ? 0 : 1;
    }
    int offset() const { return offset_; }

    // Counting has side effects the rest of the model needs: it renews statusText_, offset_ and
    // rows_. The offset comes first because the limit below subtracts it.
    int getNumRows() override
    {
        offset_ = statusRows();
        // Cleared before the early return, so that without a controller refreshComponentForRow
        // treats each row as past the end.
        rows_ = 0;
        object *c = controller();
        if (!c)
            return 0;
        atom_long n = 0;
        object_method(c, selector("count"), &n);
        if (n < 0)
            n = 0;
        // The list measures all its rows in int pixels: a count past that
        // would overflow its height, so the list stops where pixels end.
        const atom_long most = atom_long(INT_MAX / std::max(1, list()->getRowHeight())) - 1 - offset_;
        // With rows 20 pixels high, INT_MAX / 20 is 107374182. Less one, and less one more for a
        // status row, that leaves 107374180 controller rows, or 107374181 in the list, whose
        // height of 2147483620 still fits an int.
        if (n > most)
            n = most;
        rows_ = int(n) + offset_;
        return rows_;
    }

    void paintInternal(int row, juce::Graphics &g, int textOffset, int width, int height, bool selected);

    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override
    {
        paintInternal(row, g, 0, width, height, selected);
    }

    juce::Component *refreshComponentForRow(int row, bool selected, juce::Component *existing) override;

    void listBoxItemClicked(int row, const juce::MouseEvent &e) override { itemClicked(row, e.x); }
    // Opens the submenu only for a press at x 0 to 14 in a row that reports submenu items. The
    // status row never does.
    void itemClicked(int row, int x)
    {
        object *c = controller();
        if (x > kSubmenuZone || !c || row < offset_)
            return;
        atom_long n = 0;
        object_method(c, selector("itemsubmenucount"), arg(row - offset_), &n);
        // Goes through the box with the list row, not the controller row: results_popup needs the
        // list row to find its rectangle and takes the offset off itself.
        if (n != 0)
            object_method(&box_->box.b_ob, S("popup"), selector("itemsubmenupopup"), arg(row));
    }

    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &) override { send("itemdblclick", row); }

    // JUCE passes -1 when nothing is left selected; the test drops that as well as the status row.
    void selectedRowsChanged(int row) override
    {
        if (row >= offset_)
            send("itemselected", row);
    }

    // Gathers the selected rows into one drag and returns it as text. An empty string means there
    // is nothing to drag, and mouseDrag relies on that.
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override
    {
        object *c = controller();
        if (!c)
            return juce::String();
        _jdrag *drag = nullptr;
        for (int i = 0; i < rows.size(); i++) {
            // Indexing a SparseSet gives the i-th selected row across its ranges: for rows 2, 3
            // and 7, index 2 gives 7.
            const int row = rows[i];
            if (row < offset_)
                continue;
            object *source = nullptr;
            object_method(c, selector("getdrag"), arg(row - offset_), &source);
            if (!source)
                continue;
            // Created at the first real source, so a selection without any ends in the empty
            // string.
            if (!drag)
                drag = jdrag_new();
            jdrag_addsource(drag, source, nullptr);
        }
        if (!drag)
            return juce::String();
        const char *text = jdrag_tostring(drag);
        return juce::String::fromUTF8(text ? text : "");
    }

    void contextualMenu(int row, juce::Point<int> screen);

    // Sends a message whose one argument is the list row.
    void send(const char *base, int row)
    {
        // The controller gets its own numbering: under a status row, list row 3 is sent as 2. The
        // status row sends nothing.
        if (object *c = controller(); c && row >= offset_)
            object_method(c, selector(base), arg(row - offset_));
    }

    ResultsBox *box() const { return box_; }
    juce::ListBox *list() const;

private:
    ResultsBox *box_;
    ResultsComponent *component_;
    std::unordered_map<symbol *, symbol *> selectors_;
    juce::String statusText_;
    // 0 or 1, as set by the last getNumRows.
    int offset_ = 0;
    int rows_ = 0; // as last counted
};

class ResultsComponent : public juce::Component {
public:
    explicit ResultsComponent(ResultsBox *box) : box_(box), model_(box, this)
    {
        list_.setModel(&model_);
        list_.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list_.setMultipleSelectionEnabled(box->multiselect != 0);
        addAndMakeVisible(list_);
    }
    // Detaches the model while both members still exist, so the list cannot call it during
    // teardown.
    ~ResultsComponent() override { list_.setModel(nullptr); }

    void resized() override { list_.setBounds(getLocalBounds()); }

    juce::ListBox &list() { return list_; }
    Results &model() { return model_; }
    ResultsBox *box() const { return box_; }
    void forgetBox() { box_ = nullptr; }

private:
    ResultsBox *box_;
    // Declared before list_ so that it is destroyed after it: the list's row components keep raw
    // pointers to the model. It is also built first, so its constructor may store the component
    // but must not touch the list.
    Results model_;
    juce::ListBox list_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ResultsComponent)
};

juce::ListBox *Results::list() const
{
    return &component_->list();
}

class ResultsRowComponent : public juce::Component {
public:
    ResultsRowComponent(Results *model, std::unique_ptr<juce::Component> preview, int row, bool selected)
        : model_(model), preview_(std::move(preview)), selected_(selected)
    {
        // The row only paints and hands clicks to itself; the list's own
        // row under it must not see them twice.
        if (preview_)
            addAndMakeVisible(*preview_);
        setRow(row);
    }

    // The list reuses row components as it scrolls, so this runs again for each new row. The
    // preview is kept but gets the new row's file name as its component ID and is then set up
    // afresh. The status row, or a row without a name, gives an empty ID.
    void setRow(int row)
    {
        row_ = row;
        if (!preview_)
            return;
        char *name = nullptr;
        const int offset = model_->offset();
        if (object *c = model_->controller(); c && row >= offset)
            object_method(c, model_->selector("rowfilename"), arg(row - offset), &name);
        preview_->setComponentID(juce::String::fromUTF8(name ? name : ""));
        if (auto *p = dynamic_cast<PreviewComponent *>(preview_.get()))
            p->initializePreview();
    }
    void setSelected(bool s)
    {
        if (s != selected_) {
            selected_ = s;
            repaint();
        }
    }
    juce::Component *preview() const { return preview_.get(); }

    void resized() override
    {
        // A square one pixel in from the edges: a row 24 high gets a preview of 22 by 22.
        if (preview_)
            preview_->setBounds(1, 1, std::max(0, getHeight() - 2), std::max(0, getHeight() - 2));
    }

    void paint(juce::Graphics &g) override
    {
        // The preview's width pushes the text right: a preview 22 wide moves it from 5 to 27.
        model_->paintInternal(row_, g, preview_ ? preview_->getWidth() : 0, getWidth(), getHeight(), selected_);
    }

    void mouseEnter(const juce::MouseEvent &) override { model_->send("displayinfo", row_); }
    void mouseExit(const juce::MouseEvent &) override {}

    void mouseDown(const juce::MouseEvent &e) override
    {
        press(e.x, e.getNumberOfClicks(), e.mods, e.getScreenPosition());
    }

    // The press, in the order that decides it: a double click opens the
    // row, a right click asks for its menu (neither touches the
    // selection), anything else may open the submenu and then selects.
    void press(int x, int clicks, juce::ModifierKeys mods, juce::Point<int> screen)
    {
        // The first press of a double click arrives with a count of 1, so it has already gone
        // through the selecting path below.
        if (clicks >= 2) {
            model_->send("itemdblclick", row_);
            return;
        }
        // Right button only: Ctrl is Command on Linux and toggles rows.
        if (mods.isRightButtonDown()) {
            model_->contextualMenu(row_, screen);
            return;
        }
        // Both guards must be taken before itemClicked, since this row and its model may be gone
        // afterwards. The raw list pointer is used only once the guards still hold.
        juce::Component::SafePointer<ResultsRowComponent> self(this);
        juce::ListBox *list = model_->list();
        juce::Component::SafePointer<juce::ListBox> safeList(list);
        model_->itemClicked(row_, x);
        // The submenu may have run a nested loop that rebuilt the list.
        if (self && safeList)
            list->selectRowsBasedOnModifierKeys(row_, mods, false);
    }

    void mouseDrag(const juce::MouseEvent &e) override
    {
        // Drag events keep coming while the mouse moves; the flag lets one press start at most one
        // drag, until mouseUp clears it.
        if (dragging_)
            return;
        juce::ListBox *list = model_->list();
        // A Ctrl press may just have toggled the last selected row off.
        if (list->getNumSelectedRows() == 0)
            return;
        const juce::SparseSet<int> rows = list->getSelectedRows();
        const juce::var description = model_->getDragSourceDescription(rows);
        if (description.toString().isEmpty())
            return;
        dragging_ = true;
        // JUCE needs a DragAndDropContainer among the list's parents to start a drag; without one
        // the gesture does nothing.
        if (juce::DragAndDropContainer::findParentDragContainerFor(list))
            list->startDragAndDrop(e, rows, description, true);
    }

    void mouseUp(const juce::MouseEvent &) override { dragging_ = false; }

private:
    Results *model_;
    std::unique_ptr<juce::Component> preview_; // the row's own: freed with it
    int row_ = 0;
    bool selected_ = false;
    bool dragging_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ResultsRowComponent)
};

// Draws one row for both the plain list row and ResultsRowComponent. The order matters:
// background, frame, submenu marks, then text, each over the last. textOffset is the room a
// preview takes on the left.
void Results::paintInternal(int row, juce::Graphics &g, int textOffset, int width, int height, bool selected)
{
    object *c = controller();
    if (row < offset_) {
        g.setColour(juce::Colours::grey);
        g.setFont(CharacterHeightFont(jbox_get_fontname(&box_->box.b_ob)->name,
                                      float(jbox_get_fontsize(&box_->box.b_ob)), 0).font());
        g.drawText(statusText_, kTextInset + textOffset, 0, width - kTextInset - textOffset, height,
                   juce::Justification(juce::Justification::left), true);
        return;
    }
    const atom_long r = row - offset_;
    // Fully transparent and with an empty label to start with, so a row whose controller is gone
    // draws nothing.
    _jrgba bg{0, 0, 0, 0}, frame{0, 0, 0, 0}, text{0, 0, 0, 0};
    juce::String label;
    if (c) {
        object_method(c, selector("itemcolors"), arg(r), arg(selected ? 1 : 0), &bg, &frame, &text);
        char *t = nullptr;
        char mustFree = 0;
        object_method(c, selector("getitem"), arg(r), arg(selected ? 1 : 0), &t, nullptr, nullptr, &mustFree);
        // Copied into the label before the buffer is released. The controller sets mustFree when
        // the text is the caller's to free.
        label = juce::String::fromUTF8(t ? t : "");
        if (t && mustFree)
            sysmem_freeptr(t);
    }
    g.fillAll(juce_color_from_jrgba(&bg));
    const juce::Colour frameColour = juce_color_from_jrgba(&frame);
    if (frameColour.getAlpha() != 0) {
        g.setColour(frameColour);
        g.drawRect(juce::Rectangle<float>(0, 0, float(width), float(height)), 2.0f);
    }
    g.setColour(juce_color_from_jrgba(&text));
    int inset = kTextInset;
    atom_long submenu = 0;
    if (c)
        object_method(c, selector("itemsubmenucount"), arg(r), &submenu);
    if (submenu != 0) {
        // Two triangles around the middle: in a row 24 high, m is 12, so the tips are at y 6 and
        // 18 and the bases at 10 and 14. They span x 7 to 13, within the zone itemClicked tests.
        const float m = float(height) * 0.5f;
        juce::Path p;
        p.addTriangle(10, m - 6, 7, m - 2, 13, m - 2);
        p.addTriangle(10, m + 6, 7, m + 2, 13, m + 2);
        g.fillPath(p);
        inset = kSubmenuTextInset;
    }
    symbol *fontname = jbox_get_fontname(&box_->box.b_ob);
    g.setFont(CharacterHeightFont(fontname && fontname->name ? fontname->name : "",
                                  float(jbox_get_fontsize(&box_->box.b_ob)), 0)
                  .font());
    // The insets add up: with submenu marks and a preview 22 wide the text starts at 20 + 22 = 42,
    // and its width shrinks by as much to end at the row's edge.
    const int x = inset + textOffset;
    g.drawText(label, x, 0, width - x, height, juce::Justification(juce::Justification::left), true);
}

// JUCE hands over the existing component and takes the returned one, so each path must either
// return the old one or delete it. The row range is judged by rows_ from the last count.
juce::Component *Results::refreshComponentForRow(int row, bool selected, juce::Component *existing)
{
    // The list asks for rows past its end too: they show nothing, and a
    // row going away frees its preview with it.
    if (row < 0 || row >= rows_) {
        delete existing;
        return nullptr;
    }
    if (existing) {
        if (auto *r = dynamic_cast<ResultsRowComponent *>(existing)) {
            // Reuse keeps the preview already made; setRow points it at the new row instead of
            // asking the controller for another.
            r->setRow(row);
            r->setSelected(selected);
            return r;
        }
        delete existing; // the list hands it over; nobody else would free it
        return nullptr;
    }
    // Stays null for the status row or when the controller offers none; the row then uses its full
    // width for text. A preview that is returned becomes the row component's property.
    juce::Component *preview = nullptr;
    if (object *c = controller(); c && row >= offset_)
        object_method(c, selector("previewcomponent"), arg(row - offset_), &preview);
    return new ResultsRowComponent(this, std::unique_ptr<juce::Component>(preview), row, selected);
}

// Asks the controller for the row's items, shows them and reports the choice. Whatever is needed
// after the menu is put in locals first, because this model may not survive the menu's loop.
void Results::contextualMenu(int row, juce::Point<int> screen)
{
    object *c = controller();
    if (!c || row < offset_)
        return;
    atom_long count = 0;
    symbol **items = nullptr;
    object_method(c, selector("getcontextmenu"), arg(row - offset_), &count, &items);
    if (count <= 0 || !items)
        return;
    std::vector<std::string> texts;
    // Copied before the menu runs. An item without a name still gets an empty entry, so later
    // items keep their numbers: in a list of three with the second unnamed, the third is still
    // choice 3.
    for (atom_long i = 0; i < count && i < INT_MAX; i++)
        texts.push_back(items[i] && items[i]->name ? items[i]->name : "");
    // Built now because selector() uses the model and its box.
    symbol *message = selector("contextmenu");
    const atom_long controllerRow = row - offset_;
    // The menu runs a nested loop: the box, its list or the controller may
    // be gone when it returns.
    WeakWatch box(&box_->box.b_ob);
    // A reference of its own, since the box's would go with the box.
    weakref *controllerRef = weakref_new(c);
    int choice = 0;
    if (s_chooser) {
        choice = s_chooser(texts);
    } else {
        t_jpopupmenu *menu = jpopupmenu_create();
        jpopupmenu_setstandardstyle(menu, 1, 0, 0);
        // Numbering starts at 1, leaving 0 to mean that nothing was chosen.
        for (size_t i = 0; i < texts.size(); i++)
            jpopupmenu_additem(menu, int(i + 1), texts[i].c_str(), nullptr, 0, 0, nullptr);
        choice = jpopupmenu_popup(menu, _jpoint{double(screen.x), double(screen.y)}, 0);
        jpopupmenu_destroy(menu);
    }
    object *still = weakref_get(controllerRef);
    weakref_free(controllerRef);
    // Sent only if an item was chosen and both box and controller outlived the menu; only locals
    // are used here.
    if (choice > 0 && !box.gone() && still)
        object_method(still, message, arg(controllerRow), arg(choice));
}

// Finds the newest view's component from any object. The class check comes before the cast, so an
// object of another class gives null.
ResultsComponent *results_component(object *box)
{
    if (!box || !s_results || object_class(box) != s_results)
        return nullptr;
    auto *x = reinterpret_cast<ResultsBox *>(box);
    return x->component ? x->component->getComponent() : nullptr;
}

juce::ListBox *results_listbox(ResultsComponent *c)
{
    return c ? &c->list() : nullptr;
}

void results_setmenuchooser(ResultsMenuChooser chooser)
{
    // An empty chooser brings the popup menu back.
    s_chooser = std::move(chooser);
}

namespace {
ResultsRowComponent *row_component(ResultsComponent *c, int row)
{
    // The list keeps components only for rows around the visible part, so a row scrolled out of
    // view gives null, and its callers then do nothing.
    return c ? dynamic_cast<ResultsRowComponent *>(c->list().getComponentForRowNumber(row)) : nullptr;
}
} // namespace

void results_press(ResultsComponent *c, int row, int x, int clicks, juce::ModifierKeys mods)
{
    // Takes the same path as a real press, at the given x and half the row's height.
    if (auto *r = row_component(c, row))
        r->press(x, clicks, mods, r->localPointToGlobal(juce::Point<int>(x, r->getHeight() / 2)));
}

std::string results_dragdescription(ResultsComponent *c)
{
    if (!c || c->list().getNumSelectedRows() == 0)
        return {};
    return c->model().getDragSourceDescription(c->list().getSelectedRows()).toString().toStdString();
}

juce::Component *results_preview(ResultsComponent *c, int row)
{
    auto *r = row_component(c, row);
    return r ? r->preview() : nullptr;
}

} // namespace kiv::browser

// ------------------------------------------------------------ the box

namespace {

using kiv::browser::ResultsComponent;

ResultsComponent *component_of(ResultsBox *x)
{
    return x->component ? x->component->getComponent() : nullptr;
}

// Creates the box in a fixed order: defaults, then saved attributes, then the controller, which
// needs the name those attributes set. Gives null without a dictionary or before the class is
// registered.
void *results_new(symbol *, long argc, atom *argv)
{
    object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_results)
        return nullptr;
    auto *x = reinterpret_cast<ResultsBox *>(object_alloc(s_results));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0x43, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    // Must exist before the attributes are processed: a saved "selected" calls
    // results_setselected, which looks through it for a list and, finding none yet, drops the
    // value.
    x->component = new juce::Component::SafePointer<ResultsComponent>();
    x->controller = nullptr;
    x->controllername = nullptr;
    x->prefix = S("results");
    x->kind = nullptr;
    x->selected = 0;
    x->multiselect = 0;
    // Runs after the defaults so that saved values replace them.
    attr_dictionary_process(&x->box.b_ob, reinterpret_cast<struct _dictionary *>(d));
    // Looked up once: a controller bound later is not seen, and one that
    // is freed reads as none through the weak reference.
    if (x->controllername && x->controllername->thing)
        x->controller = weakref_new(static_cast<object *>(x->controllername->thing));
    jbox_ready(&x->box);
    return x;
}

void results_free(ResultsBox *x)
{
    // The component belongs to its view and may outlive the box, so it is told first.
    if (ResultsComponent *c = component_of(x))
        c->forgetBox();
    // Frees the holder only, not the component it points to.
    delete x->component;
    x->component = nullptr;
    weakref_free(x->controller);
    x->controller = nullptr;
    jbox_free(&x->box);
}

// Accepts view messages that need no work here: the view owns the component, and the SafePointer
// clears itself when that is deleted.
void results_nothing(ResultsBox *, object *) {}

// Makes a list for a new view and hands it over. With several views each keeps its own list, but
// refresh, popup and the selection reach only the newest.
void results_newpatcherview(ResultsBox *x, object *view)
{
    if (!view || !zgetfn(view, S("setcontainedcomponent")))
        return;
    auto *c = new ResultsComponent(x);
    c->setVisible(true);
    // Null means the view took the component and now owns it.
    if (object_method(view, S("setcontainedcomponent"), x, c) != nullptr) {
        delete c; // the view took nothing: nobody would own it
        return;
    }
    *x->component = c;
}

void results_refresh(ResultsBox *x)
{
    if (ResultsComponent *c = component_of(x)) {
        juce::ListBox &l = c->list();
        // Deselected before the recount, so old row numbers do not end up selecting different
        // items. The controller gets no "itemselected" for it, as the model drops the -1.
        l.deselectAllRows();
        // Makes the list call getNumRows, which renews the offset and row count, and then refresh
        // its row components.
        l.updateContent();
        l.scrollToEnsureRowIsOnscreen(0);
        l.repaint();
    }
    // Sent even when no view exists.
    object_notify(&x->box.b_ob, S("results_refreshed"), nullptr);
}

// Takes a list row: under a status row, the controller's row 0 is row 1 here. The range test keeps
// the narrowing to int exact.
void results_repaintrow(ResultsBox *x, atom_long row)
{
    if (ResultsComponent *c = component_of(x); c && row >= 0 && row < INT_MAX)
        c->list().repaintRow(int(row));
}

// Second half of a submenu press: Results::itemClicked sends "popup" here, and this passes the
// given message on to the controller with its own row number and the row's rectangle.
void results_popup(ResultsBox *x, symbol *message, atom_long row)
{
    ResultsComponent *c = component_of(x);
    object *controller = x->controller ? weakref_get(x->controller) : nullptr;
    if (!c || !controller || !message || row < 0 || row >= INT_MAX)
        return;
    juce::ListBox &l = c->list();
    // The row's position within the list, turned into screen coordinates so that a menu can be
    // placed beside it.
    const juce::Rectangle<int> r = l.localAreaToGlobal(l.getRowPosition(int(row), true));
    _jrect rect{double(r.getX()), double(r.getY()), double(r.getWidth()), double(r.getHeight())};
    const int offset = c->model().offset();
    if (row >= offset)
        object_method(controller, message, reinterpret_cast<void *>(intptr_t(row - offset)), &rect);
}

// Reports list rows, counting a status row: the controller's row 2 reads as 3 while one shows.
// Without a view the result is empty.
kiv_err results_getselected(ResultsBox *x, object *, long *ac, atom **av)
{
    std::vector<atom_long> rows;
    if (ResultsComponent *c = component_of(x)) {
        const juce::SparseSet<int> s = c->list().getSelectedRows();
        for (int i = 0; i < s.size(); i++)
            rows.push_back(s[i]);
    }
    char alloc = 0;
    if (rows.empty()) {
        // An empty list, not a missing one.
        *ac = 0;
        *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom))));
        return *av ? 0 : -4;
    }
    // Both failures to get memory return -4.
    if (atom_alloc_array(long(rows.size()), ac, av, &alloc) != 0)
        return -4;
    for (size_t i = 0; i < rows.size(); i++)
        atom_setlong(*av + i, rows[i]);
    *ac = long(rows.size());
    return 0;
}

// Takes list rows, as results_getselected gives them. Without a view the values are dropped and
// the call still succeeds.
kiv_err results_setselected(ResultsBox *x, object *, long ac, atom *av)
{
    ResultsComponent *c = component_of(x);
    if (!c)
        return 0;
    juce::SparseSet<int> s;
    for (long i = 0; i < ac && av; i++) {
        const atom_long v = atom_getlong(av + i);
        // Ranges exclude their end, so 4 becomes 4 to 5 and selects one row. Keeping v below
        // INT_MAX lets v + 1 fit an int; repeated rows merge in the set.
        if (v >= 0 && v < INT_MAX)
            s.addRange({int(v), int(v) + 1});
    }
    // The notification leads to selectedRowsChanged, so the controller hears of this selection as
    // it does of a click.
    c->list().setSelectedRows(s, juce::sendNotification);
    return 0;
}

// A null def registers the attribute without a default.
void add_symbol_attr(kivclass *c, const char *name, size_t offset, const char *def)
{
    class_addattr(c, attr_offset_new(name, S("symbol"), 0, nullptr, nullptr, long(offset)));
    if (def)
        class_attr_addattr_parse(c, name, "default", S("symbol"), 0, def);
}

} // namespace

// Registers the class once; a repeated call finds s_results set and returns 0.
extern "C" long results_initclass(void)
{
    if (s_results)
        return 0;
    kivclass *c = class_new("results", kiv::as_method(results_new), kiv::as_method(results_free),
                            sizeof(ResultsBox), nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    // results_new depends on this flag, since it refuses to build a box without a dictionary
    // argument.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, kiv::as_method(jbox_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(results_nothing), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(results_nothing), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(results_nothing), "freepatcherview", A_CANT, 0);
    class_addmethod(c, kiv::as_method(results_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, kiv::as_method(results_refresh), "refresh", 0);
    class_addmethod(c, kiv::as_method(results_repaintrow), "repaintrow", A_CANT, 0);
    class_addmethod(c, kiv::as_method(results_popup), "popup", A_CANT, 0);

    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 100. 100.");
    add_symbol_attr(c, "prefix", offsetof(ResultsBox, prefix), "results");
    add_symbol_attr(c, "kind", offsetof(ResultsBox, kind), nullptr);
    add_symbol_attr(c, "controllername", offsetof(ResultsBox, controllername), nullptr);
    // Has its own getter and setter because the value lives in the list; the field only supplies
    // an offset.
    class_addattr(c, attr_offset_new("selected", S("long"), 0, kiv::as_method(results_getselected),
                                     kiv::as_method(results_setselected), long(offsetof(ResultsBox, selected))));
    class_addattr(c, attr_offset_new("multiselect", S("char"), 0, nullptr, nullptr,
                                     long(offsetof(ResultsBox, multiselect))));
    class_register(S("box"), c);
    // Set last: until then results_new and results_component both return null.
    s_results = c;
    return 0;
}
