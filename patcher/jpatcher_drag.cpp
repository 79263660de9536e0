// Drag and drop onto a patcher: acceptance by role, the drop actions of
// each kind of drag, and what each action makes. The drag model and the
// editing controller are reached by message (see jpatcher_drag.h), so that
// neither needs to exist for the patcher to be built and tested.
#include "patcher/jpatcher_drag.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/legacy.h"
#include "app/soundfileinfo.h"
#include "box/box.h"
#include "box/jbox_drag_internal.h"
#include "box/prototype.h"
#include "browser/collections/snippet.h"
#include "data/atomarray.h"
#include "data/dictionary.h"
#include "files/locatefile.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/translation.h"
#include "kernel/atom_format.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/smallutils.h"
#include "kernel/typedcall.h"
#include "patcher/jpatcher_internal.h"

namespace {

// Descriptions are menu texts: formatted into this many bytes and cut.
constexpr size_t kDescriptionMax = 2048;
// The drag's attribute items describe an attribute in at most this many
// atoms ("getformat").
constexpr long kFormatAtoms = 16;
// Items pasted one after another step this far right and down.
constexpr double kItemStep = 15;

// Symbols are interned, so the same text gives the same pointer. That is why this code compares
// names with == and does not compare their characters.
symbol *S(const char *s) { return gensym(s); }

// A direct call of the object's method with exactly these argument types;
// R{} when it has none. Boxes reach the drag the same way.
template <typename R, typename... A>
R call(object *o, const char *selector, A... args)
{
    return kiv_box::drag_call<R>(o, selector, args...);
}

/* ------------------------------------------------------------ the drag */

bool has_role(object *drag, const char *role)
{
    // A drag object that does not implement "matchdragrole" answers 0 through call(), so it simply
    // matches no role and choose() falls through to its refusals.
    return call<long>(drag, "matchdragrole", S(role), 0L) != 0;
}

long item_count(object *drag)
{
    // A drag without this method counts as zero items, so the loops over items run no times.
    return call<long>(drag, "itemcount");
}

object *item_object(object *drag, long i)
{
    return call<object *>(drag, "getobject", i);
}

std::string item_string(object *drag, long i)
{
    // The drag's text is copied into a string at once, so callers may go on sending the drag
    // messages while they hold it. A null answer becomes empty text, which spares the callers a
    // null test.
    const char *s = call<const char *>(drag, "getitemstring", i, 0L);
    return s ? s : "";
}

symbol *item_role(object *drag, long i)
{
    // The role is read from the item's own object, not from the drag as a whole, so in a mixed
    // drop each item can be told apart. A missing object or attribute yields a non-null symbol
    // that callers can compare directly.
    object *o = item_object(drag, i);
    symbol *r = o ? object_attr_getsym(o, S("dragrole")) : nullptr;
    return r ? r : S("");
}

void item_location(object *drag, long i, double *px, double *py)
{
    *px = *py = 0;
    // The outputs are zeroed before this call because a drag without "getlocation" leaves them
    // untouched; such a drop lands at 0, 0.
    call<void>(drag, "getlocation", i, px, py);
}

// The text as one argument of box text: the kernel's atom quoting, so that
// blanks, quotes, backslashes, ";", "," and "$" stay inside it.
std::string quoted_arg(const std::string &text)
{
    // The text becomes one symbol atom, and turning that atom back into text adds whatever quoting
    // it needs. The kernel allocates the result, so it is copied and then freed here. When the
    // conversion fails the text goes back unquoted.
    atom a;
    atom_setsym(&a, S(text.c_str()));
    long size = 0;
    char *out = nullptr;
    if (atom_gettext(1, &a, &size, &out, 0) != 0 || !out)
        return text;
    std::string s = out;
    sysmem_freeptr(out);
    return s;
}

_jbox *create_object(object *drag, object *view, _dictionary *d, long index)
{
    // This function takes over d and frees it once the drag has answered, so a caller must not
    // touch or free d afterwards. A null d, which formatted() can hand over when its text does not
    // parse, makes no box.
    if (!d)
        return nullptr;
    _jbox *b = call<_jbox *>(drag, "createobject", view, d, index);
    object_free(d);
    return b;
}

_jbox *create_newobj(object *drag, object *view, const std::string &cls, const std::string &args)
{
    // cls is the start of the box text and not necessarily a bare class name: "vrt.movie
    // @moviefile" is passed here as it stands, with the quoted path as args.
    return call<_jbox *>(drag, "createnewobj", view, cls.c_str(), args.c_str());
}

_jbox *create_message(object *drag, object *view, symbol *selector, long ac, atom *av)
{
    return call<_jbox *>(drag, "createmessage", view, selector, ac, av);
}

// The formatter's box dictionary, its one "%s" given the text already
// quoted (the text may hold "%").
_dictionary *formatted(const char *format, const std::string &arg)
{
    // Only the first "%s" is replaced, by plain text substitution and not by printf, so a file
    // called "50%s.png" is inserted unharmed. For example "@kivclass imovie @name %s" with a.mov
    // is parsed as "@kivclass imovie @name a.mov". A format without "%s" ignores arg.
    std::string text = format;
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, arg);
    return dictionary_fromtext(text.c_str());
}

/* ---------------------------------------------------- action sets */

struct Row {
    // The message the patcher is sent when this row is chosen. It must match a name in
    // drop::kActions, because that table is what registers the handlers; a new row needs an entry
    // there too.
    const char *method;
    // Menu text. It is translated as it stands here, before "%s" is filled in, so changing the
    // wording also changes the text that is looked up for translation.
    const char *description;
    // Reaches the action as its last argument. Here it lets several sets share
    // "drag_file_message": the word given becomes the selector of the message box, as in "read",
    // "open" or "plug".
    const char *extra; // or null
};

// The choices offered for one kind of drag. add_rows sends them to the drag in the order of the
// rows, so the order is part of what the user gets.
struct ActionSet {
    std::vector<Row> rows;
};

const ActionSet kAttribute{{{"drag_attr_attrui", "Create an attrui object with this attribute", nullptr},
                       {"drag_attr_dollarargs", "Create a message box with this attribute", nullptr},
                       {"drag_attr_values",
                        "Create a message box with this attribute's current values", nullptr}}};
// Used when the dragged attribute's object has no "getformat". Such an object is not asked for a
// format or for current values, so the choices are limited to those that need just its name.
const ActionSet kDocAttribute{
    {{"drag_attr_attrui", "Create an attrui object with this attribute", nullptr},
     {"drag_attr_noargs", "Create a message box with this attribute name", nullptr}}};
