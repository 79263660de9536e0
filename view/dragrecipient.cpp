// Drop targets: the windowing library's drag callbacks as messages to the
// receiver, and the file drags built from the names it reports.
#include "view/dragrecipient.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include <juce_cryptography/juce_cryptography.h>

#include "box/jbox_drag_internal.h"
#include "data/charset.h"
#include "files/filekind.h"
#include "files/locatefile.h"
#include "files/pathname.h"
#include "kernel/smallutils.h"
#include "kernel/utils.h"
#include "window/clue.h"

namespace kiv::view {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Names handed to the search path are cut here (its buffers' size).
constexpr size_t kNameMax = 2048;

template <typename R, typename... A>
R send(object *o, const char *selector, A... args)
{
    return kiv_box::drag_call<R>(o, selector, args...);
}

object *as_object(_jdrag *d) { return d ? &d->d_ob : nullptr; }

object *component_object(juce::Component *)
{
    // Sources are reached through the drag's items, not their component.
    return nullptr;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The last byte of the zeroed buffer is held back, so even a truncated name stays terminated. On
// failure the result is empty, which dropFileName() can never match, as it compares only non-empty
// hosts.
std::string host_name()
{
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return buf;
}

// A file item: the drag model's "filedrag" class, owned by the drag.
object *new_filedrag(symbol *name, symbol *kind)
{
    // The result is null when the class is not registered or the allocation fails; getFileDrag()
    // then leaves that file out of the drag.
    kivclass *c = class_findbyname(S("nobox"), S("filedrag"));
    object *o = c ? static_cast<object *>(object_alloc(c)) : nullptr;
    if (!o)
        return nullptr;
    object_attr_setsym(o, S("dragrole"), kind);
    send<void>(o, "setname", name);
    return o;
}

} // namespace

std::optional<std::string> dropFileName(const std::string &name)
{
    if (name.rfind("file://", 0) != 0) {
        if (name.empty() || name[0] != '/' || name.find('\0') != std::string::npos ||
            !juce::CharPointer_UTF8::isValidString(name.c_str(), static_cast<int>(name.size())))
            return std::nullopt;
        return name;
    }
    // Past the seven characters of the scheme, the text up to the first slash is the host. With
    // three slashes in a row that slash is at position 0 and the host is empty.
    const std::string rest = name.substr(7);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost" && host != host_name())
        return std::nullopt;
    std::string path;
    const std::string encoded = rest.substr(slash);
    for (size_t i = 0; i < encoded.size(); i++) {
        if (encoded[i] == '%') {
            // Both digits must lie inside the string, so a path ending in "%2" is refused. For
            // "%41" the digits 4 and 1 give 65, the letter A.
            if (i + 2 >= encoded.size())
                return std::nullopt;
            const int hi = hex_value(encoded[i + 1]), lo = hex_value(encoded[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            path += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            path += encoded[i];
        }
    }
    // The test comes after decoding because an escape such as %00 can bring in a zero byte, which
    // would cut the name short wherever it is used as a C string.
    if (path.find('\0') != std::string::npos ||
        !juce::CharPointer_UTF8::isValidString(path.c_str(), static_cast<int>(path.size())))
        return std::nullopt;
    return path;
}

// The key is a digest of the accepted names, so the repeated callbacks of one file drag reach the
// same drag object and the actions gathered on it. The order of the names counts: the same files
// listed differently make another key. When no name is usable the result is null and isnew is left
// unwritten.
_jdrag *getFileDrag(const juce::StringArray &files, long *isnew)
{
    std::vector<std::string> names;
    std::string joined;
    for (const juce::String &f : files) {
        std::optional<std::string> name = dropFileName(f.toStdString());
        if (!name)
            continue;
        // On success the call hands back a buffer of its own, which is copied into the name before
        // it is freed; otherwise the decoded name stays as it was.
        char *conformed = nullptr;
        long size = 0;
        if (kivstring_conform(name->c_str(), static_cast<long>(name->size()), &conformed,
                              &size) == 1 &&
            conformed) {
            *name = conformed;
            sysmem_freeptr(conformed);
        }
        // Separated: without it ["/a/b/c"] and ["/a/b", "/c"] met as one key.
        joined += *name + "\n";
        names.push_back(std::move(*name));
    }
    if (names.empty())
        return nullptr;
    const juce::String digest = juce::MD5(joined.data(), joined.size()).toHexString();
    symbol *key = S(("files:" + digest.toStdString()).c_str());
    long fresh = 0;
    _jdrag *drag = jdrag_newhash(key, &fresh);
    if (isnew)
        *isnew = fresh;
    // A drag that already existed has its items, and filling it again would add each file twice.
    if (!drag || !fresh)
        return drag;
    for (const std::string &name : names) {
        std::vector<char> file(kNameMax + 1, '\0');
        pathid folder = 0;
        symbol *kind = nullptr;
        // A path that cannot be split into folder and file is tried on the search path instead. A
        // file that is not found there either still becomes an item, with folder 0.
        if (path_frompathname(name.c_str(), &folder, file.data()) != 0 || !folder) {
            strncpy_zero(file.data(), name.c_str(), static_cast<long>(kNameMax));
            filetype type = 0;
            if (locatefile_extended(file.data(), &folder, &type, nullptr, 0) != 0)
                folder = 0;
        }
        filekind_getname(file.data(), folder, &kind);
        // The item carries the full name, not the split one; filesDropped() shortens it later
        // where the search path allows. A file of unknown kind gets the plain role "file".
        object *item = new_filedrag(S(name.c_str()), kind ? kind : S("file"));
        if (item)
            jdrag_addowned(drag, item);
    }
    return drag;
}

/* ------------------------------------------------------ DragRecipient */

bool DragRecipient::findReceiver()
{
    // The receiver is kept between calls until an enter callback clears it, while the reference is
    // fetched anew every time.
    if (!receiver_)
        receiver_ = getDragReceiver();
    if (!receiver_)
        return false;
    reference_ = getDragReference();
    return true;
}

// Besides finding the drag this sets receiver_ and reference_, so a non-null result also means
// that messages can be sent to the receiver.
_jdrag *DragRecipient::getDrag(const juce::String &description)
{
    if (!findReceiver())
        return nullptr;
    return jdrag_fromstring(description.toRawUTF8());
}

// The second question is put only when the first is answered with zero; a yes to either is enough
// to make this a target.
bool DragRecipient::accepts(_jdrag *drag)
{
    if (send<long>(receiver_, "acceptsdrag", as_object(drag), reference_))
        return true;
    return send<long>(receiver_, "couldacceptdrag", as_object(drag), reference_) != 0;
}

bool DragRecipient::isInterestedInDragSource(const SourceDetails &details)
{
    _jdrag *drag = getDrag(details.description.toString());
    if (!drag || !my_object_getmethod(receiver_, S("acceptsdrag")))
        return false;
    // Actions left from an earlier question must go before the receiver is asked, because
    // itemDropped() takes a count above zero as a sign that the drop can go ahead.
    jdrag_clearactions(drag);
    return accepts(drag);
}

juce::Point<int> DragRecipient::offsetFor(_jdrag *drag, juce::Component *source,
                                          juce::Point<int> p)
{
    // Asked afresh from the raw point, so that offsets never accumulate.
    juce::Point<int> offset;
    // When no offset is supplied the last one stays in force; enter() resets it to zero, so
    // nothing carries over from the previous drag.
    if (itemGetDragImageOffset(jdrag_tostring(drag), source, p.x, p.y, offset))
        imageOffset_ = offset;
    return p + imageOffset_;
}

bool DragRecipient::itemGetDragImageOffset(const juce::String &, juce::Component *, int, int,
                                           juce::Point<int> &)
{
    return false;
}

void DragRecipient::enter(_jdrag *drag, juce::Component *source, juce::Point<int> p)
{
    imageOffset_ = {};
    const juce::Point<double> at = toReceiver(offsetFor(drag, source, p));
    send<void>(receiver_, "dragenter", as_object(drag), reference_, component_object(source),
               at.x, at.y);
    // With no action on offer yet, the timer repeats the move while the mouse rests, giving the
    // receiver further chances to ask for its actions to be rebuilt. The drag is remembered by its
    // text handle, so a tick can notice that it no longer exists.
    if (jdrag_actioncount(drag) == 0) {
        timerSource_ = source;
        timerHandle_ = jdrag_tostring(drag);
        startTimer(kRestIntervalMs);
    }
}

void DragRecipient::itemDragEnter(const SourceDetails &details)
{
    // Asked anew at each enter: the object a component stands for may
    // have changed since the last drag.
    receiver_ = nullptr;
    if (_jdrag *drag = getDrag(details.description.toString()))
        enter(drag, details.sourceComponent.get(), details.localPosition);
}

// The receiver sets again to have its actions rebuilt. The old ones are cleared first so that they
// do not mix with the new, and the answer itself is not used here.
void DragRecipient::dragMoveInternal(_jdrag *drag, juce::Component *source, juce::Point<int> p)
{
    long again = 0;
    const juce::Point<double> at = toReceiver(offsetFor(drag, source, p));
    send<void>(receiver_, "dragmove", as_object(drag), reference_, component_object(source),
               at.x, at.y, &again);
    if (again) {
        jdrag_clearactions(drag);
        send<long>(receiver_, "acceptsdrag", as_object(drag), reference_);
    }
}

void DragRecipient::itemDragMove(const SourceDetails &details)
{
    if (_jdrag *drag = getDrag(details.description.toString()))
        dragMoveInternal(drag, details.sourceComponent.get(), details.localPosition);
}

void DragRecipient::timerCallback()
{
    _jdrag *drag = jdrag_fromstring(timerHandle_.c_str());
    // The timer ends itself as soon as the drag, the recipient or the receiver is missing.
    if (!drag || !recipient_ || !receiver_) {
        stopTimer();
        return;
    }
    // A timer tick brings no position, so the mouse is read in screen coordinates and converted to
    // the recipient's own; the null argument stands for the screen.
    const juce::Point<int> mouse =
        juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    dragMoveInternal(drag, timerSource_.getComponent(), recipient_->getLocalPoint(nullptr, mouse));
}

void DragRecipient::exit(_jdrag *drag, juce::Component *source)
{
    send<void>(receiver_, "dragexit", as_object(drag), reference_, component_object(source));
    jclue_writetext(-1, "", "");
}

void DragRecipient::itemDragExit(const SourceDetails &details)
{
    // Stopped before the drag is looked up, so the repeated moves end even when the lookup fails.
    stopTimer();
    if (_jdrag *drag = getDrag(details.description.toString()))
        exit(drag, details.sourceComponent.get());
}

// The stored point is in screen coordinates; without a recipient there is nothing to convert from,
// and the point is passed on as it is.
void DragRecipient::setDropPoint(_jdrag *drag, juce::Point<int> p)
{
    const juce::Point<int> g = recipient_ ? recipient_->localPointToGlobal(p) : p;
    jdrag_setglobalcoords(drag, g.x, g.y);
}

void DragRecipient::sendDragDrop(_jdrag *drag, juce::Component *source, juce::Point<double> p)
{
    send<void>(receiver_, "dragdrop", as_object(drag), reference_, component_object(source),
               p.x, p.y);
}

void DragRecipient::itemDropped(const SourceDetails &details)
{
    stopTimer();
    _jdrag *drag = getDrag(details.description.toString());
    if (!drag)
        return;
    // A drop with no action on offer is reported as "dragfail" and ends here, so the receiver gets
    // no "dragdrop" for it.
    if (jdrag_actioncount(drag) == 0) {
        send<void>(receiver_, "dragfail", as_object(drag), reference_);
        return;
    }
    // The offset of the last enter or move is reused rather than asked for again, so the drop uses
    // the same shift as that message.
    const juce::Point<int> p = details.localPosition + imageOffset_;
    setDropPoint(drag, p);
    const juce::Point<double> at = toReceiver(p);
    // Without a recipient component there is nothing to watch for deletion, so the drop cannot be
    // put off and is sent at once.
    if (!recipient_) {
        sendDragDrop(drag, details.sourceComponent.get(), at);
        return;
    }
    // The library calls this from the drag image's mouse-up, and the drop
    // may open a modal menu: run it once that has returned, when the
    // recipient, the source and the drag are all still there.
    juce::Component::SafePointer<juce::Component> self(recipient_);
    juce::Component::SafePointer<juce::Component> source(details.sourceComponent.get());
    // Tells a drag that never had a source from one whose source has since been deleted: the first
    // may still drop, the second may not.
    const bool hadSource = source != nullptr;
    const std::string handle = jdrag_tostring(drag);
    juce::MessageManager::callAsync([this, self, source, hadSource, handle, at] {
        // The drag is found again by its handle, since a pointer taken before the callback
        // returned could be stale by now.
        _jdrag *d = jdrag_fromstring(handle.c_str());
        if (!self || !d || (hadSource && !source))
            return;
        sendDragDrop(d, source.getComponent(), at);
    });
}

/* ------------------------------------------------------- file drags */

bool DragRecipient::isInterestedInFileDrag(const juce::StringArray &files)
{
    if (!findReceiver())
        return false;
    _jdrag *drag = getFileDrag(files, nullptr);
    if (!drag || !my_object_getmethod(receiver_, S("acceptsdrag")))
        return false;
    // A refusal leaves the actions another target offered for these files.
    kiv::view::jdrag_actionstash stash(drag);
    const bool interested = accepts(drag);
    stash.refused = !interested;
    return interested;
}

void DragRecipient::fileDragEnter(const juce::StringArray &files, int x, int y)
{
    receiver_ = nullptr;
    if (!findReceiver())
        return;
    // Files dragged in have no source component, so null is passed here and by the other file
    // callbacks.
    if (_jdrag *drag = getFileDrag(files, nullptr))
        enter(drag, nullptr, {x, y});
}

void DragRecipient::fileDragMove(const juce::StringArray &files, int x, int y)
{
    if (!findReceiver())
        return;
    if (_jdrag *drag = getFileDrag(files, nullptr))
        dragMoveInternal(drag, nullptr, {x, y});
}

void DragRecipient::fileDragExit(const juce::StringArray &files)
{
    stopTimer();
    if (!findReceiver())
        return;
    if (_jdrag *drag = getFileDrag(files, nullptr))
        exit(drag, nullptr);
}

void DragRecipient::filesDropped(const juce::StringArray &files, int x, int y)
{
    stopTimer();
    if (!findReceiver())
        return;
    _jdrag *drag = getFileDrag(files, nullptr);
    if (!drag)
        return;
    if (jdrag_actioncount(drag) == 0) {
        send<void>(receiver_, "dragfail", as_object(drag), reference_);
        return;
    }
    const juce::Point<int> p = juce::Point<int>(x, y) + imageOffset_;
    setDropPoint(drag, p);
    // Files found on the search path are named by their bare names, so
    // that what the drop makes finds them wherever the search path is.
    for (long i = 0; i < jdrag_itemcount(drag); i++) {
        object *o = jdrag_getobject(drag, i);
        symbol *name = o ? send<symbol *>(o, "getname") : nullptr;
        if (!name || !name->name[0])
            continue;
        std::vector<char> file(kNameMax + 1, '\0');
        pathid folder = 0;
        // When the name cannot be split, or splits into no file part, the whole of it is what the
        // search path is asked for.
        if (path_frompathname(name->name, &folder, file.data()) != 0 || !file[0])
            strncpy_zero(file.data(), name->name, static_cast<long>(kNameMax));
        pathid found = 0;
        filetype type = 0;
        // The bare name replaces the path only if the search ends in the folder the file came
        // from. For "/a/b/x.png" a search for "x.png" must lead back to /a/b; if another folder's
        // x.png is found first, the full path stays, as the short name would open the wrong file.
        // The test of folder keeps two zero values from counting as a match.
        if (locatefile_extended_flags(file.data(), &found, &type, nullptr, 0,
                                      LOCATEFILE_SKIP_COLLECTIVES | LOCATEFILE_SKIP_DEFAULT) ==
                0 &&
            found == folder && folder)
            send<void>(o, "setname", S(file.data()));
    }
    // Unlike itemDropped() this sends the drop within the callback. The items have been renamed by
    // then, so the receiver sees the short names.
    sendDragDrop(drag, nullptr, toReceiver(p));
    // The receiver gets its "dragexit" only after the drop; the "dragfail" path above returns
    // without one.
    fileDragExit(files);
}

} // namespace kiv::view
