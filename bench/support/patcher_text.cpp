// The generated patchers of the load and view benchmarks.
#include "patcher_text.h"

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "files/jpatcher_load.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace kivbench {

namespace {

// A box of the benchmark: the box head and what it writes back.
struct Box {
    // Kept first, so a Box pointer and a pointer to its _jbox are the same address. The extension
    // store offset given in setup_load_classes is measured within _jbox and holds for Box only
    // because of this.
    _jbox box;
    // Owned by the box: cloned in box_new, copied out by box_save and freed in box_free.
    _dictionary *saved;
};

// Null until setup_load_classes has run; that function also reads it as its "already done" mark.
kivclass *s_box = nullptr;
kivclass *s_line = nullptr;

// The symbols the classes use, looked up at class set-up as a real object's
// class does.
struct Symbols {
    symbol *poundP, *id, *empty, *source, *destination;
};
Symbols s_syms{};

// Gives null for an atom that holds no object. The object's class is not checked, so the atom must
// hold a dictionary if it holds an object.
_dictionary *as_dict(const atom *a)
{
    return a->type == A_OBJ ? reinterpret_cast<_dictionary *>(a->value.obj) : nullptr;
}

// Expects one dictionary whose "#P" entry holds the patcher. Both are checked before anything is
// allocated, so a refused call returns null with nothing to undo.
void *box_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = argc >= 1 ? as_dict(argv) : nullptr;
    object *po = nullptr;
    if (!d || dictionary_getobject(d, s_syms.poundP, &po) != 0 || !po)
        return nullptr;
    auto *p = reinterpret_cast<_jpatcher *>(po);
    auto *x = reinterpret_cast<Box *>(object_alloc(s_box));
    x->saved = dictionary_clone(d);
    // The "#P" entry is a pointer to a live patcher; left in, box_save would copy it into the
    // saved patcher.
    dictionary_deleteentry(x->saved, s_syms.poundP);
    x->box.b_patcher = po;
    x->box.b_varname = s_syms.empty;
    x->box.b_prototypename = s_syms.empty;
    symbol *id = nullptr;
    // A missing id, or one already used in this patcher, is replaced by a fresh one. The check
    // comes before jpatcher_linkbox, so the box cannot clash with itself.
    if (dictionary_getsym(d, s_syms.id, &id) != 0 || jpatcher_getboxfromid(p, id))
        id = jpatcher_newobjid(p);
    x->box.b_id = id;
    jpatcher_linkbox(p, &x->box);
    return x;
}

// Unlinking goes through b_patcher, so the patcher must still exist when a box is freed.
void box_free(Box *x)
{
    object_free(x->saved);
    jpatcher_unlinkbox(reinterpret_cast<_jpatcher *>(x->box.b_patcher), &x->box);
}

void box_save(Box *x, _dictionary *d)
{
    dictionary_clone_to_existing(x->saved, d);
}

// Takes the patcher and a dictionary whose "source" and "destination" are each a box id and a
// number, such as "obj-1" and 0. Any other shape gives null before the cord is allocated.
void *line_new(symbol *, long argc, atom *argv)
{
    if (argc != 2)
        return nullptr;
    auto *p = static_cast<_jpatcher *>(atom_getobj(argv));
    _dictionary *d = as_dict(argv + 1);
    atom_long sn = 0, dn = 0;
    atom *sv = nullptr, *dv = nullptr;
    if (!d || dictionary_getatoms(d, s_syms.source, &sn, &sv) != 0 || sn != 2 ||
        dictionary_getatoms(d, s_syms.destination, &dn, &dv) != 0 || dn != 2)
        return nullptr;
    auto *l = reinterpret_cast<_jpatchline *>(object_alloc(s_line));
    l->l_patcher = &p->p_ob;
    // The ids in the dictionary pass through jpatcher_getnamechange first, because box_new may
    // have given a box another id than the one written there.
    l->l_box1 = jpatcher_getboxfromid(p, jpatcher_getnamechange(p, atom_getsym(sv)));
    l->l_outletnum = atom_getlong(sv + 1);
    l->l_box2 = jpatcher_getboxfromid(p, jpatcher_getnamechange(p, atom_getsym(dv)));
    l->l_inletnum = atom_getlong(dv + 1);
    jpatcher_linkline(p, l);
    return l;
}

