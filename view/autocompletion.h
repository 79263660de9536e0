/*
 * Completion while a box is edited in place: AutoCompletionComponent
 * listens to the box's editor, asks the box's completion object
 * (jbox_get_autocompletion, answers in box/jnewobj_complete.h) what fits
 * the typed text, fills the best class name into the editor with the added
 * part selected, and lists every candidate, or the class's arguments and
 * attributes, in a popup window under the editor that never takes the
 * keyboard focus (only while the editor is on screen: otherwise the list
 * is kept without a window).
 *
 * Offsets sent to and read from the completion object are UTF-8 byte
 * offsets; the editor counts characters (utf8_offset_to_index and
 * index_to_utf8_offset convert).
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_AUTOCOMPLETION_H
#define KIV_VIEW_AUTOCOMPLETION_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/hierarchicallistbox.h"
#include "kernel/kivtypes.h"

#include <memory>
#include <set>
#include <vector>

struct _hashtab;
class CloseButton;

namespace kiv::view {

class BoxComponent;
class AutoCompletionContentComp;

/* The names in completion order: the first name (exact match without
 * case, else the newest history name starting with the prefix, else the
 * first winner starting with it, else the first name starting with it,
 * else likewise among the others), then the history names starting with
 * the prefix (newest first), then the other history names, then the
 * starting names, then the rest, each keeping the query's order where
 * times are equal. history maps a name to the time of its last use (may
 * be null). */
std::vector<symbol *> rank_completion_names(const std::vector<symbol *> &names,
                                            const juce::String &prefix, _hashtab *history,
                                            const std::set<symbol *> &winners);

/* Reads a winners text ({"any key": {"winners": ["name", ...]}, ...}) into
 * the set. A text that does not parse, or entries that are not names, are
 * skipped with one console error line; what is valid is kept. false when
 * the text did not parse. */
bool read_completion_winners(const char *json, std::set<symbol *> &out);