const ActionSet kMessage{{{"drag_message", "Create a message box with this message name", nullptr}}};
const ActionSet kPatcher{
    {{"drag_patcher_abstraction", "Create an instance of %s as an abstraction", nullptr},
     {"drag_patcher_subpatcher", "Create a subpatcher with the contents of %s", nullptr},
     {"drag_patcher_insert", "Insert the contents of %s into the patcher", nullptr},
     {"drag_patcher_bpatcher", "Create a bpatcher with the contents of %s", nullptr},
     {"drag_patcher_open", "Open %s in a new window", nullptr}}};
const ActionSet kPatcherDictionary{
    {{"drag_patcher_dictionary", "Insert the contents into the patcher", nullptr}}};
const ActionSet kObject{{{"drag_object_new", "Create a new instance of %s", nullptr}}};
const ActionSet kPrototype{{{"drag_prototype", "Create a new instance of the %s prototype", nullptr}}};
const ActionSet kClipping{
    {{"drag_clipping_patcher", "Insert the contents of %s into the patcher", nullptr}}};
const ActionSet kSnippet{{{"drag_snippet", "Insert the contents of %s into the patcher", nullptr}}};
const ActionSet kImage{{{"drag_image_fpic", "Create an fpic object that loads %s", nullptr},
                   {"drag_image_embedded", "Create an embedded image from %s", nullptr},
                   {"drag_file_message", "Create a message box with 'read %s'", "read"}}};
const ActionSet kAudio{{{"drag_audiofile_sound", "Create a playlist~ object with %s", nullptr},
                   {"drag_audiofile_sfplay", "Create an sfplay~ object with %s", nullptr},
                   {"drag_audiofile_buffer", "Create a buffer~ object with %s", nullptr},
                   {"drag_file_message", "Create a message box with 'open %s'", "open"}}};
const ActionSet kPfft{{{"drag_patcher_pfft", "Create a pfft~ object with %s", nullptr}}};
const ActionSet kPoly{{{"drag_patcher_poly", "Create a poly~ object with %s", nullptr}}};
const ActionSet kPlugin{{{"drag_audioplugin_vst", "Create a vst~ object with %s", nullptr},
                    {"drag_file_message", "Create a message box with 'plug %s'", "plug"}}};
const ActionSet kDevice{{{"drag_kivforquil", "Create an qkvd~ object with %s", nullptr}}};
const ActionSet kMovie{{{"drag_movie_playlist", "Create a vrt.playlist object with %s", nullptr},
                   {"drag_movie_qtmovie", "Create an vrt.movie object that loads %s", nullptr},
                   {"drag_movie_imovie", "Create an imovie object with %s", nullptr},
                   {"drag_file_message", "Create a message box with 'read %s'", "read"}}};
const ActionSet kDictionary{{{"drag_dict_playlist", "Create a playlist object with %s", nullptr}}};
const ActionSet kScript{{{"drag_javascript_jsui", "Create a jsui object that loads %s", nullptr},
                    {"drag_javascript_js", "Create a js object that loads %s", nullptr}}};
const ActionSet kText{{{"drag_text_text", "Create a text object that loads %s", nullptr},
                  {"drag_file_message", "Create a message box with 'read %s'", "read"}}};
const ActionSet kShader{{{"drag_shader_slab", "Create a vrt.gl.slab object that loads %s", nullptr},
                    {"drag_shader_shader", "Create a vrt.gl.shader object that loads %s",
                     nullptr}}};
const ActionSet kPass{{{"drag_pass", "Create a vrt.gl.pass object that loads %s", nullptr}}};
const ActionSet kModel{{{"drag_model", "Create a vrt.gl.model object that loads %s", nullptr}}};
const ActionSet kMaterial{
    {{"drag_material", "Create a vrt.gl.material object that loads %s", nullptr}}};
const ActionSet kZubDsp{{{"drag_zubdsp", "Create a zub~ object with %s", nullptr}}};
const ActionSet kZubVrt{{{"drag_zubvrt", "Create a vrt.zub object with %s", nullptr}}};
const ActionSet kWebPage{{{"drag_webpage_jweb", "Create a web browser object that loads %s", nullptr}}};
const ActionSet kFolder{
    {{"drag_folder_umenu", "Create a umenu object populated with the contents of %s", nullptr},
     {"drag_folder_folder", "Create a folder object that loads %s", nullptr}}};
// The fallback for a file that matched none of the more specific kinds: all that is offered is a
// message box with the path.
const ActionSet kFile{{{"drag_file_message", "Create a message box with 'read %s'", "read"}}};
const ActionSet kColor{{{"drag_color_bg", "Set the background color", nullptr},
                   {"drag_color_editingbg", "Set the editing background color", nullptr}}};
const ActionSet kUrl{{{"drag_url", "Do something with this URL", nullptr}}};
const ActionSet kModule{{{"drag_module", "Insert the contents of %s in module mode", nullptr}}};
const ActionSet kPatcherModule{
    {{"drag_patchermodule", "Create a bpatcher with %s in module mode", nullptr}}};

// The file roles an ordinary patcher tests, in this order.
struct RoleActions {
    // Role names are matched by the drag itself through "matchdragrole"; one drag may answer yes
    // to several of them.
    const char *role;
    const ActionSet *set;
};
// The first role that matches decides, so the order matters. A drag that matches both "javascript"
// and "textfile" gets the js and jsui choices because "javascript" stands earlier; a new role that
// overlaps an existing one has to be placed with that in mind.
const RoleActions kFileKinds[] = {
    {"imagefile", &kImage},   {"vectorimagefile", &kImage}, {"audiofile", &kAudio},
    {"pfft_patcher", &kPfft}, {"poly_patcher", &kPoly},     {"audioplugin", &kPlugin},
    {"moviefile", &kMovie},   {"javascript", &kScript},     {"textfile", &kText},
    {"shader", &kShader},     {"pass", &kPass},             {"model", &kModel},
    {"material", &kMaterial}, {"zubdsp", &kZubDsp},         {"zubvrt", &kZubVrt},
    {"kivforquil", &kDevice}, {"webpage", &kWebPage}};

// The snippet service decides whether a patcher wants a snippet file or a
// "snippet:" URL.
bool snippet_wanted(_jpatcher *x, object *drag)
{
    return jpatcher_wantsdrag_snippet(x, drag) != 0;
}

bool url_wanted(_jpatcher *x, object *drag)
{
    return jpatcher_wantsdrag_url(x, drag, 0, nullptr) != 0;
}

// The prototype dictionary of a name, of any class (a new dictionary the
// caller frees), or null.
_dictionary *prototype_dictionary(symbol *name)
{
    _dictionary *d = nullptr;
    return prototype_getdictionary(nullptr, name, &d) == 0 ? d : nullptr;
}

