// JUCE's graphics on Windows with the cross-built libpng and libjpeg: an
// image drawn, written and read back in both formats.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
bool roundTrip(juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream bytes;
    if (!format.writeImageToStream(image, bytes))
        return false;
    juce::MemoryInputStream in(bytes.getData(), bytes.getDataSize(), false);
    const auto back = format.decodeImage(in);
    return back.isValid() && back.getWidth() == image.getWidth() && back.getHeight() == image.getHeight()
           && back.getPixelAt(8, 8).getRed() > 200;
}
} // namespace

int main()
{
    juce::Image image(juce::Image::RGB, 32, 24, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::red);
    }
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    const bool pngOk = roundTrip(png, image);
    const bool jpegOk = roundTrip(jpeg, image);
    std::printf("PNG: %s, JPEG: %s\n", pngOk ? "ok" : "failed", jpegOk ? "ok" : "failed");
    return pngOk && jpegOk ? 0 : 1;
}
