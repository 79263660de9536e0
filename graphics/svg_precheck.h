// The pre-check that every SVG text passes before JUCE sees it.
//
// JUCE's XML reader and SVG parser recurse once a level of nesting (tens
// of thousands of nested groups overflow the stack), decode data: images
// with JUCE's own image loaders, open any other link as a file next to
// the picture, and follow "#id" references without noticing a loop. So
// SVG text from anywhere (files, resources, messages, collectives) is
// first read by Kiv's XML tree under the SVG limits (graphics/limits.h),
// cleaned, and written back; only that text goes on to JUCE.
//
// Any thread: the check keeps no state between calls (the kernel's
// symbols and objects it makes are thread-safe).
#pragma once

#include <cstddef>
#include <string>

struct kiv_svg_checked {
    // Empty when the text is accepted; otherwise why it is refused: "too
    // large", "too deep", "not XML", "no svg root", "circular reference"
    // or "out of memory".
    std::string refusal;
    // The cleaned text (UTF-8, no declaration, no document type) when
    // accepted.
    std::string text;
};

// Checks and cleans the bytes:
//   - more than kSvgTextMaxBytes are refused before they are parsed;
//   - they are parsed with at most kSvgDepthMax levels of nesting (the
//     parse stops at the first element below); internal entities are
//     expanded by expat under its amplification protection, external ones
//     never read; a parse error is posted with the name (null: a buffer);
//   - the document element must be an svg element (any prefix);
//   - links (href, xlink:href): a fragment ("#id") is kept; a data: image
//     is decoded by Kiv's codecs under the image limits and written back
//     as PNG, and an image element is removed when its link is anything
//     else, its data does not decode, or the size it is drawn at is not
//     an image size the limits allow; every other link is removed, so no
//     file is ever opened;
//   - "#id" references (links, and url(#id) in attributes and style
//     sheets) that could make JUCE parse an element inside itself are
//     refused as circular, and so is a picture that, with its references
//     followed as JUCE follows them, nests deeper than kSvgDepthMax or
//     costs JUCE more element visits than kSvgTextMaxBytes;
//   - the cleaned text is refused when it is longer than kSvgTextMaxBytes.
kiv_svg_checked kiv_svg_precheck(const void *bytes, size_t size, const char *name = nullptr);