std::string formatted_description(const char *format, const std::string &arg)
{
    // Translation comes first and the argument second, since the table's text with its "%s" is the
    // key. The argument is passed through drag_escape because it is arbitrary file or object text
    // going into a menu label.
    std::string text = str_tr(format);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, kiv_box::drag_escape(arg));
    // Text of 2048 bytes or more is cut to at most 2047. If byte 2047 is the second byte of a
    // two-byte character, the cut steps back to 2046 and the whole character is dropped instead of
    // half of it.
    if (text.size() >= kDescriptionMax) {
        size_t cut = kDescriptionMax - 1;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            cut--;
        text.resize(cut);
    }
    return text;
}

void add_rows(_jpatcher *x, object *drag, const ActionSet &set, const std::string &arg)
{
    // While jpatcher_couldacceptdrag is asking, the drag must keep the actions it has. The answer
    // comes from choose() alone and no rows are added.
    if (x->p_draginquiry)
        return;
    for (const Row &r : set.rows) {
        const std::string label = formatted_description(r.description, arg);
        // The patcher goes along as the receiver of the row's method, so the drag knows whom to
        // send it to when the row is picked.
        call<void>(drag, "add", &x->p_ob, S(r.method), label.c_str(),
                   r.extra ? S(r.extra) : static_cast<symbol *>(nullptr));
    }
}

bool in_namespace(_jpatcher *x, const char *ns)
{
    // A patcher without a namespace answers false whatever name is asked for.
    return x->p_classnamespace && x->p_classnamespace == S(ns);
}

bool ordinary(_jpatcher *x)
{
    // A patcher with no namespace and one whose namespace is "box" are treated alike. Any other
    // namespace takes the short, restricted branch in choose().
    return !x->p_classnamespace || x->p_classnamespace == S("") ||
           x->p_classnamespace == S("box");
}

symbol *class_namespace(_jpatcher *x)
{
    // Ordinary patchers have their classes in "box" even when p_classnamespace is null, so class
    // lookups go through here and not through the field.
    return ordinary(x) ? S("box") : x->p_classnamespace;
}

// The action set that decides a drag, or null; *arg gets what its
// descriptions are formatted with.
const ActionSet *choose(_jpatcher *x, object *drag, object *view, std::string *arg)
{
    *arg = item_string(drag, 0);
    // With a view, the view's own "locked" attribute counts and the patcher's flag is ignored.
    // jpatcher_couldacceptdrag depends on the other case: it passes no view and clears p_locked
    // for the time of the question.
    const bool locked =
        view ? object_attr_getlong(view, S("locked")) != 0 : x->p_locked != 0;
    // A locked patcher takes just the two module roles. Everything below this block can assume
    // that the target is unlocked.
    if (locked) {
        if (has_role(drag, "module"))
            return &kModule;
        if (has_role(drag, "patchermodule"))
            return &kPatcherModule;
        return nullptr;
    }
    // Each path through this block returns, so in a special namespace attributes, messages,
    // patchers, colors and general files are refused. For instance a "zubdsp" file is taken in
    // "dsp.zub" but not in "vrt.zub".
    if (!ordinary(x)) {
        // The object must exist in this patcher's own namespace. A class known only elsewhere is
        // refused here, before any box is attempted.
        if (has_role(drag, "object"))
            return class_findbyname(x->p_classnamespace, S(arg->c_str())) ? &kObject : nullptr;
        if (has_role(drag, "clipping"))
            return &kClipping;
        if (has_role(drag, "snippetfile"))
            return snippet_wanted(x, drag) ? &kSnippet : nullptr;
        if (has_role(drag, "url"))
            return url_wanted(x, drag) ? &kUrl : nullptr;
        if (in_namespace(x, "dsp.zub") && has_role(drag, "zubdsp"))
            return &kZubDsp;
        if (in_namespace(x, "vrt.zub") && has_role(drag, "zubvrt"))
            return &kZubVrt;
        return nullptr;
    }
    if (has_role(drag, "attribute")) {
        object *o = item_object(drag, 0);
        // Having the "getformat" method is the test for an attribute that can describe its
        // arguments. An item with no object, or with one lacking the method, gets the shorter set.
        return o && my_object_getmethod(o, S("getformat")) ? &kAttribute : &kDocAttribute;
    }
    if (has_role(drag, "message"))
        return &kMessage;
    if (has_role(drag, "patcher") || has_role(drag, "helpfile"))
        return &kPatcher;
    if (has_role(drag, "patcherdictionary"))
        return &kPatcherDictionary;
    if (has_role(drag, "object"))
        return &kObject;
    if (has_role(drag, "prototype"))
        return &kPrototype;
    if (has_role(drag, "clipping"))
        return &kClipping;
    // A snippet file the service does not want skips the file kinds and
    // the dictionary test.
    const bool unwanted_snippet = has_role(drag, "snippetfile") && !snippet_wanted(x, drag);
    if (has_role(drag, "snippetfile") && !unwanted_snippet)
        return &kSnippet;
    if (!unwanted_snippet) {
        for (const RoleActions &k : kFileKinds)
            if (has_role(drag, k.role))
                return k.set;
        // The item text is expected to carry one leading character before the dictionary's name:
        // for "xdrums" the lookup is for "drums". Requiring more than one character keeps an empty
        // name from being looked up.
        if (arg->size() > 1) {
            object *o = object_findregistered(S("dictionary"), S(arg->c_str() + 1));
            // Other kinds of object could be registered under the same name, so the class is
            // checked before the item is treated as a dictionary.
            if (o && object_classname(o) == S("dictionary")) {
                *arg = arg->substr(1);
                // arg has just lost its first character, so the descriptions show the dictionary's
                // bare name.
                return &kDictionary;
            }
        }
    }
    // A snippet file that the service refused also arrives here, so it can still be taken as a
    // plain "file" and offered a message box. That is why the skip above does not return.
    if (has_role(drag, "folder"))
        return &kFolder;
    if (has_role(drag, "file"))
        return &kFile;
    if (has_role(drag, "color"))
        return &kColor;
    // The role is tested first so that the URL check is made just for drags that carry a URL.
    if (has_role(drag, "url") && url_wanted(x, drag))
        return &kUrl;
    return nullptr;
}

/* ------------------------------------------------------------ the view */

void drag_active(object *view, long on)
{
    // The view is optional throughout: drops can be run without one, and then there is nothing to
    // highlight.
    if (view)
        object_method_long(view, S("dragactive"), on, nullptr);
}

