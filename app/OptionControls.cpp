/*
 * Builds, from a static table, the option controls that sit beside the window's fixed ones: a
 * toggle, or a label with a choice box, per row. It then turns each control into a show/stored
 * pair working in the option's stored text. create must run before bind, because bind reads the
 * list of controls that create recorded. The made list owns the components, and controls keeps raw
 * pointers to them keyed by option name. Choice boxes map item ID i+1 to the row's i-th choice,
 * and stored values to choices by their integer; destroy releases the components and empties both
 * lists.
 */
#include "app/OptionControls.h"

#include "convert/DiffuseField.h"
#include "convert/Level.h"
#include "convert/Mapping.h"
#include "convert/TargetGrid.h"

namespace
{
// One item of a choice box: the integer kept in the settings and the text shown for it.
struct Choice
{
    int stored;
    juce::String text;
};

struct OptionControlRow
{
    const char* option;    // the conversion option shown
    const char* name;      // the control's component name
    const char* labelName; // a choice box's label; nullptr for a toggle
    const char* text;      // a toggle's text, or the label's
    const char* tooltip;   // of the control and its label
    // The control's bounds, and its label's bounds for a choice box; toggles leave labelBounds
    // empty.
    juce::Rectangle<int> bounds;
    juce::Rectangle<int> labelBounds;
    std::vector<Choice> choices; // a box's items, the first also for any other stored value
};

// "auto", then each spacing in degrees.
std::vector<Choice> spacingChoices()
{
    // kAutoSpacing comes first, so a stored value that matches no spacing is shown, and read back,
    // as auto.
    std::vector<Choice> choices { { kAutoSpacing, kAutoSpacingName } };
    for (std::int32_t spacing : kTargetSpacings)
        choices.push_back({ spacing, juce::String(spacing) + juce::String(juce::CharPointer_UTF8("\xc2\xb0")) });
    return choices;
}

// In the order they are made, after the window's first controls: none of
// those moves.
const std::vector<OptionControlRow>& rows()
{
    // Built once, on the first call; being static, its choices vectors outlive every binding
    // lambda that points into them.
    static const std::vector<OptionControlRow> all = {
        { "report", "reportToggle", nullptr, "Write report",
          "Also write NAME.report.json and NAME.report.html beside each set: what the conversion did, "
          "and what looks wrong",
          { 368, 320, 128, 24 }, {}, {} },
        { "rate", "rateBox", "rateLabel", "Output rate:",
          "Sampling rate of the sets written. The measured responses are resampled once, before the treatment; "
          "as measured keeps each file's own rate.",
          { 520, 216, 120, 24 }, { 416, 216, 96, 24 },
          // As measured, and the rates spatialisers run at.
          { { 0, "as measured" }, { 44100, "44100 Hz" }, { 48000, "48000 Hz" }, { 96000, "96000 Hz" } } },
        { "normalize", "levelBox", "levelLabel", "Level:",
          "Level of the sets written: the largest sample to -1 dBFS, or the RMS of the frontal pair to -12 dBFS "
          "(lower when its peak would pass -1 dBFS); as treated changes nothing.",
          { 520, 248, 120, 24 }, { 416, 248, 96, 24 },
          { { static_cast<int>(Normalization::none), "as treated" },
            { static_cast<int>(Normalization::peak), juce::String::formatted("peak %g dBFS", kPeakDbfs) },
            { static_cast<int>(Normalization::frontal), juce::String::formatted("frontal %g dBFS", kFrontalRmsDbfs) } } },
        { "lenient", "lenientToggle", nullptr, "Lenient intake",
          "Also convert files that break SOFA rules the conversion does not depend on, GeneralFIR pairs "
          "and SimpleFreeFieldHRTF spectra; the status names every rule let pass and every assumption",
          { 368, 280, 144, 24 }, {}, {} },
        { "mapping", "mappingBox", "mappingLabel", "Mapping:",
          "How each position of the set is filled: a copy of the nearest measured pair, or blended from the three "
          "measured directions around it, magnitudes and delays apart. Interpolation also measures the set's error "
          "by leaving each measured direction out in turn.",
          { 288, 216, 112, 24 }, { 208, 216, 72, 24 },
          { { static_cast<int>(Mapping::nearest), mappingName(Mapping::nearest) },
            { static_cast<int>(Mapping::interpolate), mappingName(Mapping::interpolate) } } },
        { "spacing", "spacingBox", "spacingLabel", "Grid:",
          "Spacing of the set's regular grid of positions; auto follows the density of the measurement "
          "(a set measured every 15 degrees gets a 15-degree grid).",
          { 416, 144, 88, 24 }, { 368, 144, 48, 24 }, spacingChoices() },
        { "equalize", "eqBox", "eqLabel", "EQ",
          "Diffuse-field equalisation: every response divided alike by the power average over all directions "
          "(both ears, each direction by its solid angle), so that what all directions share is removed; the "
          "curve removed is written beside each set for headphone-EQ tools. none leaves the responses as they are.",
          { 560, 144, 80, 24 }, { 520, 144, 40, 24 },
          { { static_cast<int>(Equalization::none), equalizationName(Equalization::none) },
            { static_cast<int>(Equalization::diffuse), equalizationName(Equalization::diffuse) } } },
    };
    return all;
}

// Linear search by the option's name; a name found in no row yields the first row.
const OptionControlRow& rowOf(const std::string& option)
{
    for (const OptionControlRow& row : rows())
        if (option == row.option)
            return row;
    return rows().front();
}

} // namespace

