// The "searchentry" box: the toolbars' search field in a patcher. Every
// change the user makes to its text is notified as "searchtext" with the
// text, Return as "openquery"; "set" changes the text without a notice.
#include "browser/boxes/minimalboxes_internal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "box/box.h"
#include "box/jbox.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "window/clearabletexteditor.h"

namespace kiv::browser {

namespace {

// Declared ahead because the field and the box's record point at each other.
struct SearchEntry;

// The field a view shows for the box; it forgets the box when the box
// goes first.
class SearchField : public ClearableTextEditor {
public:
    explicit SearchField(SearchEntry *box) : ClearableTextEditor(false), box_(box)
    {
        setHasClearButton(true);
        setHasMagnifyingGlass(true);
    }
    // Called when the box is freed or gets a newer field. From then on both editor callbacks find
    // box_ null and do nothing, so a field that stays on screen longer cannot reach a freed
    // record.
    void forget() { box_ = nullptr; }

    // The field already listens to its own editor.
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;

private:

    // Not owned; null after forget.
    SearchEntry *box_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SearchField)
};

// The _jbox must stay first, as object pointers are cast to this record.
struct SearchEntry {
    _jbox box;
    // Held by pointer because object_alloc hands out raw memory and runs no C++ constructor. The
    // SafePointer turns null by itself when the field is deleted, so the box needs no word from
    // the view.
    juce::Component::SafePointer<SearchField> *component;
    // The text that counts, present whether or not a field is shown. A new field is filled from
    // it, and an edit is compared with it.
    symbol *text;
    symbol *emptytext;
    atom_long deboss;
    atom_long indent;
};

kivclass *s_class = nullptr;

// Null while no field is shown, after the field was deleted, and once searchentry_free has dropped
// the pointer.
SearchField *field_of(SearchEntry *x)
{
    return x->component ? x->component->getComponent() : nullptr;
}

// Null for a null object, another class, or before the class exists; the class test is what makes
// the cast valid.
SearchEntry *entry_of(object *box)
{
    return box && s_class && object_class(box) == s_class ? reinterpret_cast<SearchEntry *>(box)
                                                           : nullptr;
}

// The record is updated before the notice, so an object that answers by calling searchentry_text
// gets the new text.
void changed(SearchEntry *x, const char *text)
{
    x->text = gensym(text ? text : "");
    object_notify(&x->box.b_ob, gensym("searchtext"), x->text);
}

void SearchField::textEditorTextChanged(juce::TextEditor &e)
{
    // The base class's handling has to be called by hand, since this override replaces it.
    ClearableTextEditor::textEditorTextChanged(e);
    // Only a difference from the recorded text counts as a change. "set" stores its text before
    // touching the editor, so even a callback for that text would stay silent.
    if (box_ && e.getText() != juce::String::fromUTF8(box_->text->name))
        changed(box_, e.getText().toRawUTF8());
}

void SearchField::textEditorReturnKeyPressed(juce::TextEditor &)
{
    if (box_)
        object_notify(&box_->box.b_ob, gensym("openquery"), nullptr);
}

// The box's look on its field: the text shown when empty, the indent and
// its font.
void style(SearchEntry *x, SearchField *f)
{
    juce::TextEditor *e = f->getEditor();
    symbol *font = jbox_get_fontname(&x->box.b_ob);
    const double size = jbox_get_fontsize(&x->box.b_ob);
    // A size of zero or less falls back to 12, and an empty font name leaves JUCE's default
    // typeface.
    juce::Font jf(size > 0 ? float(size) : 12.f);
    if (font && *font->name)
        jf.setTypefaceName(juce::String::fromUTF8(font->name));
    e->setFont(jf);
    e->setTextToShowWhenEmpty(juce::String::fromUTF8(x->emptytext->name), juce::Colours::grey);
    f->setMargins(int(x->indent), x->deboss ? 1 : 0);
}

void searchentry_set(SearchEntry *x, symbol *, long ac, atom *av)
{
    char *text = nullptr;
    long size = 0;
    // A lone symbol is taken as it is. Other arguments are joined into one text, so "set foo 12"
    // gives "foo 12", and "set" with no arguments empties the field.
    if (ac == 1 && av && atom_gettype(av) == A_SYM) {
        x->text = atom_getsym(av);
    } else if (ac > 0 && av &&
               atom_gettext(ac, av, &size, &text, ATOM_GETTEXT_SYM_NO_ESCAPE) == 0 && text) {
        x->text = gensym(text);
        // atom_gettext allocated this buffer, as it was given a null pointer and size 0; gensym
        // keeps its own copy.
        sysmem_freeptr(text);
    } else {
        x->text = gensym("");
    }
    // The false tells JUCE to send no change message, which keeps "set" silent.
    if (SearchField *f = field_of(x))
        f->getEditor()->setText(juce::String::fromUTF8(x->text->name), false);
}

void searchentry_newpatcherview(SearchEntry *x, object *view)
{
    // A view that cannot hold a component gets no field; the box then lives on its recorded text
    // alone.
    if (!view || !zgetfn(view, gensym("setcontainedcomponent")))
        return;
    auto *f = new SearchField(x);
    f->setVisible(true);
    // Anything but null means the view did not take the field, so it is deleted here. Once
    // accepted it must not be deleted by the box.
    if (object_method(view, gensym("setcontainedcomponent"), x, f) != nullptr) {
        delete f;
        return;
    }
    // Only the newest field is tracked. The older one is made to forget the box first, because
    // searchentry_free could no longer reach it.
    if (SearchField *old = field_of(x))
        old->forget();
    *x->component = f;
    style(x, f);
    f->getEditor()->setText(juce::String::fromUTF8(x->text->name), false);
}

// There is nothing to undo when a view goes: the SafePointer notices the field's deletion.
void searchentry_nothing(SearchEntry *, object *) {}

kiv_err searchentry_notify(SearchEntry *x, symbol *s, symbol *msg, void *sender, void *data)
{
    // A change of one of the box's own attributes, such as its font or "emptytext", restyles the
    // field at once. The message still goes on to jbox_notify in all cases.
    if (msg == gensym("attr_modified") && sender == x)
        if (SearchField *f = field_of(x))
            style(x, f);
    return jbox_notify(&x->box, s, msg, sender, data);
}

// Needs a dictionary among its arguments and makes no box without one.
void *searchentry_new(symbol *, long argc, atom *argv)
{
    object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_class)
        return nullptr;
    auto *x = reinterpret_cast<SearchEntry *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    jbox_new(&x->box, JBOX_DRAWFIRSTIN | JBOX_GROWBOTH, argc, argv);
    // Messages to the box's inlet go to the box itself.
    x->box.b_firstin = &x->box.b_ob;
    x->component = new juce::Component::SafePointer<SearchField>();
    // The defaults must be in place before attr_dictionary_process, which overwrites those the
    // dictionary holds. jbox_ready comes last, when the record is complete.
    x->text = gensym("");
    x->emptytext = gensym("");
    x->deboss = 0;
    x->indent = 4;
    attr_dictionary_process(&x->box.b_ob, reinterpret_cast<struct _dictionary *>(d));
    jbox_ready(&x->box);
    return x;
}