bool shown_in_box(_jpatcher *x)
{
    // p_box is null for a patcher that sits in no box; the null test has to come before the class
    // name is asked for.
    return x->p_box && object_classname(x->p_box) == S("bpatcher");
}

void run_drop(_jpatcher *x, object *drag, object *view, object *component, double px,
              double py)
{
    // The drag is kept under this key while the drop runs, which is how jpatcher_isindrop can
    // answer code called from within it. NOFREE is needed because the patcher merely borrows the
    // drag; without it the storage would treat the drag as its own to free.
    static symbol *const marker = S("###dropitem###");
    object_obex_storeflags(x, marker, drag, HASHTAB_FLAG_NOFREE);
    // The drag decides which of the rows added earlier to run and sends the actions back to the
    // patcher. The marker has to be set before this call and removed after it, or "isindrop" would
    // give the wrong answer during or after the drop.
    call<void>(drag, "process_drop", &x->p_ob, view, S("dropaction"), component, px, py);
    object_obex_chuck(x, marker);
    drag_active(view, 0);
}

/* ------------------------------------------------------ the controller */

void pastefileat(_jpatcher *x, const std::string &file, double px, double py)
{
    // The cast matters: call() passes exactly the types it deduces, and a bare nullptr would be
    // passed as std::nullptr_t instead of as a pointer.
    call<long>(x->p_controller, "pastefileat", S(file.c_str()), static_cast<void *>(nullptr),
               px, py);
}

// Pastes item i's file at the drop point moved by 15 x i (snippet files go
// to the snippet service instead).
void insert_item(_jpatcher *x, object *drag, long i)
{
    if (item_role(drag, i) == S("snippetfile"))
        return;
    double px, py;
    item_location(drag, i, &px, &py);
    // The offset keeps several files from landing exactly on top of each other. With a drop point
    // of 100, 50 the item with index 2 is pasted at 130, 80, and the one with index 0 at the point
    // itself.
    pastefileat(x, item_string(drag, i), px + kItemStep * static_cast<double>(i),
                py + kItemStep * static_cast<double>(i));
}

/* ------------------------------------------------------ box text parts */

// "@sources " and every item, path-conformed when it is a path and quoted
// as one argument each.
std::string item_list(object *drag)
{
    // Two items a.wav and b.wav give "@sources a.wav b.wav " with a trailing blank. A name that
    // holds a blank is quoted and so stays one entry of the list.
    std::string text = "@sources ";
    for (long i = 0, n = item_count(drag); i < n; i++) {
        std::string name = item_string(drag, i);
        // Only text with a slash or backslash is treated as a path. Bare names, such as those of
        // dictionaries, are left as they are, and a path that cannot be conformed keeps its first
        // form.
        if (name.find_first_of("/\\") != std::string::npos) {
            std::vector<char> conformed(KIV_PATH_BUFSIZE);
            if (path_nameconform(name.c_str(), conformed.data(), PATH_STYLE_OWN,
                                 PATH_TYPE_ABSOLUTE) == 0)
                name = conformed.data();
        }
        text += quoted_arg(name) + " ";
    }
    return text;
}

// The channel count of a sound file (found as the search path finds it) as
// decimal text; empty when the file cannot be found or read.
std::string sound_file_channels(const std::string &file)
{
    std::vector<char> name(KIV_PATH_BUFSIZE);
    // The vector starts out zeroed and at most size - 1 bytes are copied, so the name is
    // terminated even when the source is too long; strncpy alone would not ensure that.
    std::strncpy(name.data(), file.c_str(), name.size() - 1);
    pathid path = 0;
    filetype type = 0;
    std::vector<char> full(KIV_PATH_BUFSIZE);
    if (locatefile_extended(name.data(), &path, &type, nullptr, 0) != 0 ||
        path_toabsolutesystempath(path, name.data(), full.data()) != 0)
        return "";
    const long channels = kiv_soundfile_channels(full.data());
    // A count of 0 or less is treated as unreadable. The caller can append the empty text to its
    // box text without a special case.
    return channels > 0 ? std::to_string(channels) : "";
}

// Whether the clipping's file holds a bpatcher box whose contents are
// embedded: the first bpatcher box of its patcher decides.
bool embeds_bpatcher(const std::string &file)
{
    std::vector<char> name(KIV_PATH_BUFSIZE);
    std::strncpy(name.data(), file.c_str(), name.size() - 1);
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(name.data(), &path, &type, nullptr, 0) != 0)
        return false;
    _dictionary *d = nullptr;
    // The read creates d and this function owns it. The patcher, the box array and the box
    // dictionaries found below are parts of d, so they are not freed separately and must not be
    // used after d is freed.
    if (dictionary_read(name.data(), path, &d) != 0 || !d)
        return false;
    bool embedded = false;
    object *patcher = nullptr, *boxes = nullptr;
    long count = 0;
    atom *av = nullptr;
    if (dictionary_getdictionary(d, S("patcher"), &patcher) == 0 && patcher &&
        dictionary_getatomarray(reinterpret_cast<_dictionary *>(patcher), S("boxes"), &boxes) ==
            0 &&
        boxes && atomarray_getatoms(reinterpret_cast<_atomarray *>(boxes), &count, &av) == 0) {
        for (long i = 0; i < count; i++) {
            auto *entry = reinterpret_cast<_dictionary *>(atom_getobj(av + i));
            object *box = nullptr;
            // Entries that hold no box dictionary are passed over, so one odd entry does not end
            // the search.
            if (!entry || dictionary_getdictionary(entry, S("box"), &box) != 0 || !box)
                continue;
            auto *bd = reinterpret_cast<_dictionary *>(box);
            symbol *cls = nullptr;
            if (dictionary_getsym(bd, S("kivclass"), &cls) != 0 || cls != S("bpatcher"))
                continue;
            // The value starts at 0 because the key may be missing, in which case a bpatcher
            // counts as not embedded.
            atom_long embed = 0;
            dictionary_getlong(bd, S("embed"), &embed);
            embedded = embed != 0;
            break;
        }
    }
    object_free(d);
    return embedded;
}

} // namespace

/* ---------------------------------------------------------- drop actions */