class AutoCompletionComponent : public juce::ResizableWindow,
                                public HierarchicalListBoxModel,
                                public juce::TextEditor::Listener,
                                public juce::ComponentMovementWatcher,
                                public juce::Button::Listener {
public:
    /* box may be null (then the class is taken as not "message"). The
     * editor and the completion object are not owned and must outlive the
     * component. The popup starts closed. */
    AutoCompletionComponent(BoxComponent *box, juce::TextEditor &editor, object *completion,
                            double bottomMargin);
    ~AutoCompletionComponent() override;

    /* A key the editor got: called instead of the editor for Up, Down and
     * Tab while the list exists, after the editor for the others. */
    void notifyKeyPressed(const juce::KeyPress &key);
    /* A click in the editor: a completion pass without autofill. */
    void notifyMouseDown();
    /* The editor's text went to the box: a taller editor moves the popup. */
    void notifyTextChanged();
    /* Before the editor types a space while the popup shows: accepts the
     * filled-in name when the preference asks. Always false: the editor
     * then types the space. */
    bool handleSpaceBar();
    bool listBoxVisible() const { return listBox_ != nullptr; }
    /* The text that replaces the editor's when the edit ends: none. */
    juce::String getActualText() const { return {}; }

    /* A completion pass over the editor's text. */
    void tryToComplete(bool autofill);
    int getTokenMode() const { return tokenMode_; }
    HierarchicalListBox *getListBox() const { return listBox_.get(); }
    juce::String getDescriptionText() const;
    /* The popup's content while it is open, else null. */
    AutoCompletionContentComp *getContent() const { return content_; }
    bool isCompletionSelected() const { return completionSelected_; }

    /* Every popup of the process shares the section states, the size and
     * the winners; tests start from fresh ones. The winners text replaces
     * the shipped file's (null: read the file again at the next
     * construction). */
    static void resetSharedState(const char *winnersJson = nullptr);

    // ---- juce::ResizableWindow
    void mouseMove(const juce::MouseEvent &) override {}
    void mouseExit(const juce::MouseEvent &) override {}
    void mouseDrag(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;
    void focusGained(FocusChangeType) override {}
    void resized() override;
    int getDesktopWindowStyleFlags() const override;
    juce::BorderSize<int> getBorderThickness() override;

    // ---- HierarchicalListBoxModel
    int getNumSections() override;
    bool getSelectionIsCircular() override { return true; }
    bool getTopIsSelectable() override { return tokenMode_ == 0; }
    void *getSectionAtIndex(int index) override;
    bool isSectionOpen(void *section) override;
    bool isSectionHeaderVisible(void *) override { return tokenMode_ != 0; }
    bool getSectionHeaderShowItemCount(void *section) override;
    int getSectionDefaultShowingItemCount(void *section) override;
    bool otherKeyPressed(const juce::KeyPress &, int) override { return false; }
    int getRowHeight() override { return 20; }
    void sectionItemClicked(void *section, int row, const juce::MouseEvent &) override;
    void sectionItemDoubleClicked(void *section, int row, const juce::MouseEvent &) override;
    void selectedRowsChangedInSection(void *section, int row) override;
    void getSectionItem(void *section, int row, juce::Image &image, juce::Image *,
                        juce::String &first, juce::String &second) override;
    int getNumRowsForSection(void *section) override;
    juce::String getSectionHeaderName(void *section) override;
    void sectionSetOpen(void *section, bool open) override;
    void topWasSelected() override;
    bool sectionShowsAll(void *) override { return true; }
    void sectionSetShowsAll(void *, bool) override {}
    juce::Colour getSectionItemTextColour(void *, int, bool) override;
    juce::Colour getSectionItemBackgroundColour(void *, int row, bool selected) override;
    bool paintSectionHeader(void *section, juce::Graphics &g, int w, int h, bool) override;
    void paintBackground(juce::Graphics &g, int x, int y, int w, int h) override;

    // ---- juce::TextEditor::Listener
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorFocusLost(juce::TextEditor &) override {}
    void textEditorReturnKeyPressed(juce::TextEditor &) override { removeListBox(); }
    void textEditorEscapeKeyPressed(juce::TextEditor &) override { removeListBox(); }

    // ---- juce::ComponentMovementWatcher
    void componentPeerChanged() override {}
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    void componentVisibilityChanged() override {}

    // ---- juce::Button::Listener
    void buttonClicked(juce::Button *) override { removeListBox(); }

    /* Closes the popup; the queries stay until the next pass. */
    void removeListBox();

private:
    struct Query {
        std::vector<symbol *> names, roles;
    };
    struct Argument {
        symbol *name = nullptr;
        juce::String fullname, type, digest, description;
        long optional = 1;
    };
    struct Attribute {
        symbol *name = nullptr;
        juce::String type, description, digest;
        bool matches = false;
        long size = 1;
    };

    void showListBox();
    void updateListBox(const juce::String &text, bool show);
    void adjustWindowPosition();
    void updateComponentBounds();

    void nameCompletion(const juce::String &working);
    Query query(const juce::String &prefix, long kind);
    int autofill(const juce::String &working);
    int nameAutocomplete(symbol *name);
    void argumentCompletion(const juce::String &working, int oldMode);
    void attributeCompletion(const juce::String &working, int oldMode);
    void getNameInfo(const juce::String &name);
    void markAttributes();
    void argumentsAttributesAutocomplete(const juce::String &inserted);
    void autocompleteWithSelectedRow(bool byKeyboard);
    void chooseRow(void *section, int row, bool byKeyboard);
    void jumpToEnd();
    void setEditorText(const juce::String &text);
    const Attribute *matchingAttribute(int row) const;
    void setDescription(const juce::String &text);
    bool isMessageBox() const;

    BoxComponent *box_;
    std::unique_ptr<HierarchicalListBox> listBox_;
    juce::TextEditor &editor_;
    object *completion_;
    juce::String listText_;
    Query textCompletion_, descriptions_;
    int bestIndex_ = -1;
    bool deleting_ = false;
    AutoCompletionContentComp *content_ = nullptr;
    std::unique_ptr<CloseButton> done_;
    int tokenMode_ = 0;
    bool hasInfo_ = false;
    juce::String infoName_;
    std::vector<Attribute> attributes_;
    std::vector<Argument> arguments_;
    int matchingAttributes_ = 0;
    int editorHeight_ = 0;
    juce::String attributePrefix_;
    bool ignoreNextChange_ = false;
    bool completionSelected_ = false;
    bool spaceBarAccepts_ = true;
    double bottomMargin_ = 0;
    bool notPrefix_ = false;
    bool sized_ = false; /* updateComponentBounds has run */

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AutoCompletionComponent)
};

} // namespace kiv::view

#endif