void searchentry_free(SearchEntry *x)
{
    // The field belongs to its view and may outlive the box, so it is told to forget first. The
    // delete below removes only the SafePointer, not the field.
    if (SearchField *f = field_of(x))
        f->forget();
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->box);
}

} // namespace

void searchentry_initclass()
{
    if (s_class)
        return;
    kivclass *c = class_new("searchentry", as_method(searchentry_new), as_method(searchentry_free),
                            sizeof(SearchEntry), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // Makes the class's new method receive a dictionary, which searchentry_new insists on.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_FONTATTR);
    class_addmethod(c, as_method(searchentry_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(searchentry_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(searchentry_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(searchentry_nothing), "freepatcherview", A_CANT, 0);
    // No default is recorded; searchentry_new puts the empty symbol there.
    add_sym_attr(c, "emptytext", offsetof(SearchEntry, emptytext), nullptr);
    add_long_attr(c, "deboss", offsetof(SearchEntry, deboss), "0");
    add_long_attr(c, "indent", offsetof(SearchEntry, indent), "4");
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 150. 22.");
    class_register(gensym("box"), c);
    s_class = c;
}

} // namespace kiv::browser

extern "C" {

// The editor is filled silently and changed is called by hand, so one call gives exactly one
// "searchtext", even for the same text as before.
void searchentry_type(object *box, const char *text)
{
    kiv::browser::SearchEntry *x = kiv::browser::entry_of(box);
    if (!x)
        return;
    if (kiv::browser::SearchField *f = kiv::browser::field_of(x))
        f->getEditor()->setText(juce::String::fromUTF8(text ? text : ""), false);
    kiv::browser::changed(x, text);
}

void searchentry_return(object *box)
{
    if (kiv::browser::SearchEntry *x = kiv::browser::entry_of(box))
        object_notify(&x->box.b_ob, gensym("openquery"), nullptr);
}

// Reads the record, not the editor, so it also answers for a box without a field.
symbol *searchentry_text(object *box)
{
    kiv::browser::SearchEntry *x = kiv::browser::entry_of(box);
    return x ? x->text : gensym("");
}

} // extern "C"