namespace kiv_patcher {

// Each action is called (patcher, drag, item index, view, extra symbol).
namespace drop {

// The common part of the two actions that make a message box from an attribute; withformat decides
// whether the atoms describing its arguments follow the name. An item without an object, or
// without a message name, makes nothing.
void attr_message(_jpatcher *, object *drag, long index, object *view, bool withformat)
{
    object *o = item_object(drag, index);
    if (!o)
        return;
    // For an attribute that belongs to the box, the message has to go through "sendbox", and the
    // name moves into the arguments. With the name "hidden" the box reads "sendbox hidden ..."
    // instead of "hidden ...".
    const bool sendbox = call<long>(o, "sendboxattr") != 0;
    atom format[kFormatAtoms];
    long n = 0;
    if (withformat) {
        // n goes in as the room available and comes back as the number filled in. It is clamped to
        // 0 to 16 afterwards, so that an answer out of range cannot make the insert below read
        // outside the array.
        n = kFormatAtoms;
        call<void>(o, "getformat", &n, static_cast<atom *>(format));
        n = std::max(0L, std::min(n, kFormatAtoms));
    }
    symbol *name = call<symbol *>(o, "getmsgname");
    if (!name)
        return;
    std::vector<atom> av;
    if (sendbox) {
        av.emplace_back();
        atom_setsym(&av.back(), name);
    }
    av.insert(av.end(), format, format + n);
    create_message(drag, view, sendbox ? S("sendbox") : name, static_cast<long>(av.size()),
                   av.data());
}

void attr_dollarargs(_jpatcher *x, object *drag, long index, object *view, symbol *)
{
    attr_message(x, drag, index, view, true);
}

void attr_noargs(_jpatcher *x, object *drag, long index, object *view, symbol *)
{
    attr_message(x, drag, index, view, false);
}

void attr_values(_jpatcher *, object *drag, long index, object *view, symbol *)
{
    object *o = item_object(drag, index);
    if (!o)
        return;
    const bool sendbox = call<long>(o, "sendboxattr") != 0;
    symbol *name = call<symbol *>(o, "getname");
    long n = 0;
    atom *values = nullptr;
    // The object hands over a newly allocated array. It is freed at the end whether or not a box
    // was made, since a missing name or an empty value makes no box.
    call<void>(o, "getcurrentvalue", &n, &values);
    if (name && n > 0 && values) {
        std::vector<atom> av;
        if (sendbox) {
            av.emplace_back();
            atom_setsym(&av.back(), name);
        }
        av.insert(av.end(), values, values + n);
        create_message(drag, view, sendbox ? S("sendbox") : name, static_cast<long>(av.size()),
                       av.data());
    }
    if (values)
        sysmem_freeptr(values);
}

void attr_attrui(_jpatcher *x, object *drag, long index, object *view, symbol *)
{
    // The attrui box is made before the name is known to exist, so an item without a name still
    // leaves an unset attrui box behind. The attribute is chosen in a second step, because that
    // needs the finished box.
    _jbox *b = create_object(drag, view, formatted("@kivclass newobj @text attrui", ""), index);
    object *o = item_object(drag, index);
    symbol *name = o ? call<symbol *>(o, "getname") : nullptr;
    if (!b || !name)
        return;
    // The controller's "setattr" gets the attribute "attr", the name as its value, and last the
    // box to change as an object atom.
    atom av[5];
    atom_setsym(av, S("attr"));
    atom_setlong(av + 1, 0);
    atom_setlong(av + 2, 1);
    atom_setsym(av + 3, name);
    atom_setobj(av + 4, b);
    object_method_typed(x->p_controller, S("setattr"), 5, av, nullptr);
}

void message(_jpatcher *, object *drag, long index, object *view, symbol *)
{
    object *o = item_object(drag, index);
    symbol *name = o ? call<symbol *>(o, "getname") : nullptr;
    if (!name)
        return;
    const std::string q = quoted_arg(name->name);
    _dictionary *d = nullptr;
    // The most common message types get a box that sends that type: int a number box, float a
    // flonum, bang a button. Other names become the text of a message box, so "set" gives a
    // message box that reads "set"; "list" and "anything" give "$1 $2".
    if (name == S("int"))
        d = formatted("@kivclass number @text %s", q);
    else if (name == S("float"))
        d = formatted("@kivclass flonum @text %s", q);
    else if (name == S("bang"))
        d = formatted("@kivclass button", "");
    else if (name == S("list") || name == S("anything"))
        d = formatted("@kivclass message @text \"$1 $2\"", "");
    else
        d = formatted("@kivclass message @text %s", q);
    create_object(drag, view, d, index);
}

void patcher_abstraction(_jpatcher *, object *drag, long index, object *view, symbol *)
{
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("kivclass"), S("newobj"));
    // The text is stored directly and not parsed through formatted(), so the quotes added here
    // remain in the box text. A path with blanks thus stays one word instead of turning into a
    // name followed by arguments.
    dictionary_appendstring(d, S("text"), quoted_arg(item_string(drag, index)).c_str());
    create_object(drag, view, d, index);
}

void patcher_subpatcher(_jpatcher *x, object *drag, long index, object *view, symbol *)
{
    const std::string path = item_string(drag, index);
    // The subpatcher is made first, named after the file, and the file's contents are then pasted
    // into the object inside the box. Without a box there is nothing to paste into, so a failure
    // stops here.
    _jbox *b = create_newobj(drag, view, "p", quoted_arg(path));
    if (!b)
        return;
    call<void *>(x->p_controller, "pastefileintoobject", static_cast<void *>(nullptr),
                 jbox_getobject(b), S(path.c_str()), static_cast<void *>(nullptr));
}

void patcher_insert(_jpatcher *x, object *drag, long, object *, symbol *)
{
    // The action walks over all items by itself and ignores the index it is given. No box is
    // created here; the controller does the pasting.
    for (long i = 0, n = item_count(drag); i < n; i++)
        insert_item(x, drag, i);
}

void patcher_bpatcher(_jpatcher *, object *drag, long index, object *view, symbol *)
{
    create_object(drag, view,
                  formatted("@kivclass bpatcher @embed 1 @name %s",
                            quoted_arg(item_string(drag, index))),
                  index);
}

void patcher_open(_jpatcher *, object *drag, long index, object *, symbol *)
{
    // The application is whatever object is bound to "kiv"; when none is bound the drop does
    // nothing. The patcher itself is not changed by this action.
    auto *app = static_cast<object *>(S("kiv")->thing);
    if (!app)
        return;
    atom av[2];
    atom_setsym(av, symbol_unique());
    atom_setsym(av + 1, S(item_string(drag, index).c_str()));
    object_method_typed(app, S("openfile"), 2, av, nullptr);
}

void new_instance(_jpatcher *x, object *drag, long index, object *view, symbol *)
{
    const std::string name = item_string(drag, index);
    kivclass *c = class_findbyname(class_namespace(x), S(name.c_str()));
    // An interface class has a box of its own. Anything else, including a name that is no known
    // class, goes into a newobj box below.
    if (c && (c->flags & CLASS_FLAG_UI)) {
        _jbox *b = create_object(drag, view, formatted("@kivclass %s", quoted_arg(name)), index);
        // These three boxes hold typed text, so editing starts right away. Other interface boxes
        // are complete once made.
        if (b && view && (name == "newobj" || name == "message" || name == "comment"))
            object_method_obj(view, S("begineditbox"), b, nullptr);
        return;
    }
    // The box is made empty and the view then enters the name as if it were typed. Without a view
    // the box stays empty.
    _jbox *b = create_object(drag, view, formatted("@kivclass newobj", ""), index);
    if (b && view) {
        atom av[2];
        atom_setobj(av, b);
        atom_setsym(av + 1, S(name.c_str()));
        object_method_typed(view, S("insertboxtext"), 2, av, nullptr);
    }
}

void prototype(_jpatcher *, object *drag, long index, object *view, symbol *)
{
    symbol *name = call<symbol *>(drag, "getitemsymbol", index);
    // proto is a new dictionary owned here, and the single free at the end covers each path from
    // this point on.
    _dictionary *proto = name ? prototype_dictionary(name) : nullptr;
    if (!proto)
        return;
    object *boxes = nullptr, *box = nullptr;
    atom first;
    // Only the first box of the prototype is used. Each step is tested before the next one relies
    // on it, so a prototype with no boxes or an unexpected first entry makes nothing.
    if (dictionary_getatomarray(proto, S("boxes"), &boxes) == 0 && boxes &&
        atomarray_getindex(reinterpret_cast<_atomarray *>(boxes), 0, &first) == 0 &&
        atom_gettype(&first) == A_OBJ &&
        dictionary_getdictionary(static_cast<_dictionary *>(atom_getobj(&first)), S("box"),
                                 &box) == 0 &&
        box) {
        auto *d = reinterpret_cast<_dictionary *>(box);
        dictionary_appendsym(d, S("prototypename"), name);
        // This sends "createobject" directly, not through create_object, which would free d. Here
        // d is part of proto and is freed with it below.
        call<_jbox *>(drag, "createobject", view, d, index);
    }
    object_free(proto);
}

void snippet(_jpatcher *x, object *drag, long index, object *view, symbol *)
{
    jpatcher_snippet_drop(x, drag, index, view, item_string(drag, index).c_str());
}

void url(_jpatcher *x, object *drag, long index, object *view, symbol *)
{
    jpatcher_drag_url(x, drag, index, view);
}

void clipping_patcher(_jpatcher *x, object *drag, long, object *view, symbol *)
{
    for (long i = 0, n = item_count(drag); i < n; i++) {
        const std::string file = item_string(drag, i);
        // Decided for each file separately, so one drop can mix both forms: a clipping with an
        // embedded bpatcher becomes a bpatcher box with "@extract 1", and the others have their
        // contents pasted.
        if (embeds_bpatcher(file))
            create_object(drag, view,
                          formatted("@kivclass bpatcher @extract 1 @name %s", quoted_arg(file)), i);
        else
            insert_item(x, drag, i);
    }
}

void file_message(_jpatcher *, object *drag, long index, object *view, symbol *extra)
{
    if (!extra)
        return;
    atom a;
    // The path travels as a single symbol atom and not as text, so it needs no quoting. With
    // "read" and /a/my file.txt the message has exactly one argument.
    atom_setsym(&a, S(item_string(drag, index).c_str()));
    create_message(drag, view, extra, 1, &a);
}

template <const char *Format>
void formatted_box(_jpatcher *, object *drag, long index, object *view, symbol *)
{
    // One instance is made for each format text. The format is a template argument so that the
    // resulting functions all have the plain Action signature that the table needs.
    create_object(drag, view, formatted(Format, quoted_arg(item_string(drag, index))), index);
}

template <const char *Class>
void object_box(_jpatcher *, object *drag, long index, object *view, symbol *)
{
    // The path is quoted and passed as the argument that follows Class, which may already end in
    // an attribute name such as "@file".
    create_newobj(drag, view, Class, quoted_arg(item_string(drag, index)));
}

template <const char *Class>
void playlist(_jpatcher *, object *drag, long, object *view, symbol *)
{
    // All the items go into one box, so the index is ignored and the box is made through
    // item_list.
    create_newobj(drag, view, Class, item_list(drag));
}

void audiofile_sfplay(_jpatcher *, object *drag, long index, object *view, symbol *)
{
    const std::string path = item_string(drag, index);
    _jbox *b = create_newobj(drag, view, "sfplay~", "2 @audiofile " + quoted_arg(path));
    // Besides naming the file in the box text, the finished object is told to open it. A box that
    // holds no object is left alone.
    if (object *o = b ? jbox_getobject(b) : nullptr)
        object_method_sym(o, S("open"), S(path.c_str()), nullptr);
}

void audiofile_buffer(_jpatcher *, object *drag, long index, object *view, symbol *)
{
    const std::string path = item_string(drag, index);
    const std::string q = quoted_arg(path);
    const std::string channels = sound_file_channels(path);
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("kivclass"), S("newobj"));
    // The quoted path is used twice, as the buffer's name and as its file. A stereo kick.wav gives
    // "buffer~ kick.wav kick.wav -1 2"; when the channel count is unknown the text just ends after
    // "-1 ".
    dictionary_appendstring(d, S("text"), ("buffer~ " + q + " " + q + " -1 " + channels).c_str());
    create_object(drag, view, d, index);
}

