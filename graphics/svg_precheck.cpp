// The SVG pre-check: parse under the limits, clean the links, weigh the
// references as JUCE would follow them, write the text back.
#include "graphics/svg_precheck.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/crypto.h"
#include "data/xmltree.h"
#include "data/xmltree_internal.h"
#include "graphics/imagecodec.h"
#include "graphics/limits.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

namespace limits = kiv::graphics::limits;
using kivxml::for_each_attribute;
using kivxml::for_each_child;

// Work and depth past these are refusals; counting stops just above them.
constexpr uint64_t kWorkCap = uint64_t(limits::kSvgTextMaxBytes) + 1;
constexpr uint64_t kDepthCap = uint64_t(limits::kSvgDepthMax) + 1;

uint64_t add_capped(uint64_t a, uint64_t b, uint64_t cap)
{
    return a >= cap || b >= cap || a + b >= cap ? cap : a + b;
}

std::string_view local_name(const _xmltree_node *n)
{
    const char *name = n->name ? n->name->name : "";
    const char *colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

bool is_element(const _xmltree_node *n)
{
    return n && n->type == kivxml::syms().element;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string trimmed(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// JUCE reads a length as the number its text starts with (blanks
// skipped; no hexadecimal, infinity or NaN), 0 when there is none.
double leading_number(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && is_blank(s[i]))
        ++i;
    const size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            i = j;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
                ++i;
        }
    }
    return std::strtod(std::string(s.substr(start, i - start)).c_str(), nullptr);
}

_xmltree_attribute *attribute(_xmltree_node *el, const char *name)
{
    return xmltree_element_getattributenode(el, gensym(name));
}

// JUCE draws an image element rescaled to its width and height attributes
// (the image's own size when absent), truncated to whole pixels: that
// size has to be one the image limits allow.
bool drawn_size_allowed(_xmltree_node *el, const juce::Image &image)
{
    auto side = [&](const char *name, int own) -> double {
        _xmltree_attribute *a = attribute(el, name);
        return a ? leading_number(kivxml::value_text(&a->node)) : double(own);
    };
    const double w = side("width", image.getWidth());
    const double h = side("height", image.getHeight());
    if (!(w >= 1 && h >= 1 && w < limits::kImageMaxSide + 1 && h < limits::kImageMaxSide + 1))
        return false;
    return limits::image_size_allowed(int64_t(w), int64_t(h));
}

// The link of a data: image as a base64 PNG data link, or empty when the
// link is no base64 image that Kiv's codecs decode within the limits.
std::string clean_data_image(const std::string &link, _xmltree_node *el)
{
    const size_t comma = link.find(',');
    if (comma == std::string::npos)
        return {};
    const std::string_view header = std::string_view(link).substr(5, comma - 5);
    const size_t semi = header.rfind(';');
    if (semi == std::string_view::npos || !equals_ignoring_case(trimmed(header.substr(semi + 1)),
                                                                "base64"))
        return {};
    std::string payload;
    payload.reserve(link.size() - comma);
    for (size_t i = comma + 1; i < link.size(); ++i)
        if (!is_blank(link[i]))
            payload.push_back(link[i]);
    char *bytes = nullptr;
    long size = 0;
    const bool decoded =
        b64_unencode_nonl(payload.data(), long(payload.size()), &bytes, &size) == 0;
    juce::Image image;
    if (decoded)
        image = kiv_image_decode(bytes, size_t(size));
    sysmem_freeptr(bytes);
    if (!image.isValid() || !drawn_size_allowed(el, image))
        return {};
    const juce::MemoryBlock png = kiv_image_encode_png(image, 0);
    char *text = nullptr;
    long length = 0;
    if (png.isEmpty() || b64_encode_nonl(png.getData(), long(png.getSize()), &text, &length) != 0)
        return {};
    std::string out = std::string("data:image/png;base64,") + text;
    sysmem_freeptr(text);
    return out;
}

// An id JUCE could not be pointed at unambiguously: the reference it
// takes from url(...) text runs to the last ')' of the value, so an id
// holding ')', ';', '}' or '#' could be named by text this check reads
// differently. Such ids are dropped; ids without them read the same here
// and in JUCE.
bool plain_id(const std::string &id)
{
    return id.find_first_of(");}#") == std::string::npos;
}

bool is_href(const _xmltree_node *attr)
{
    return local_name(attr) == "href";
}

