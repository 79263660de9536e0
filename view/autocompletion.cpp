// Object-box completion: the component's state, its talk with the box's
// completion object, ranking and the editing of the editor's text.
#include "view/autocompletion.h"
#include "view/autocompletion_content.h"
#include "view/autocompletion_internal.h"
#include "view/boxcomponent.h"
#include "view/textfield.h"

#include "data/dictionary.h"
#include "data/hashtab.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/prefkeys.h"
#include "files/searchpath.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/smallutils.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "window/closebutton.h"

#include <algorithm>
#include <map>

namespace kiv::view {

namespace completion {

// Offers completions for the text typed into a box and writes the chosen one back into its editor.
// Key presses, mouse clicks and text changes lead to tryToComplete(), which asks the completion
// object for the token mode: 0 completes names, 1 shows arguments, 2 attributes. The pass for that
// mode gathers its rows, and updateListBox() then opens, refreshes or removes the popup. Edits
// made here go through setEditorText(), which keeps their change notice from starting another
// pass. The popup size and the set of winners live in this one state, shared by all components and
// built on first use.
Shared &shared()
{
    static Shared s;
    return s;
}

juce::Colour colour(const char *name)
{
    juce::Colour c = juce::Colours::black;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

} // namespace completion

using completion::Shared;
using completion::shared;
using completion::utf8;

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The completion object's own function for a message, or null.
template <typename Fn>
Fn completion_fn(object *o, const char *selector)
{
    // A null object or a missing method both give null, and the callers test for that and skip the
    // step.
    method m = o ? my_object_getmethod(o, S(selector)) : nullptr;
    return m ? fn_cast<Fn>(m) : nullptr;
}

void read_winners_file()
{
    Shared &s = shared();
    if (s.winnersRead)
        return;
    pathid folder = 0;
    char name[KIV_PATH_BUFSIZE];
    // When the folder or file is not found, winnersRead stays false, so the next component made
    // looks again.
    if (path_sysnameinpath("interfaces", &folder) != 0 ||
        path_toabsolutesystempath(folder, "winners.json", name) != 0)
        return;
    const juce::File file(juce::String::fromUTF8(name));
    if (!file.existsAsFile())
        return;
    s.winners.clear();
    read_completion_winners(file.loadFileAsString().toRawUTF8(), s.winners);
    // A file that does not parse is not read again for every edit.
    s.winnersRead = true;
}

juce::String first_word(const juce::String &text)
{
    // "metro 500" gives "metro"; text that begins with a blank gives an empty word.
    const int blank = text.indexOfAnyOf(" \t\r\n");
    return blank < 0 ? text : text.substring(0, blank);
}

bool starts_without_case(const juce::String &name, const juce::String &prefix)
{
    // A name shorter than the prefix fails, because its whole text is compared with the longer
    // prefix. An empty prefix matches any name.
    return name.substring(0, prefix.length()).equalsIgnoreCase(prefix);
}

} // namespace

// Picks one best name for the top, then lists used names before unused ones. For "me" with
// message, metro, meter and number, where only number is in the history and meter is a winner, the
// result is meter, number, message, metro.
std::vector<symbol *> rank_completion_names(const std::vector<symbol *> &names,
                                            const juce::String &prefix, _hashtab *history,
                                            const std::set<symbol *> &winners)
{
    symbol *exact = nullptr;
    std::vector<symbol *> starts, others;
    for (symbol *n : names) {
        const juce::String name = utf8(n->name);
        // Only the first exact match is set apart; a second one that differs in case joins the
        // names that start with the prefix.
        if (!exact && name.equalsIgnoreCase(prefix))
            exact = n;
        else
            (starts_without_case(name, prefix) ? starts : others).push_back(n);
    }
    // Newest first; equal times keep the query's order.
    auto byDate = [history](std::vector<symbol *> &from) {
        std::vector<std::pair<atom_long, symbol *>> dated;
        std::vector<symbol *> rest;
        for (symbol *n : from) {
            atom_long when = 0;
            if (history && hashtab_lookuplong(history, n, &when) == 0)
                dated.emplace_back(when, n);
            else
                rest.push_back(n);
        }
        std::stable_sort(dated.begin(), dated.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        // The dated names leave the source list, so after this a name is in one list only and
        // cannot be put out twice.
        from = rest;
        std::vector<symbol *> out;
        for (auto &d : dated)
            out.push_back(d.second);
        return out;
    };
    // These calls also shrink starts and others to the names without a history date.
    std::vector<symbol *> startsHistory = byDate(starts), othersHistory = byDate(others);
    auto take = [](std::vector<symbol *> &from, size_t at) {
        symbol *n = from[at];
        from.erase(from.begin() + static_cast<long>(at));
        return n;
    };
    auto winner = [&winners](const std::vector<symbol *> &from) {
        for (size_t i = 0; i < from.size(); i++)
            if (winners.count(from[i]))
                return static_cast<long>(i);
        return -1L;
    };
    symbol *first = exact;
    // The top place goes to the exact match, else to the newest used name that starts with the
    // prefix, then to an unused one that does, then to the remaining lists in the same way.
    for (std::vector<symbol *> *from : {&startsHistory, &starts, &othersHistory, &others}) {
        if (first)
            break;
        if (from->empty())
            continue;
        long at = 0;
        // Winners count only among names without history. With no winner the -1 becomes 0, the
        // first in query order; in the history lists index 0 is the newest.
        if (from == &starts || from == &others)
            at = std::max(0L, winner(*from));
        first = take(*from, static_cast<size_t>(at));
    }
    std::vector<symbol *> out;
    if (first)
        out.push_back(first);
    // Here a used name that does not start with the prefix comes before an unused one that does.
    for (auto *from : {&startsHistory, &othersHistory, &starts, &others})
        out.insert(out.end(), from->begin(), from->end());
    if (out.size() < names.size())
        post("we lost %d entries along the way\n", static_cast<int>(names.size() - out.size()));
    return out;
}

// Expects an object of objects, each with a "winners" list of names. {"a": {"winners": ["metro",
// 5]}} adds metro and counts one skipped entry. Names are added to what out already holds, and the
// result is true even if some were skipped.
bool read_completion_winners(const char *json, std::set<symbol *> &out)
{
    _dictionary *d = json ? dictionary_fromjson(json) : nullptr;
    if (!d) {
        error("winners.json: not a JSON object; completion goes on without winners");
        return false;
    }
    long n = 0;
    symbol **keys = nullptr;
    long skipped = 0;
    if (dictionary_getkeys_ordered(d, &n, &keys) == 0) {
        for (long i = 0; i < n; i++) {
            object *entry = nullptr;
            // An entry of another kind is counted as skipped, while a dictionary without "winners"
            // is passed over silently below.
            if (dictionary_getdictionary(d, keys[i], &entry) != 0 || !entry ||
                object_classname(entry) != S("dictionary")) {
                skipped++;
                continue;
            }
            long ac = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(reinterpret_cast<_dictionary *>(entry), S("winners"), &ac,
                                    &av) != 0)
                continue;
            for (long j = 0; j < ac; j++) {
                if (atom_gettype(av + j) == A_SYM)
                    out.insert(atom_getsym(av + j));
                else
                    skipped++;
            }
        }
        // The keys are released with the count they came with, while the dictionary still exists.
        dictionary_freekeys(d, n, keys);
    }
    object_free(d);
    if (skipped)
        error("winners.json: %ld entries that are not names skipped", skipped);
    return true;
}

void AutoCompletionComponent::resetSharedState(const char *winnersJson)
{
    // Forgets the remembered popup size as well. Without JSON, winnersRead is false again and the
    // next component reads the file.
    shared() = Shared();
    if (winnersJson) {
        read_completion_winners(winnersJson, shared().winners);
        // Set even when the text did not parse, so the file cannot replace what the caller gave.
        shared().winnersRead = true;
    }
}

AutoCompletionComponent::AutoCompletionComponent(BoxComponent *box, juce::TextEditor &editor,
                                                 object *completion, double bottomMargin)
    : juce::ResizableWindow("Completion", false), juce::ComponentMovementWatcher(&editor), box_(box),
      editor_(editor), completion_(completion), bottomMargin_(bottomMargin)
{
    setOpaque(true);
    setResizeLimits(250, 150, 5000, 5000);
    setResizable(true, true);
    // The keyboard focus has to stay in the editor while the popup is up, so the window and its
    // button both refuse it.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setBroughtToFrontOnMouseClick(false);
    setInterceptsMouseClicks(true, true);
    read_winners_file();
    editor_.addListener(this);
    done_ = std::make_unique<CloseButton>(TRANS("Done"));
    done_->setWantsKeyboardFocus(false);
    done_->setMouseClickGrabsKeyboardFocus(false);
    done_->addListener(this);
    Component::addAndMakeVisible(done_.get());
    // Read once here: a later change of the preference reaches only components made after it.
    spaceBarAccepts_ = g_kiv_autocompletionspace != 0;
}

AutoCompletionComponent::~AutoCompletionComponent()
{
    // The popup is torn down while the editor is still being listened to, and the listener
    // registration is undone last.
    done_->removeListener(this);
    done_.reset();
    removeListBox();
    editor_.removeListener(this);
}

juce::BorderSize<int> AutoCompletionComponent::getBorderThickness()
{
    // The strip of 20 at the bottom holds the Done button, which resized() puts from 15 to 3 above
    // the lower edge.
    return juce::BorderSize<int>(0, 0, 20, 0);
}

int AutoCompletionComponent::getDesktopWindowStyleFlags() const
{
    // A temporary window that ignores key presses lets typing go on in the editor below it.
    return juce::ResizableWindow::getDesktopWindowStyleFlags() |
           juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses;
}

void AutoCompletionComponent::paint(juce::Graphics &g)
{
    g.fillAll(completion::colour("toolbar_background_active"));
}

void AutoCompletionComponent::resized()
{
    juce::ResizableWindow::resized();
    // Sizes before the popup's own first sizing (the resize limits', the
    // empty content's) are not the user's.
    if (auto *c = sized_ ? getContentComponent() : nullptr) {
        // A width or height of 0 keeps the one remembered before. The size is shared, so a popup
        // of another box opens with it.
        if (c->getWidth())
            shared().windowHSize = c->getWidth();
        if (c->getHeight())
            shared().windowVSize = c->getHeight();
    }
    // The button does not exist yet during the first calls in the constructor and is gone before
    // the destructor closes the popup, hence the test.
    if (done_)
        done_->setBounds(7, getHeight() - 15, 12, 12);
}

// ---- the popup ----------------------------------------------------------

void AutoCompletionComponent::showListBox()
{
    if (!listBox_) {
        listBox_ = std::make_unique<HierarchicalListBox>("", this);
        content_ = new AutoCompletionContentComp(*listBox_, *this);
        // The window owns the content from here on and content_ is only a plain pointer to it. The
        // false keeps the window from taking the content's size now; updateComponentBounds() sets
        // both.
        setContentOwned(content_, false);
        listBox_->setMouseClickGrabsKeyboardFocus(false);
        listBox_->setWantsKeyboardFocus(false);
        listBox_->setRowHeight(20);
        listBox_->getViewport()->setScrollBarsShown(true, false);
        // A popup opened straight into arguments or attributes shows their
        // descriptions too.
        content_->showDescription(tokenMode_ != 0);
    }
    // An editor off screen (a view never shown) gets no window.
    if (!isOnDesktop() && editor_.isShowing()) {
        // Placed before it goes on the desktop, so it does not appear at its old position first.
        adjustWindowPosition();
        addToDesktop(getDesktopWindowStyleFlags());
        setAlwaysOnTop(true);
        setVisible(true);
    }
}

void AutoCompletionComponent::removeListBox()
{
    // getNameInfo() returns early for a name it already knows, so the name is forgotten here to
    // have the next popup ask afresh.
    hasInfo_ = false;
    infoName_.clear();
    if (listBox_) {
        // The content refers to the list box and therefore goes first. This call deletes it, which
        // is why content_ must be nulled at once.
        clearContentComponent();
        content_ = nullptr;
        listBox_.reset();
    }
    if (isOnDesktop())
        removeFromDesktop();
    setVisible(false);
}

void AutoCompletionComponent::updateListBox(const juce::String &text, bool show)
{
    if (!show) {
        removeListBox();
        return;
    }
    showListBox();
    // Kept as the typed text: nameAutocomplete() compares a chosen name with it, and
    // topWasSelected() puts it back.
    listText_ = text;
    listBox_->updateContent();
    if (tokenMode_ != 0)
        listBox_->scrollToSectionHeader(getSectionAtIndex(0));
    updateComponentBounds();
}

void AutoCompletionComponent::adjustWindowPosition()
{
    const juce::Point<int> topLeft = editor_.getScreenPosition();
    // The popup's top left lies under the editor's lower left corner, bottomMargin_ further down.
    juce::Rectangle<int> r(topLeft.x,
                           topLeft.y + static_cast<int>(editor_.getHeight() + bottomMargin_),
                           getWidth(), getHeight());
    // Kept on the display: above the editor when there is no room below.
    if (editor_.isShowing()) {
        if (auto *display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(
                editor_.getScreenBounds())) {
            const juce::Rectangle<int> area = display->userArea;
            // With the area ending at 1000, an editor at 900 that is 20 high and a popup of 200,
            // the popup would end at 1120, so it moves up to 700 to 900. The constraint after this
            // handles the sides and the case of too little room above.
            if (r.getBottom() > area.getBottom())
                r.setY(topLeft.y - r.getHeight());
            r = r.constrainedWithin(area);
        }
    }
    setTopLeftPosition(r.getPosition());
    // notifyTextChanged() compares with this height to see whether the popup has to move.
    editorHeight_ = editor_.getHeight();
}

void AutoCompletionComponent::updateComponentBounds()
{
    Shared &s = shared();
    if (!content_)
        return;
    // Both sizes must be known, otherwise the default holds: 350 wide and 7 to 10 rows high, so 3
    // rows give 140 and 50 rows give 200.
    if (s.windowHSize && s.windowVSize) {
        content_->setSize(s.windowHSize, s.windowVSize);
    } else {
        const int rows = juce::jlimit(7, 10, listBox_->getNumRows());
        content_->setSize(350, 20 * rows);
    }
    sized_ = true;
    // The content fixes the window's size (with its border).
    const auto border = getBorderThickness();
    setSize(content_->getWidth() + border.getLeftAndRight(),
            content_->getHeight() + border.getTopAndBottom());
    if (isOnDesktop())
        adjustWindowPosition();
}

// ---- completion passes ----------------------------------------------------

void AutoCompletionComponent::tryToComplete(bool autofill)
{
    const juce::String text = editor_.getText();
    if (text.isEmpty()) {
        removeListBox();
        return;
    }
    const int oldMode = tokenMode_;
    juce::String working = text;
    if (auto fn = completion_fn<long (*)(object *, const char *, long, const char **)>(
            completion_, "tokenmode")) {
        const char *start = nullptr;
        // start may point into these bytes, so they have to live until working has been taken from
        // it.
        const std::string bytes = text.toStdString();
        // The function counts in UTF-8 bytes and the editor in characters: after "é" the caret is
        // at 1 but the offset is 2. Without this function the mode stays as it was.
        tokenMode_ = static_cast<int>(
            fn(completion_, bytes.c_str(), index_to_utf8_offset(text, editor_.getCaretPosition()),
               &start));
        if (start)
            working = utf8(start);
    }
    if (tokenMode_ != oldMode) {
        // The last chosen name did not begin with the typed text. On leaving name mode the caret
        // goes behind it and the whole text is used, so that its first word is the chosen name.
        if (oldMode == 0 && notPrefix_) {
            editor_.moveCaretToEnd();
            working = editor_.getText();
        }
        // Rows mean something else in the new mode, so the old selection and its description are
        // dropped.
        if (listBox_) {
            listBox_->deselectAllRows();
            setDescription({});
        }
        if (content_)
            content_->showDescription(tokenMode_ != 0);
    }
    // Can be empty although the text is not, when the completion object places start at the end.
    if (working.isEmpty()) {
        removeListBox();
        return;
    }
    if (tokenMode_ == 2) {
        attributeCompletion(working, oldMode);
    } else if (tokenMode_ == 1) {
        argumentCompletion(working, oldMode);
    } else {
        nameCompletion(working);
        if (autofill) {
            // The row counts within the "text_completion" section and is turned into a list row
            // below; -1 means there was no name to offer.
            const int row = this->autofill(working);
            if (row == -1)
                notPrefix_ = false;
            else if (listBox_)
                listBox_->selectRow(listBox_->sectionAndRowToRow(S("text_completion"), row), false,
                                    true);
        }
    }
}

// Asks the completion object for names, ranks them and gives each its role again, as ranking
// changes the order. Without the function or without results the query is empty.
AutoCompletionComponent::Query AutoCompletionComponent::query(const juce::String &prefix,
                                                              long kind)
{
    using Fn = long (*)(object *, const char *, long, long *, symbol ***, symbol ***, _hashtab **);
    Query q;
    auto fn = completion_fn<Fn>(completion_, "autocompletion_query");
    if (!fn)
        return q;
    long count = 0;
    symbol **names = nullptr, **roles = nullptr;
    _hashtab *history = nullptr;
    fn(completion_, prefix.toRawUTF8(), kind, &count, &names, &roles, &history);
    if (count > 0 && names) {
        std::vector<symbol *> in(names, names + count);
        // Restoring roles by name keeps a name's first role.
        std::map<symbol *, symbol *> role;
        // Without a list of roles, a name counts as "object".
        for (long i = 0; i < count; i++)
            role.emplace(names[i], roles ? roles[i] : S("object"));
        q.names = rank_completion_names(in, prefix, history, shared().winners);
        for (symbol *n : q.names)
            q.roles.push_back(role[n]);
        // Ranking puts the best name first, so this is what autofill() offers.
        bestIndex_ = 0;
    }
    // The arrays and the history table are this side's to free, also when the count is 0.
    sysmem_freeptr(names);
    sysmem_freeptr(roles);
    if (history)
        object_free(history);
    return q;
}

void AutoCompletionComponent::nameCompletion(const juce::String &working)
{
    const juce::String prefix = first_word(working);
    textCompletion_ = query(prefix, 0);
    // The kind follows the prefix length: "me" asks with 1, "met" with 2. The popup closes only
    // when names and descriptions are both empty.
    descriptions_ = query(prefix, prefix.length() < 3 ? 1 : 2);
    updateListBox(working, !textCompletion_.names.empty() || !descriptions_.names.empty());
}

int AutoCompletionComponent::autofill(const juce::String &working)
{
    if (tokenMode_ != 0 || !listBox_ || textCompletion_.names.empty())
        return -1;
    const int best = std::max(0, bestIndex_);
    if (best >= static_cast<int>(textCompletion_.names.size()))
        return -1;
    const juce::String candidate = utf8(textCompletion_.names[static_cast<size_t>(best)]->name);
    // Nothing is left to fill in, but the row is still returned so that it gets selected.
    if (candidate.length() <= working.length())
        return best;
    const int caret = nameAutocomplete(textCompletion_.names[static_cast<size_t>(best)]);
    if (caret >= 0) {
        // Highlights the part that was not typed: after "met" becomes "metro" with the caret at 3,
        // the range is 3 to 5, and the next typed character replaces "ro".
        editor_.setHighlightedRegion(
            juce::Range<int>(caret, caret + candidate.length() - working.length()));
        completionSelected_ = true;
    }
    return best;
}

// Replaces the name part of the editor's text and highlights up to the end of the new name.
// Returns the caret position from before the edit, or -1 when the text did not change or could not
// be replaced.
int AutoCompletionComponent::nameAutocomplete(symbol *name)
{
    // Read before the edit, because setting the text alters the selection.
    const juce::Range<int> selected = editor_.getHighlightedRegion();
    const juce::String chosen = utf8(name->name);
    const juce::String typed = first_word(listText_);
    // For typed "me", "metro" gives false and "number" true. tryToComplete() uses this when name
    // mode ends.
    notPrefix_ = !chosen.substring(0, typed.length()).equalsIgnoreCase(typed);
    using Fn = long (*)(object *, const char *, const char *, long, char **, long *, long *);
    auto fn = completion_fn<Fn>(completion_, "replacenametext");
    if (!fn)
        return -1;
    const juce::String text = editor_.getText();
    char *replaced = nullptr;
    long start = 0, end = 0;
    fn(completion_, chosen.toRawUTF8(), text.toRawUTF8(),
       index_to_utf8_offset(text, editor_.getCaretPosition()), &replaced, &start, &end);
    if (!replaced)
        return -1;
    const juce::String now = utf8(replaced);
    sysmem_freeptr(replaced);
    int caret = -1;
    if (now != text) {
        caret = editor_.getCaretPosition();
        setEditorText(now);
    }
    // The end comes as a byte offset into the new text. The max keeps the range from running
    // backwards when it lies before the old selection start.
    const int to = utf8_offset_to_index(now, end);
    editor_.setHighlightedRegion(
        juce::Range<int>(selected.getStart(), std::max(selected.getStart(), to)));
    return caret;
}

void AutoCompletionComponent::setEditorText(const juce::String &text)
{
    // Must be set before setText(), so that textEditorTextChanged() takes the notice without
    // starting a pass.
    ignoreNextChange_ = true;
    editor_.setText(text, true);
}

void AutoCompletionComponent::argumentCompletion(const juce::String &working, int oldMode)
{
    getNameInfo(first_word(working));
    // An empty prefix matches each named attribute, so arguments mode lists them all.
    attributePrefix_.clear();
    markAttributes();
    updateListBox(working, hasInfo_);
    // Sections are opened and closed only on entering the mode, so a header the user toggles stays
    // that way while typing goes on.
    if (oldMode != 1 && listBox_) {
        listBox_->setHeaderOpen(S("arguments"), true);
        listBox_->setHeaderOpen(S("attributes"), false);
    }
}

void AutoCompletionComponent::attributeCompletion(const juce::String &working, int oldMode)
{
    getNameInfo(first_word(working));
    // The text after the last "@" up to a blank: "metro 500 @int" gives "int", and a bare "@"
    // gives an empty prefix.
    attributePrefix_ = first_word(working.fromLastOccurrenceOf("@", false, false));
    markAttributes();
    updateListBox(working, hasInfo_);
    if (oldMode != 2 && listBox_) {
        listBox_->setHeaderOpen(S("arguments"), false);
        listBox_->setHeaderOpen(S("attributes"), true);
    }
}

void AutoCompletionComponent::getNameInfo(const juce::String &name)
{
    // Typing on in the arguments keeps the name the same, so the completion object is not asked
    // again for each key.
    if (name == infoName_)
        return;
    arguments_.clear();
    attributes_.clear();
    symbol *cls = S(name.toRawUTF8());
    // The completion object fills an array of this layout, so the order and types of the fields
    // must match its own; the same holds for RawAttribute.
    struct RawArgument {
        symbol *name;
        const char *fullname, *type, *digest, *description;
        long optional;
    };
    struct RawAttribute {
        symbol *name;
        const char *type, *description, *digest;
        char flag;
        long size;
    };
    long n = 0;
    RawArgument *args = nullptr;
    if (auto fn = completion_fn<long (*)(object *, symbol *, long *, RawArgument **)>(
            completion_, "getargumentinfo")) {
        fn(completion_, cls, &n, &args);
        for (long i = 0; args && i < n; i++)
            arguments_.push_back({args[i].name, utf8(args[i].fullname), utf8(args[i].type),
                                  utf8(args[i].digest), utf8(args[i].description),
                                  args[i].optional});
        sysmem_freeptr(args);
    }
    n = 0;
    RawAttribute *attrs = nullptr;
    if (auto fn = completion_fn<long (*)(object *, symbol *, long *, RawAttribute **)>(
            completion_, "getattributeinfo")) {
        fn(completion_, cls, &n, &attrs);
        for (long i = 0; attrs && i < n; i++)
            attributes_.push_back({attrs[i].name, utf8(attrs[i].type),
                                   utf8(attrs[i].description), utf8(attrs[i].digest), false,
                                   attrs[i].size});
        sysmem_freeptr(attrs);
    }
    // Remembered even when nothing was found, so a name without information is not looked up for
    // each edit.
    infoName_ = name;
    hasInfo_ = !arguments_.empty() || !attributes_.empty();
}

void AutoCompletionComponent::markAttributes()
{
    matchingAttributes_ = 0;
    for (Attribute &a : attributes_) {
        // Flags are set on the full list instead of removing entries, so a shorter prefix can
        // bring attributes back without a new lookup.
        a.matches = a.name && starts_without_case(utf8(a.name->name), attributePrefix_);
        matchingAttributes_ += a.matches;
    }
}

// Replaces the last attribute word and keeps what follows it. With "metro @in 5" and "@interval",
// head is "metro ", rest is " 5", the text becomes "metro @interval 5" and the caret lands at 6 +
// 9 = 15. Without an "@" the insertion goes to the end.
void AutoCompletionComponent::argumentsAttributesAutocomplete(const juce::String &inserted)
{
    const juce::String text = editor_.getText();
    const int at = text.lastIndexOfChar('@');
    const juce::String head = at < 0 ? text : text.substring(0, at);
    const juce::String tail = at < 0 ? juce::String() : text.substring(at);
    const int blank = tail.indexOfAnyOf(" \t\r\n");
    const juce::String rest = blank < 0 ? juce::String() : tail.substring(blank);
    const juce::String now = head + inserted + rest;
    setEditorText(now);
    const int caret = at < 0 ? now.length() : at + inserted.length();
    editor_.setCaretPosition(caret);
}

// ---- choosing rows ----------------------------------------------------------

const AutoCompletionComponent::Attribute *AutoCompletionComponent::matchingAttribute(int row) const
{
    // row is counted down at matching attributes only, since the list shows no others. With
    // matches at indexes 1 and 4, row 1 gives the attribute at index 4.
    for (const Attribute &a : attributes_)
        if (a.matches && row-- == 0)
            return &a;
    return nullptr;
}

// Common end of clicks, arrow keys and selection changes. In name mode it edits the text, an
// attribute row edits the text and shows its description, and an argument row only shows its
// description.
void AutoCompletionComponent::chooseRow(void *section, int row, bool byKeyboard)
{
    if (tokenMode_ == 0) {
        const Query &q = section == S("text_completion") ? textCompletion_ : descriptions_;
        if (row < 0 || row >= static_cast<int>(q.names.size()))
            return;
        // Marks the highlighted name as one that jumpToEnd() may accept.
        if (byKeyboard)
            completionSelected_ = true;
        nameAutocomplete(q.names[static_cast<size_t>(row)]);
        return;
    }
    if (section == S("attributes")) {
        if (const Attribute *a = matchingAttribute(row)) {
            // Copied first, so the description does not depend on attributes_ staying unchanged
            // during the edit.
            const juce::String description = a->description;
            argumentsAttributesAutocomplete("@" + utf8(a->name->name));
            setDescription(description);
        }
    } else if (section == S("arguments") && row >= 0 &&
               row < static_cast<int>(arguments_.size())) {
        setDescription(arguments_[static_cast<size_t>(row)].description);
    }
}

void AutoCompletionComponent::autocompleteWithSelectedRow(bool byKeyboard)
{
    if (!listBox_)
        return;
    const int row = listBox_->getSelectedRow();
    if (row < 0)
        return;
    const kiv_sections::Place place = listBox_->rowToSectionAndRow(row);
    // Headers and places outside the rows can be selected too, but have nothing to insert.
    if (!place.section || place.isHeader || place.outside || place.row < 0)
        return;
    chooseRow(place.section, place.row, byKeyboard);
}

void AutoCompletionComponent::sectionItemClicked(void *section, int row, const juce::MouseEvent &)
{
    chooseRow(section, row, false);
}

void AutoCompletionComponent::sectionItemDoubleClicked(void *section, int row,
                                                       const juce::MouseEvent &)
{
    if (tokenMode_ != 0)
        return;
    chooseRow(section, row, false);
    removeListBox();
    // jumpToEnd() moves the caret only while this is set, and a choice by mouse does not set it.
    completionSelected_ = true;
    jumpToEnd();
}

void AutoCompletionComponent::selectedRowsChangedInSection(void *section, int row)
{
    // Argument and attribute rows do not act on mere selection; they need a click or an arrow key.
    if (tokenMode_ != 0 || !listBox_ || row < 0)
        return;
    listBox_->scrollToEnsureRowIsOnscreen(listBox_->sectionAndRowToRow(section, row));
    chooseRow(section, row, false);
}

void AutoCompletionComponent::topWasSelected()
{
    if (listBox_)
        listBox_->deselectAllRows();
    // Its change notice is not a pass: the typed text is back without a
    // name filled in again.
    setEditorText(listText_);
}

void AutoCompletionComponent::jumpToEnd()
{
    const juce::Range<int> r = editor_.getHighlightedRegion();
    // Collapsing the highlight to its end accepts the name: the next character follows it instead
    // of replacing it.
    if (!r.isEmpty() && completionSelected_)
        editor_.setCaretPosition(r.getEnd());
}

// ---- keys and editor changes ---------------------------------------------

void AutoCompletionComponent::notifyKeyPressed(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey) {
        removeListBox();
    } else if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) {
        // Only noted here. The text change that follows then runs without autofill, which would
        // put back what was just erased.
        deleting_ = true;
    } else if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) {
        if (!listBox_)
            return;
        // Shift with the down key moves up, just like the up key.
        if (code == juce::KeyPress::upKey || key.getModifiers().isShiftDown())
            listBox_->selectPrevious();
        else
            listBox_->selectNext();
        autocompleteWithSelectedRow(true);
    } else if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey) {
        jumpToEnd();
    } else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
    } else if (!key.getModifiers().isCommandDown() && key.getTextCharacter() >= ' ') {
        // Control characters and command shortcuts do not start a pass. Nothing is filled in here;
        // that is left to the text change.
        tryToComplete(false);
    }
}