template <const char *InBox>
void zub(_jpatcher *x, object *drag, long index, object *view, symbol *)
{
    create_newobj(drag, view, in_namespace(x, "box") ? InBox : "zub @zub",
                  quoted_arg(item_string(drag, index)));
}

template <const char *Attr>
void color(_jpatcher *x, object *drag, long index, object *, symbol *)
{
    object *o = item_object(drag, index);
    long n = 0;
    atom *av = nullptr;
    // The color's atoms come back in a newly allocated array, which is freed below even when it is
    // empty.
    if (!o || object_attr_getvalueof(o, S("color"), &n, &av) != 0)
        return;
    if (n > 0 && av) {
        // The message is the attribute name, the number of atoms and then the atoms: a color of
        // four values is sent as six atoms.
        std::vector<atom> msg(2);
        atom_setsym(&msg[0], S(Attr));
        atom_setlong(&msg[1], n);
        msg.insert(msg.end(), av, av + n);
        object_method_typed(x->p_controller, S("setpatcherattr"), static_cast<long>(msg.size()),
                            msg.data(), nullptr);
    }
    if (av)
        sysmem_freeptr(av);
}

void patcher_dictionary(_jpatcher *x, object *drag, long index, object *, symbol *)
{
    double px, py;
    // The drop point of this very item is used without any offset, unlike in insert_item.
    item_location(drag, index, &px, &py);
    call<long>(x->p_controller, "pastedictionaryat", S(item_string(drag, index).c_str()),
               static_cast<void *>(nullptr), px, py);
}