void OptionControls::create(const Place& place, const MakeLabel& makeLabel)
{
    for (const OptionControlRow& row : rows())
    {
        // A row without a label name becomes a toggle placed at its bounds; every other row
        // becomes a label and a box.
        if (row.labelName == nullptr)
        {
            auto toggle = std::make_unique<juce::ToggleButton>(row.name);
            toggle->setButtonText(row.text);
            toggle->setTooltip(row.tooltip);
            // The raw pointer is taken before the move, and moving the unique_ptr leaves the
            // component where it is.
            controls.emplace_back(row.option, toggle.get());
            made.push_back(std::move(toggle));
            // Placed through made.back() after the push, because toggle has been emptied by the
            // move.
            place(*made.back(), row.bounds);
            continue;
        }
        made.push_back(makeLabel(row.labelName, row.text, row.tooltip));
        place(*made.back(), row.labelBounds);
        auto box = std::make_unique<juce::ComboBox>(row.name);
        for (std::size_t i = 0; i < row.choices.size(); ++i)
            box->addItem(row.choices[i].text, static_cast<int>(i) + 1);
        box->setTooltip(row.tooltip);
        // ID 1, the row's first choice, stays selected until loadSettings shows a stored value.
        box->setSelectedId(1, juce::dontSendNotification);
        controls.emplace_back(row.option, box.get());
        made.push_back(std::move(box));
        place(*made.back(), row.bounds);
    }
}

void OptionControls::bind(std::map<std::string, OptionBinding>& bindings) const
{
    for (const auto& [option, control] : controls)
    {
        if (auto* toggle = dynamic_cast<juce::ToggleButton*>(control))
        {
            bindings[option] = {
                [toggle](const juce::String& stored) {
                    // Any non-zero integer, or "true" in any case with blanks around it, ticks the
                    // toggle; "0", "false" and "" clear it. The state is read back as "1" or "0".
                    toggle->setToggleState(stored.getIntValue() != 0 || stored.trim().equalsIgnoreCase("true"),
                                           juce::dontSendNotification);
                },
                [toggle] { return juce::String(toggle->getToggleState() ? "1" : "0"); } };
            continue;
        }
        auto* box = dynamic_cast<juce::ComboBox*>(control);
        // Points into the static rows table, so the lambdas stay valid after this call returns.
        const std::vector<Choice>* choices = &rowOf(option).choices;
        bindings[option] = {
            [box, choices](const juce::String& stored) {
                // The last choice whose stored integer equals the text's wins, and no match keeps
                // ID 1. For example, rate "48000" selects ID 3, and rate "22050" falls back to "as
                // measured".
                int id = 1;
                for (std::size_t i = 0; i < choices->size(); ++i)
                    if ((*choices)[i].stored == stored.getIntValue())
                        id = static_cast<int>(i) + 1;
                box->setSelectedId(id, juce::dontSendNotification);
            },
            [box, choices] {
                const int item = box->getSelectedItemIndex();
                // No selection gives index -1, which, like any index past the choices, reads back
                // the first choice's stored value.
                const auto index = item >= 0 && item < static_cast<int>(choices->size()) ? static_cast<std::size_t>(item) : 0;
                return juce::String((*choices)[index].stored);
            } };
    }
}

void OptionControls::destroy()
{
    // Resetting one by one fixes the destruction order, which vector::clear alone does not
    // promise.
    for (auto& control : made)
        control.reset();
    made.clear();
    // Emptied too, so a later bind finds no control to bind.
    controls.clear();
}