// Pass 1: links and ids. Removals wait until the walk is over.
void clean_links(_xmltree_node *root)
{
    std::vector<_xmltree_node *> dropped_elements;
    std::vector<std::pair<_xmltree_node *, _xmltree_attribute *>> dropped_attributes;
    kivxml::walk(
        root, 0,
        [&](_xmltree_node *el, long) {
            if (!is_element(el))
                return false;
            const bool image = local_name(el) == "image";
            bool has_image_data = false;
            bool bad_image = false;
            for_each_attribute(el, [&](_xmltree_node *a) {
                auto *attr = reinterpret_cast<_xmltree_attribute *>(a);
                const std::string value = kivxml::value_text(a);
                if (local_name(a) == "id" && !plain_id(value)) {
                    dropped_attributes.emplace_back(el, attr);
                    return;
                }
                if (!is_href(a))
                    return;
                if (image) {
                    const std::string png = value.compare(0, 5, "data:") == 0
                                                ? clean_data_image(value, el)
                                                : std::string();
                    if (png.empty())
                        bad_image = true;
                    else if (xmltree_node_setnodevalasstring(a, png.c_str()) == 0)
                        has_image_data = true;
                    else
                        bad_image = true;
                    return;
                }
                if (value.empty() || value[0] != '#')
                    dropped_attributes.emplace_back(el, attr);
            });
            if (image && (bad_image || !has_image_data)) {
                dropped_elements.push_back(el);
                return false;
            }
            return true;
        },
        [](_xmltree_node *, long) {});
    for (auto &[el, attr] : dropped_attributes)
        xmltree_element_removeattributenode(el, attr);
    for (_xmltree_node *el : dropped_elements)
        xmltree_node_removechild(el->parent, el);
}

// The ids that url(...) text may name: after each '#' up to the first of
// ')', ';', '}' or the end, trimmed (see plain_id).
void url_references(const std::string &value, std::vector<std::string> &out)
{
    // JUCE reads a reference only from a value starting "url" (any case).
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.find("url") == std::string::npos)
        return;
    for (size_t at = value.find('#'); at != std::string::npos; at = value.find('#', at + 1)) {
        const size_t end = value.find_first_of(");}#", at + 1);
        out.push_back(trimmed(std::string_view(value).substr(
            at + 1, end == std::string::npos ? std::string::npos : end - at - 1)));
    }
}

bool is_drawing(std::string_view tag)
{
    static const char *const kTags[] = {"path", "rect",  "circle", "ellipse", "line",
                                        "polyline", "polygon", "use",  "g",       "svg",
                                        "text", "tspan", "image",  "switch",  "a"};
    return std::any_of(std::begin(kTags), std::end(kTags), [&](const char *t) { return tag == t; });
}

struct Element {
    _xmltree_node *node;
    long parent;        // -1 for the root
    uint64_t tree_depth; // the root is 1
    bool scoped;        // takes the references of itself and its ancestors
    bool has_class;
    std::vector<long> children;
    std::vector<long> refs; // elements its own attributes name
};