// Module drops have nothing to run yet.
void nothing(_jpatcher *, object *, long, object *, symbol *) {}

// String literals cannot be template arguments, so the texts used by the templates above are named
// arrays. In the box formats, formatted() fills just the first "%s", so each holds a single one.
constexpr char kFpic[] = "@kivclass fpic @pic %s @autofit 1 @forceaspect 1";
constexpr char kFpicEmbedded[] = "@kivclass fpic @embed 1 @pic %s @autofit 1 @forceaspect 1";
constexpr char kImovie[] = "@kivclass imovie @name %s";
constexpr char kJsui[] = "@kivclass jsui @filename %s";
constexpr char kJweb[] = "@kivclass jweb @url %s";
constexpr char kUmenu[] = "@kivclass umenu @prefix %s @autopopulate 1 @depth 1";
constexpr char kPlaylistTilde[] = "playlist~";
constexpr char kVrtPlaylist[] = "vrt.playlist";
constexpr char kPlaylist[] = "playlist";
constexpr char kPfftTilde[] = "pfft~";
constexpr char kPolyTilde[] = "poly~";
constexpr char kVst[] = "vst~";
constexpr char kVrtMovie[] = "vrt.movie @moviefile";
constexpr char kJs[] = "js";
constexpr char kTextObj[] = "text";
constexpr char kShaderObj[] = "vrt.gl.shader @name new_shader @file";
constexpr char kSlab[] = "vrt.gl.slab @file";
constexpr char kPassObj[] = "vrt.gl.pass @file";
constexpr char kModelObj[] = "vrt.gl.model @file";
constexpr char kMaterialObj[] = "vrt.gl.material @matfile";
constexpr char kFolderObj[] = "folder";
constexpr char kQkvd[] = "qkvd~";
constexpr char kZubTilde[] = "zub~ @zub";
constexpr char kVrtZub[] = "vrt.zub @zub";
constexpr char kLockedBg[] = "locked_bgcolor";
constexpr char kEditingBg[] = "editing_bgcolor";

using Action = void (*)(_jpatcher *, object *, long, object *, symbol *);
// Ties a message name to its function. Two names may share a function, as the bpatcher and open
// actions do.
struct Entry {
    const char *name;
    Action fn;
};

// The table has to stay constexpr, because add_actions uses each fn as a template argument. An
// entry added here is registered on the class without further changes.
constexpr Entry kActions[] = {
    {"drag_attr_dollarargs", attr_dollarargs},
    {"drag_attr_noargs", attr_noargs},
    {"drag_attr_values", attr_values},
    {"drag_attr_attrui", attr_attrui},
    {"drag_message", message},
    {"drag_patcher_abstraction", patcher_abstraction},
    {"drag_patcher_subpatcher", patcher_subpatcher},
    {"drag_patcher_insert", patcher_insert},
    {"drag_patcher_bpatcher", patcher_bpatcher},
    {"drag_patcher_open", patcher_open},
    {"drag_object_new", new_instance},
    {"drag_prototype", prototype},
    {"drag_snippet", snippet},
    {"drag_clipping_patcher", clipping_patcher},
    {"drag_clipping_bpatcher", patcher_bpatcher},
    {"drag_clipping_open", patcher_open},
    {"drag_file_message", file_message},
    {"drag_image_fpic", formatted_box<kFpic>},
    {"drag_image_embedded", formatted_box<kFpicEmbedded>},
    {"drag_audiofile_sound", playlist<kPlaylistTilde>},
    {"drag_movie_playlist", playlist<kVrtPlaylist>},
    {"drag_dict_playlist", playlist<kPlaylist>},
    {"drag_audiofile_sfplay", audiofile_sfplay},
    {"drag_audiofile_buffer", audiofile_buffer},
    {"drag_patcher_pfft", object_box<kPfftTilde>},
    {"drag_patcher_poly", object_box<kPolyTilde>},
    {"drag_audioplugin_vst", object_box<kVst>},
    {"drag_movie_imovie", formatted_box<kImovie>},
    {"drag_movie_qtmovie", object_box<kVrtMovie>},
    {"drag_javascript_jsui", formatted_box<kJsui>},
    {"drag_javascript_js", object_box<kJs>},
    {"drag_text_text", object_box<kTextObj>},
    {"drag_shader_shader", object_box<kShaderObj>},
    {"drag_shader_slab", object_box<kSlab>},
    {"drag_pass", object_box<kPassObj>},
    {"drag_model", object_box<kModelObj>},
    {"drag_material", object_box<kMaterialObj>},
    {"drag_zubdsp", zub<kZubTilde>},
    {"drag_zubvrt", zub<kVrtZub>},
    {"drag_webpage_jweb", formatted_box<kJweb>},
    {"drag_folder_umenu", formatted_box<kUmenu>},
    {"drag_folder_folder", object_box<kFolderObj>},
    {"drag_color_bg", color<kLockedBg>},
    {"drag_color_editingbg", color<kEditingBg>},
    {"drag_url", url},
    {"drag_kivforquil_qkvd", object_box<kQkvd>},
    {"drag_kivforquil", object_box<kQkvd>},
    {"drag_patcher_dictionary", patcher_dictionary},
    // Offered to locked patchers; what they should do is open.
    {"drag_module", nothing},
    {"drag_patchermodule", nothing},
};

} // namespace drop

} // namespace kiv_patcher

/* ------------------------------------------------------------ messages */

