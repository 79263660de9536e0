// Draws Kiv's placeholder image, shown where image data cannot be read,
// and prints it as the base64 text that graphics/placeholder_png.inc holds:
//   build/.../tools/kiv-draw-placeholder > graphics/placeholder_png.inc
// A 512 x 512 PNG: a mid-grey square with a lighter one-pixel frame and
// the words "Missing" and "Image" in white on two centred lines.
#include <cstdio>
#include <string>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "graphics/imagecodec.h"

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    constexpr int kSide = 512;
    juce::Image image(juce::Image::ARGB, kSide, kSide, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff808080));
        g.setColour(juce::Colour(0xffb0b0b0));
        g.drawRect(0, 0, kSide, kSide, 1);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), 64.0f, juce::Font::bold));
        g.drawText("Missing", 0, kSide / 2 - 72, kSide, 72, juce::Justification::centred, false);
        g.drawText("Image", 0, kSide / 2, kSide, 72, juce::Justification::centred, false);
    }
    const juce::MemoryBlock png = kiv_image_encode_png(image, 0);
    const std::string text = juce::Base64::toBase64(png.getData(), png.getSize()).toStdString();
    std::printf("// Kiv's placeholder image as base64 PNG; made by tools/draw_placeholder.cpp.\n");
    for (size_t i = 0; i < text.size(); i += 96)
        std::printf("\"%s\"\n", text.substr(i, 96).c_str());
    return png.isEmpty() ? 1 : 0;
}
