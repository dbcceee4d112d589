#pragma once

// The window's controls of the conversion options that came after its first
// layout, made from rows of data (OptionControls.cpp): a toggle, or a
// labelled choice box whose items stand for stored values. Each row names
// the option (convert/RequestOptions.h) it shows. A new option with a
// control of one of these kinds is a row there.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// How the window shows and reads one conversion option: its control, in the
// option's stored form.
struct OptionBinding
{
    std::function<void(const juce::String& stored)> show;
    std::function<juce::String()> stored;
};

class OptionControls
{
public:
    using Place = std::function<void(juce::Component& child, juce::Rectangle<int> bounds)>;
    using MakeLabel = std::function<std::unique_ptr<juce::Label>(const char* name, const char* text, const char* tooltip)>;

    // Makes the controls in row order (a choice's label, made as the
    // window makes its labels, before its box); place adds each to the window.
    void create(const Place& place, const MakeLabel& makeLabel);
    // Each control's binding, under its option's name.
    void bind(std::map<std::string, OptionBinding>& bindings) const;
    // Destroys the controls in the order they were made.
    void destroy();

private:
    std::vector<std::unique_ptr<juce::Component>> made;
    std::vector<std::pair<std::string, juce::Component*>> controls; // option name, its toggle or box
};