extern "C" {

long jpatcher_acceptsdrag(_jpatcher *x, object *drag, object *view)
{
    if (!x || !drag)
        return 0;
    std::string arg;
    const ActionSet *set = choose(x, drag, view, &arg);
    if (!set)
        return 0;
    // Accepting has this side effect: the drag is given its choices here, and a later
    // "process_drop" works from them. A refused drag is left as it was.
    add_rows(x, drag, *set, arg);
    return 1;
}

long jpatcher_couldacceptdrag(_jpatcher *x, object *drag, object *)
{
    // The question is whether a locked patcher would take the drag if it were unlocked, so one
    // that is already unlocked answers 0, as do patchers that cannot be edited.
    if (!x || !drag || x->p_noedit || x->p_abstraction || shown_in_box(x) || !x->p_locked)
        return 0;
    const char locked = x->p_locked;
    // The patcher is treated as unlocked just for this question. Both flags must be put back, so
    // nothing may return between here and the restoring lines. The view is passed as null because
    // choose() would otherwise read the view's own lock.
    x->p_locked = 0;
    x->p_draginquiry = 1;
    const long answer = jpatcher_acceptsdrag(x, drag, nullptr);
    x->p_draginquiry = 0;
    x->p_locked = locked;
    return answer;
}

void jpatcher_dragenter(_jpatcher *, object *drag, object *view, object *, double, double)
{
    // Entering highlights the view only when the drag was given at least one action to run.
    drag_active(view, call<long>(drag, "actioncount") > 0 ? 1 : 0);
}

void jpatcher_dragmove(_jpatcher *, object *drag, object *view, object *, double, double,
                       long *again)
{
    // Once the drag has actions there is nothing to decide, so the key is looked at only while the
    // drag is still refused.
    if (!view || call<long>(drag, "actioncount") > 0)
        return;
    // Holding the option key over a locked view unlocks it in mid-drag. Setting *again tells the
    // caller that the earlier refusal no longer holds and acceptance should be asked for anew. The
    // view stays unlocked afterwards.
    if (object_attr_getlong(view, S("locked")) && OptionKeyDown()) {
        object_attr_setlong(view, S("locked"), 0);
        drag_active(view, 1);
        if (again)
            *again = 1;
    }
}

void jpatcher_dragexit(_jpatcher *, object *, object *view, object *)
{
    drag_active(view, 0);
}

void jpatcher_dragdrop(_jpatcher *x, object *drag, object *view, object *component, double px,
                       double py)
{
    if (x && drag)
        run_drop(x, drag, view, component, px, py);
}

void jpatcher_dragfail(_jpatcher *, object *, object *) {}

void jpatcher_insertdrag(_jpatcher *x, object *drag, object *view)
{
    if (!x || !drag || !view || object_attr_getlong(view, S("locked")))
        return;
    // There was no dragging beforehand, so the choices are added here, before run_drop has the
    // drag process them.
    jpatcher_acceptsdrag(x, drag, view);
    double rect[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(view, S("rect"), 4, rect);
    // The drop point is the middle of the view: a rect of 0 0 800 600 gives 400, 300.
    run_drop(x, drag, view, nullptr, rect[2] / 2, rect[3] / 2);
}

long jpatcher_isindrop(_jpatcher *x, object **drag)
{
    object *found = nullptr;
    if (x)
        object_obex_lookup(x, S("###dropitem###"), &found);
    // The caller may leave out the output and use just the answer. The drag handed out is borrowed
    // and valid for the running drop; outside a drop it is set to null.
    if (drag)
        *drag = found;
    return found ? 1 : 0;
}

} // extern "C"

namespace {

// The message forms: the drag model waits for the answers, so off the main
// thread they are refused.
bool main_thread(const char *name)
{
    // Callers test the answer and give 0 or do nothing when refused, so a refusal changes no state
    // beyond the line posted to the console.
    if (systhread_ismainthread())
        return true;
    post("patcher: %s needs the main thread", name);
    return false;
}

long msg_acceptsdrag(_jpatcher *x, object *drag, object *view)
{
    return main_thread("acceptsdrag") ? jpatcher_acceptsdrag(x, drag, view) : 0;
}

long msg_couldacceptdrag(_jpatcher *x, object *drag, object *view)
{
    return main_thread("couldacceptdrag") ? jpatcher_couldacceptdrag(x, drag, view) : 0;
}

long msg_isindrop(_jpatcher *x, object **drag)
{
    return main_thread("isindrop") ? jpatcher_isindrop(x, drag) : 0;
}

template <auto Fn, typename... A>
void on_main(_jpatcher *x, A... args)
{
    // Events without an answer are dropped silently off the main thread. A drag sends them
    // repeatedly, and unlike main_thread() this posts nothing.
    if (systhread_ismainthread())
        Fn(x, args...);
}

template <kiv_patcher::drop::Action Fn>
void action(_jpatcher *x, object *drag, long index, object *view, symbol *extra)
{
    // The checks shared by all drop actions are made here, so the functions in drop can use x and
    // drag without testing them. view and extra are not checked, and an action that needs them
    // tests them itself.
    if (x && drag && main_thread("drag action"))
        Fn(x, drag, index, view, extra);
}

template <size_t... I>
void add_actions(kivclass *c, std::index_sequence<I...>)
{
    using kiv_patcher::drop::kActions;
    (class_addmethod(c, kiv::as_method(action<kActions[I].fn>), kActions[I].name, A_CANT, 0),
     ...);
}

} // namespace

namespace kiv_patcher {

// Registers the drag messages and the actions on the patcher class. Adding a message here makes it
// reachable by the senders, which use just its name.
void declare_drag(kivclass *c)
{
    // These methods are called directly with C arguments and not with atoms. Nothing converts or
    // checks the arguments, so the signatures here must agree exactly with what senders such as
    // call() pass.
    class_addmethod(c, kiv::as_method(msg_acceptsdrag), "acceptsdrag", A_CANT, 0);
    class_addmethod(c, kiv::as_method(msg_couldacceptdrag), "couldacceptdrag", A_CANT, 0);
    // The argument types are spelled out because on_main cannot deduce them when its address is
    // taken. They must repeat the handler's parameters after the patcher.
    class_addmethod(c,
                    kiv::as_method(on_main<jpatcher_dragenter, object *, object *, object *,
                                           double, double>),
                    "dragenter", A_CANT, 0);
    class_addmethod(c,
                    kiv::as_method(on_main<jpatcher_dragmove, object *, object *, object *,
                                           double, double, long *>),
                    "dragmove", A_CANT, 0);
    class_addmethod(c, kiv::as_method(on_main<jpatcher_dragexit, object *, object *, object *>),
                    "dragexit", A_CANT, 0);
    class_addmethod(c,
                    kiv::as_method(on_main<jpatcher_dragdrop, object *, object *, object *,
                                           double, double>),
                    "dragdrop", A_CANT, 0);
    class_addmethod(c, kiv::as_method(on_main<jpatcher_dragfail, object *, object *>),
                    "dragfail", A_CANT, 0);
    class_addmethod(c, kiv::as_method(on_main<jpatcher_insertdrag, object *, object *>),
                    "insertdrag", A_CANT, 0);
    class_addmethod(c, kiv::as_method(msg_isindrop), "isindrop", A_CANT, 0);
    // The sequence has one index for each table entry, so the number of methods follows the size
    // of kActions by itself.
    add_actions(c, std::make_index_sequence<std::size(drop::kActions)>());
    class_addmethod(c, kiv::as_method(jpatcher_getsnippetinfo), "getsnippetinfo", A_CANT, 0);
}

} // namespace kiv_patcher