void line_free(_jpatchline *l)
{
    jpatcher_unlinkline(reinterpret_cast<_jpatcher *>(l->l_patcher), l);
}

void line_save(_jpatchline *l, _dictionary *d)
{
    atom end[2];
    // An end without a box is written with the empty symbol as its id, so each end still has the
    // two atoms line_new requires.
    atom_setsym(end, l->l_box1 ? l->l_box1->b_id : s_syms.empty);
    atom_setlong(end + 1, l->l_outletnum);
    dictionary_appendatoms(d, s_syms.source, 2, end);
    atom_setsym(end, l->l_box2 ? l->l_box2->b_id : s_syms.empty);
    atom_setlong(end + 1, l->l_inletnum);
    dictionary_appendatoms(d, s_syms.destination, 2, end);
}

} // namespace

void setup_load_classes()
{
    if (s_box)
        return;
    jpatcher_init();
    // Filled before the classes are registered, since box_new and line_new read these symbols as
    // soon as an object is made.
    s_syms = {gensym("#P"), gensym("id"), gensym(""), gensym("source"), gensym("destination")};
    s_box = class_new("benchloadbox", kiv::as_method(box_new), kiv::as_method(box_free),
                      sizeof(Box), nullptr, A_GIMME, 0);
    class_obexoffset_set(s_box, offsetof(_jbox, b_obex));
    s_box->flags |= CLASS_FLAG_NEWDICTIONARY;
    class_addmethod(s_box, kiv::as_method(box_save), "appendtodictionary", A_CANT, 0);
    class_register(gensym("box"), s_box);
    s_line = class_new("jpatchline", kiv::as_method(line_new), kiv::as_method(line_free),
                       sizeof(_jpatchline), nullptr, A_GIMME, 0);
    class_addmethod(s_line, kiv::as_method(line_save), "appendtodictionary", A_CANT, 0);
    class_register(gensym("nobox"), s_line);
}

const std::string &patcher_text(long n)
{
    // Map entries do not move when others are added, so a returned reference stays valid while
    // more sizes are made. Nothing locks the map; calls must not overlap.
    static std::map<long, std::string> texts;
    auto found = texts.find(n);
    if (found != texts.end())
        return found->second;
    std::string t = "{\n\t\"patcher\" : {\n\t\t\"fileversion\" : 1,\n\t\t\"boxes\" : [ ";
    for (long i = 0; i < n; i++) {
        char box[256];
        // For i = 85 this gives "obj-86" in column 5 of row 2, at x 300 and y 60. A longer format
        // needs a larger buffer, as snprintf cuts what does not fit and the JSON would break.
        std::snprintf(box, sizeof box,
                      "%s{ \"box\" : { \"kivclass\" : \"benchloadbox\", \"id\" : \"obj-%ld\", "
                      "\"patching_rect\" : [ %ld.0, %ld.0, 50.0, 22.0 ], \"text\" : \"b %ld\" } }",
                      i ? ", " : "", i + 1, (i % 40) * 60, (i / 40) * 30, i);
        t += box;
    }
    t += " ],\n\t\t\"lines\" : [ ";
    for (long i = 0; i < n; i++) {
        for (long k : {1L, 7L}) {
            char line[160];
            // Targets wrap round at n: with n = 10, box 6 (i = 5) sends to boxes 7 and 3. When n
            // is 7 the second cord leads back to its own box.
            std::snprintf(line, sizeof line,
                          "%s{ \"patchline\" : { \"destination\" : [ \"obj-%ld\", 0 ], "
                          "\"source\" : [ \"obj-%ld\", 0 ] } }",
                          (i || k != 1) ? ", " : "", (i + k) % n + 1, i + 1);
            t += line;
        }
    }
    t += " ]\n\t}\n}\n";
    return texts[n] = t;
}

} // namespace kivbench