// Pass 2: the picture as JUCE parses it. JUCE follows a "#id" reference
// by searching the tree from the top (as many element visits as come
// before the target), and parses a clip path or a used element once for
// each element that names it; style values (clip-path, fill) are
// inherited. So the references form a graph over the elements: element ->
// child; a drawing element -> its scope (references it takes from its own
// attributes, from the style sheet when it has a class, and from its
// parent's scope); any other element (and the direct children of a clip
// path, whose clip JUCE does not read) -> its own references. A loop in
// that graph is a loop in JUCE's parse; the longest path bounds its
// recursion and the unfolded size its work.
std::string weigh_references(_xmltree_node *root)
{
    std::vector<Element> els;
    std::unordered_map<_xmltree_node *, long> index;
    std::vector<std::string> css_ids;
    kivxml::walk(
        root, 1,
        [&](_xmltree_node *n, long depth) {
            if (!is_element(n))
                return false;
            const long parent = n == root ? -1 : index.at(n->parent);
            const long i = long(els.size());
            index.emplace(n, i);
            const std::string_view tag = local_name(n);
            const bool clip_child = parent >= 0 && local_name(els[parent].node) == "clipPath";
            els.push_back({n, parent, uint64_t(depth), is_drawing(tag) && !clip_child,
                           attribute(n, "class") != nullptr, {}, {}});
            if (parent >= 0)
                els[parent].children.push_back(i);
            if (tag == "style")
                for_each_child(n, [&](_xmltree_node *c) {
                    if (c->type == kivxml::syms().text || c->type == kivxml::syms().cdata) {
                        auto *t = reinterpret_cast<_xmltree_charnode *>(c);
                        url_references(std::string(t->data ? t->data : "", size_t(t->length)),
                                       css_ids);
                    }
                });
            return true;
        },
        [](_xmltree_node *, long) {});

    // JUCE finds an id as the first element in document order below the
    // root that has it, an element named exactly "defs" never being the
    // one.
    std::unordered_map<std::string, long> ids;
    for (size_t i = 1; i < els.size(); ++i) {
        if (std::strcmp(els[i].node->name->name, "defs") == 0)
            continue;
        if (_xmltree_attribute *a = attribute(els[i].node, "id"))
            ids.emplace(kivxml::value_text(&a->node), long(i));
    }
    auto resolve = [&](const std::vector<std::string> &names, std::vector<long> &out) {
        for (const std::string &name : names) {
            auto found = ids.find(name);
            if (found != ids.end())
                out.push_back(found->second);
        }
    };
    std::vector<long> css;
    resolve(css_ids, css);
    for (Element &e : els) {
        std::vector<std::string> names;
        for_each_attribute(e.node, [&](_xmltree_node *a) {
            const std::string value = kivxml::value_text(a);
            if (is_href(a) && !value.empty() && value[0] == '#')
                names.push_back(value.substr(1));
            else
                url_references(value, names);
        });
        resolve(names, e.refs);
    }

    // Nodes: element i, its scope N + i, and the style sheet 2N.
    const long N = long(els.size());
    const long kCss = 2 * N;
    struct Edge {
        long to;
        uint64_t search; // element visits to find the target (0: no search)
        uint64_t depth;  // levels of recursion the search adds
    };
    auto ref_edge = [&](long target) {
        return Edge{target, uint64_t(target) + 1, els[size_t(target)].tree_depth};
    };
    // The k-th edge of a node; false past the last.
    auto edge = [&](long node, size_t k, Edge &out) -> bool {
        if (node == kCss) {
            if (k >= css.size())
                return false;
            out = ref_edge(css[k]);
            return true;
        }
        const bool scope = node >= N;
        const Element &e = els[size_t(scope ? node - N : node)];
        if (!scope) {
            if (k < e.children.size()) {
                out = {e.children[k], 0, 0};
                return true;
            }
            k -= e.children.size();
            if (e.scoped) {
                if (k > 0)
                    return false;
                out = {node + N, 0, 0};
                return true;
            }
        }
        if (k < e.refs.size()) {
            out = ref_edge(e.refs[k]);
            return true;
        }
        k -= e.refs.size();
        if (e.has_class && !css.empty()) {
            if (k == 0) {
                out = {kCss, 0, 0};
                return true;
            }
            --k;
        }
        if (scope && e.parent >= 0 && k == 0) {
            out = {e.parent + N, 0, 0};
            return true;
        }
        return false;
    };

    enum : char { kNew, kOpen, kDone };
    std::vector<char> state(size_t(2 * N + 1), kNew);
    std::vector<uint64_t> work(state.size(), 0), depth(state.size(), 0);
    struct Frame {
        long node;
        size_t next;
    };
    std::vector<Frame> stack{{0, 0}};
    state[0] = kOpen;
    work[0] = 1;
    depth[0] = 1;
    while (!stack.empty()) {
        Frame &f = stack.back();
        Edge e;
        if (!edge(f.node, f.next, e)) {
            state[size_t(f.node)] = kDone;
            stack.pop_back();
            continue;
        }
        ++f.next;
        const size_t to = size_t(e.to);
        if (state[to] == kOpen)
            return "circular reference";
        if (state[to] == kNew) {
            // Entered first; this edge is weighed again when it is done
            // (next is rewound).
            --f.next;
            state[to] = kOpen;
            const bool element = e.to < N;
            work[to] = element ? 1 : 0;
            depth[to] = element ? 1 : 0;
            stack.push_back({e.to, 0});
            continue;
        }
        const size_t from = size_t(f.node);
        const uint64_t base = from < size_t(N) ? 1 : 0;
        work[from] = add_capped(work[from], add_capped(e.search, work[to], kWorkCap), kWorkCap);
        depth[from] = std::max(depth[from],
                               add_capped(base, add_capped(e.depth, depth[to], kDepthCap),
                                          kDepthCap));
    }
    if (depth[0] > uint64_t(limits::kSvgDepthMax))
        return "too deep";
    if (work[0] > uint64_t(limits::kSvgTextMaxBytes))
        return "too large";
    return {};
}

struct Document {
    _xmltree_document *d = xmltree_document_new();
    ~Document()
    {
        if (d)
            object_free(d);
    }
};

} // namespace

kiv_svg_checked kiv_svg_precheck(const void *bytes, size_t size, const char *name)
{
    kiv_svg_checked result;
    if (size > limits::kSvgTextMaxBytes) {
        result.refusal = "too large";
        return result;
    }
    Document doc;
    if (!doc.d) {
        result.refusal = "out of memory";
        return result;
    }
    switch (xmltree_document_parse_bounded(doc.d, static_cast<const char *>(bytes), long(size),
                                           name, limits::kSvgDepthMax)) {
    case 0: break;
    case -2: result.refusal = "too deep"; return result;
    case -4: result.refusal = "out of memory"; return result;
    default: result.refusal = "not XML"; return result;
    }
    _xmltree_node *root = nullptr;
    for_each_child(&doc.d->node, [&](_xmltree_node *c) {
        if (!root && is_element(c))
            root = c;
    });
    if (!root || local_name(root) != "svg") {
        result.refusal = "no svg root";
        return result;
    }
    clean_links(root);
    result.refusal = weigh_references(root);
    if (!result.refusal.empty())
        return result;
    // The text goes on as UTF-8: no declaration naming the encoding it
    // was read in, and no instruction.
    xmltree_document_createheader(doc.d, nullptr);
    doc.d->header = 0;
    doc.d->pi = 0;
    long length = 0;
    char *text = xmltree_document_totext(doc.d, &length);
    if (!text) {
        result.refusal = "out of memory";
        return result;
    }
    if (size_t(length) > limits::kSvgTextMaxBytes)
        result.refusal = "too large";
    else
        result.text.assign(text, size_t(length));
    sysmem_freeptr(text);
    return result;
}