void AutoCompletionComponent::notifyMouseDown()
{
    tryToComplete(false);
}

void AutoCompletionComponent::notifyTextChanged()
{
    // A text that wraps makes the editor taller, and the popup would then cover it.
    if (listBox_ && editor_.getHeight() != editorHeight_ && isOnDesktop())
        adjustWindowPosition();
}

bool AutoCompletionComponent::handleSpaceBar()
{
    if (spaceBarAccepts_)
        jumpToEnd();
    // The space ends the name whether or not it was accepted. The false result leaves the key to
    // the caller in both cases.
    completionSelected_ = false;
    return false;
}

void AutoCompletionComponent::textEditorTextChanged(juce::TextEditor &)
{
    if (ignoreNextChange_) {
        ignoreNextChange_ = false;
    } else {
        if (listBox_) {
            // The rows are about to be gathered anew, so the old selection and its description no
            // longer fit.
            listBox_->deselectAllRows();
            setDescription({});
        }
        const juce::Range<int> r = editor_.getHighlightedRegion();
        if (completionSelected_ && deleting_ && !r.isEmpty() && editor_.getCaretPosition() > 0) {
            // Highlights the one character before the caret: with the caret at 5, the range 4 to
            // 5.
            const int at = editor_.getCaretPosition() - 1;
            editor_.setHighlightedRegion(juce::Range<int>(at, at + 1));
        }
        tryToComplete(!deleting_);
        deleting_ = false;
    }
    // Without a highlight there is no completed part left to accept, so a later tab or space must
    // not act on it.
    if (completionSelected_ && editor_.getHighlightedRegion().isEmpty())
        completionSelected_ = false;
}

void AutoCompletionComponent::componentMovedOrResized(bool wasMoved, bool)
{
    // The popup is placed from the editor's screen position, so a move closes it. A mere resize
    // does not; notifyTextChanged() follows changes in height.
    if (wasMoved)
        removeListBox();
}

void AutoCompletionComponent::setDescription(const juce::String &text)
{
    if (content_)
        content_->setDescriptionText(text);
}

juce::String AutoCompletionComponent::getDescriptionText() const
{
    return content_ ? content_->getDescriptionText() : juce::String();
}

bool AutoCompletionComponent::isMessageBox() const
{
    return completion_ && object_classname(completion_) == S("message");
}

} // namespace kiv::view