namespace kivbench {

const std::string &plus_patcher_text(long n)
{
    static std::map<long, std::string> texts;
    auto found = texts.find(n);
    if (found != texts.end())
        return found->second;
    constexpr long kRow = 50;
    std::string t = "{\n\t\"patcher\" : {\n\t\t\"fileversion\" : 1,\n\t\t\"boxes\" : [ ";
    // The print box first, and in the background (as a panel behind the
    // boxes would be): every box loaded after it lands above that group.
    t += "{ \"box\" : { \"kivclass\" : \"newobj\", \"text\" : \"print\", "
         "\"id\" : \"obj-pr\", \"numinlets\" : 1, \"numoutlets\" : 0, \"background\" : 1, "
         "\"patching_rect\" : [ 100.0, 10.0, 40.0, 22.0 ] } },\n"
         "{ \"box\" : { \"kivclass\" : \"newobj\", \"text\" : \"loadbang\", "
         "\"id\" : \"obj-lb\", \"numinlets\" : 1, \"numoutlets\" : 1, "
         "\"outlettype\" : [ \"bang\" ], \"patching_rect\" : [ 10.0, 10.0, 60.0, 22.0 ] } }";
    char box[400];
    for (long i = 1; i <= n; i++) {
        // Rows start at y 60, below the two fixed boxes: i = 51 lands at x 0, y 100. The leading
        // comma is unconditional because those boxes come first.
        std::snprintf(box, sizeof box,
                      ",\n{ \"box\" : { \"kivclass\" : \"newobj\", \"text\" : \"+ 0\", "
                      "\"id\" : \"obj-%ld\", \"numinlets\" : 2, \"numoutlets\" : 1, "
                      "\"outlettype\" : [ \"int\" ], "
                      "\"patching_rect\" : [ %ld.0, %ld.0, 50.0, 22.0 ] } }",
                      i, ((i - 1) % kRow) * 60, 60 + ((i - 1) / kRow) * 40);
        t += box;
    }
    t += " ],\n\t\t\"lines\" : [ { \"patchline\" : { \"source\" : [ \"obj-lb\", 0 ], "
         "\"destination\" : [ \"obj-pr\", 0 ] } }";
    for (long i = 1; i <= n; i++) {
        for (long k : {1L, 2L}) {
            // Cords past the last box are dropped rather than wrapped, so they always run to a
            // higher number and form no loop. For n = 3 they are 1 to 2, 1 to 3 and 2 to 3.
            if (i + k > n)
                continue;
            std::snprintf(box, sizeof box,
                          ",\n{ \"patchline\" : { \"source\" : [ \"obj-%ld\", 0 ], "
                          "\"destination\" : [ \"obj-%ld\", %ld ] } }",
                          i, i + k, k - 1);
            t += box;
        }
    }
    t += " ]\n\t}\n}\n";
    return texts[n] = t;
}

// Only a complete write is remembered, so a failed one is tried again on the next call. The folder
// must already exist.
std::string plus_patcher_file(const std::string &folder, long n)
{
    static std::map<std::pair<std::string, long>, std::string> files;
    auto found = files.find({folder, n});
    if (found != files.end())
        return found->second;
    const std::string name = folder + "/plus" + std::to_string(n) + ".kivpat";
    const std::string &text = plus_patcher_text(n);
    if (std::FILE *f = std::fopen(name.c_str(), "wb")) {
        const bool whole = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // Closing comes first in the test so that the file is closed even after a short write; its
        // result counts because buffered data may fail only then.
        if (std::fclose(f) == 0 && whole)
            return files[{folder, n}] = name;
    }
    return {};
}

} // namespace kivbench
