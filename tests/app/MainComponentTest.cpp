// The main component: its controls, the checks before a conversion, and the
// hand-over of the thread's messages.

#include "AppTestSupport.h"

#include "app/Settings.h"
#include "batch/DefaultOutputDir.h"
#include "fixtures/SofaFixture.h"

#include <climits>
#include <iterator>

using namespace apptest;

namespace
{
// The crop threshold's label and editor share this tooltip, as childSpecs lists below.
const char* const threshTip =
    "Crop threshold in dB below peak value. Leading samples are cropped while level is below "
    "threshold.";

// rateLabel and rateBox share this tooltip; each tip below likewise serves one label and its box.
const char* const rateTip =
    "Sampling rate of the sets written. The measured responses are resampled once, before the treatment; as "
    "measured keeps each file's own rate.";
const char* const mappingTip =
    "How each position of the set is filled: a copy of the nearest measured pair, or blended from the three "
    "measured directions around it, magnitudes and delays apart. Interpolation also measures the set's error "
    "by leaving each measured direction out in turn.";
const char* const spacingTip =
    "Spacing of the set's regular grid of positions; auto follows the density of the measurement "
    "(a set measured every 15 degrees gets a 15-degree grid).";
const char* const eqTip =
    "Diffuse-field equalisation: every response divided alike by the power average over all directions (both "
    "ears, each direction by its solid angle), so that what all directions share is removed; the curve removed is "
    "written beside each set for headphone-EQ tools. none leaves the responses as they are.";
const char* const levelTip =
    "Level of the sets written: the largest sample to -1 dBFS, or the RMS of the frontal pair to -12 dBFS (lower "
    "when its peak would pass -1 dBFS); as treated changes nothing.";

// Expected state of one child of the main component: its name, shown text, tooltip and bounds in
// the component's own coordinates. An empty tooltip is compared as empty, while a null one is
// skipped.
struct ChildSpec
{
    const char* name;
    const char* text;  // nullptr: not checked here
    const char* tooltip;
    juce::Rectangle<int> bounds;
};

// Listed in the order the component creates its children, because the test below compares child i
// with entry i. A new control must therefore go at the position of its creation, and any change in
// count fails the size assertion. outText and versionLabel have no fixed text because they depend
// on the home and on the build.
const ChildSpec childSpecs[] = {
    { "inLabel", "Input File/Dir:", "", { 40, 72, 112, 24 } },
    { "inText", "", "Full pathname to the input SOFA file or directory", { 48, 104, 592, 24 } },
    { "inBrowseButton", "Browse",
      "Click to open a file navigator to browse for the input file or directory",
      { 152, 72, 88, 24 } },
    { "recurseToggle", "Recurse directories",
      "If checked and a directory is specified, the entire directory tree is scanned, creating "
      "sub-directories",
      { 264, 72, 160, 24 } },
    { "outLabel", "Output Dir:", "", { 40, 144, 104, 24 } },
    { "outText", nullptr,
      "Full pathname to the output directory where Tarnfield HRTFs will be created",
      { 48, 176, 592, 24 } },
    { "outBrowseButton", "Browse",
      "Click to open a file navigator to browse for the output directory", { 152, 144, 88, 24 } },
    { "resetButton", "Set Default",
      "Click to use the default directory that Tarnfield will scan for User HRTFs. You may want "
      "to append a subdirectory to group HRTFs into a separate menu.",
      { 264, 144, 88, 24 } },
    { "convertButton", "Convert", "Click to start converting IRs", { 48, 320, 96, 24 } },
    { "statusText", "", "Conversion status and errors are displayed here", { 48, 352, 592, 128 } },
    { "procNoneButton", "No IR processing",
      "SOFA IRs will not be modified. This doesn't sound good when interpolating between "
      "positions",
      { 48, 216, 150, 24 } },
    { "procCropButton", "Crop IRs",
      "Crop leading delay in IRs using a threshold. Sounds better than no IR processing.",
      { 48, 248, 150, 24 } },
    { "procMPButton", "Convert IRs to minimum-phase",
      "Convert IRs to minimum-phase responses and separately estimate interaural delay. This is "
      "the best sounding option.",
      { 48, 280, 232, 24 } },
    { "threshLabel", "Crop thresh, dB:", threshTip, { 208, 248, 120, 24 } },
    { "threshText", "20", threshTip, { 344, 248, 56, 24 } },
    { "tooltipToggle", "Enable tooltips", "Enable/disable these tooltips", { 512, 320, 128, 24 } },
    { "titleLabel", "Quillon",
      "This application converts SOFA format HRIR files to Tarnfield format", { 40, 8, 144, 40 } },
    { "versionLabel", nullptr, "", { 48, 488, 584, 24 } },
    { "kvClickComp", nullptr, nullptr, { 504, 16, 128, 64 } },
    // The additions come last, in free places: the others keep their places and order.
    { "reportToggle", "Write report",
      "Also write NAME.report.json and NAME.report.html beside each set: what the conversion did, and "
      "what looks wrong",
      { 368, 320, 128, 24 } },
    // Then the output rate and level, on the right of the treatments.
    { "rateLabel", "Output rate:", rateTip, { 416, 216, 96, 24 } },
    { "rateBox", "as measured", rateTip, { 520, 216, 120, 24 } },
    { "levelLabel", "Level:", levelTip, { 416, 248, 96, 24 } },
    { "levelBox", "as treated", levelTip, { 520, 248, 120, 24 } },
    { "lenientToggle", "Lenient intake",
      "Also convert files that break SOFA rules the conversion does not depend on, GeneralFIR pairs "
      "and SimpleFreeFieldHRTF spectra; the status names every rule let pass and every assumption",
      { 368, 280, 144, 24 } },
    // Then the mapping beside the treatments, and the grid on the output's line.
    { "mappingLabel", "Mapping:", mappingTip, { 208, 216, 72, 24 } },
    { "mappingBox", "nearest", mappingTip, { 288, 216, 112, 24 } },
    { "spacingLabel", "Grid:", spacingTip, { 368, 144, 48, 24 } },
    { "spacingBox", "auto", spacingTip, { 416, 144, 88, 24 } },
    // The equalisation, right of the output folder's buttons.
    { "eqLabel", "EQ", eqTip, { 520, 144, 40, 24 } },
    { "eqBox", "none", eqTip, { 560, 144, 80, 24 } },
};

// Reads a control's visible text by trying Label, TextEditor, Button and ComboBox in turn. Any
// other component yields an empty string, so a spec with non-empty text fails for it.
juce::String textOf(juce::Component& c)
{
    if (auto* label = dynamic_cast<juce::Label*>(&c))
        return label->getText();
    if (auto* editor = dynamic_cast<juce::TextEditor*>(&c))
        return editor->getText();
    if (auto* button = dynamic_cast<juce::Button*>(&c))
        return button->getButtonText();
    if (auto* box = dynamic_cast<juce::ComboBox*>(&c))
        return box->getText();
    return {};
}

// A component that cannot carry a tooltip gives an empty one, which matches the specs whose
// tooltip is empty.
juce::String tooltipOf(juce::Component& c)
{
    if (auto* client = dynamic_cast<juce::SettableTooltipClient*>(&c))
        return client->getTooltip();
    return {};
}

// Builds a fixture with 4 measurements of 16 samples each and SofaFixture's defaults for
// everything else; the conversions below run on it.
fixture::SofaFixture smallSet()
{
    fixture::SofaFixture f;
    f.M = 4;
    f.N = 16;
    return f;
}

} // namespace

TEST_F(AppTest, ChildrenHaveTheirNamesTextsTooltipsAndBoundsInCreationOrder)
{
    startApp();
    auto& main = component();
    // The child count must match first, because the loop indexes childSpecs by the component's
    // child index and a shorter array would be read past its end.
    ASSERT_EQ(main.getNumChildComponents(), static_cast<int>(std::size(childSpecs)));
    for (int i = 0; i < main.getNumChildComponents(); ++i)
    {
        const auto& spec = childSpecs[i];
        SCOPED_TRACE(spec.name);
        auto& c = *main.getChildComponent(i);
        EXPECT_EQ(c.getName(), spec.name);
        EXPECT_EQ(c.getBounds(), spec.bounds);
        EXPECT_TRUE(c.isVisible());
        // A null text skips only the text comparison; name, bounds and visibility are checked for
        // every child.
        if (spec.text != nullptr)
        {
            EXPECT_EQ(textOf(c), spec.text);
        }
        if (spec.tooltip != nullptr)
        {
            EXPECT_EQ(tooltipOf(c), spec.tooltip);
        }
    }

    const auto version = child<juce::Label>("versionLabel").getText();
    EXPECT_TRUE(version.startsWith("version: 1.0.0, build date: ")) << version;
    // The build date is matched by shape only: three characters, two, four, then a time of the
    // form hh:mm:ss, with each ? standing for one character.
    EXPECT_TRUE(version.fromFirstOccurrenceOf("build date: ", false, false)
                    .matchesWildcard("??? ?? ???? ??:??:??", false))
        << version;

    // Resizing the window leaves the fixed layout alone.
    window().setSize(900, 700);
    EXPECT_EQ(child<juce::Component>("statusText").getBounds(), juce::Rectangle<int>(48, 352, 592, 128));
}

TEST_F(AppTest, LabelsAndEditorsAreSetUpAsTheLayoutNeeds)
{
    startApp();
    // Expected font height per label: the title is larger and the version line smaller than the
    // rest.
    const std::pair<const char*, float> labels[] = {
        { "inLabel", 15.0f }, { "outLabel", 15.0f }, { "threshLabel", 15.0f },
        { "titleLabel", 32.0f }, { "versionLabel", 12.0f },
    };
    for (const auto& [name, height] : labels)
    {
        SCOPED_TRACE(name);
        auto& label = child<juce::Label>(name);
        EXPECT_FLOAT_EQ(label.getFont().getHeight(), height);
        EXPECT_FALSE(label.getFont().isBold());
        EXPECT_FALSE(label.getFont().isItalic());
        EXPECT_EQ(label.getJustificationType(), juce::Justification(juce::Justification::centredLeft));
        EXPECT_FALSE(label.isEditable());
    }

    struct EditorSpec
    {
        const char* name;
        bool multiLine, returnNewLine, readOnly, scrollBars, caret, popup;
    };
    // Only statusText is multi-line and read-only with no caret. The single-line path fields have
    // no scroll bars or popup menu, while threshText has both.
    const EditorSpec editors[] = {
        { "inText", false, false, false, false, true, false },
        { "outText", false, false, false, false, true, false },
        { "statusText", true, true, true, true, false, true },
        { "threshText", false, false, false, true, true, true },
    };
    for (const auto& spec : editors)
    {
        SCOPED_TRACE(spec.name);
        auto& editor = child<juce::TextEditor>(spec.name);
        EXPECT_EQ(editor.isMultiLine(), spec.multiLine);
        EXPECT_EQ(editor.getReturnKeyStartsNewLine(), spec.returnNewLine);
        EXPECT_EQ(editor.isReadOnly(), spec.readOnly);
        EXPECT_EQ(editor.areScrollbarsShown(), spec.scrollBars);
        EXPECT_EQ(editor.isCaretVisible(), spec.caret);
        EXPECT_EQ(editor.isPopupMenuEnabled(), spec.popup);
    }
}

TEST_F(AppTest, CropThresholdIsTheMagnitudeOfTheLeadingInteger)
{
    startApp();
    // Worked cases for getCropThresh. A leading sign is dropped ('-30' gives 30). Reading stops at
    // the first non-digit ('12.5' gives 12, '  +7dB' gives 7 after the spaces). No digits gives 0,
    // as in '- 5', where a space follows the sign. Values out of int range, including the
    // magnitude of INT_MIN, clamp to INT_MAX.
    const std::pair<const char*, int> cases[] = {
        { "-30", 30 }, { "12.5", 12 }, { "abc", 0 }, { "", 0 }, { "  +7dB", 7 },
        { "- 5", 0 }, { "-2147483648", INT_MAX }, { "99999999999999999999", INT_MAX },
    };
    for (const auto& [text, expected] : cases)
    {
        child<juce::TextEditor>("threshText").setText(text);
        EXPECT_EQ(component().getCropThresh(), expected) << "'" << text << "'";
    }
}

TEST_F(AppTest, TreatmentButtonsStayExclusiveAndAClickedTickStays)
{
    startApp();
    const char* const buttons[] = { "procNoneButton", "procCropButton", "procMPButton" };
    // Each button is clicked twice in a row: the second click on a button that is already ticked
    // must leave it ticked rather than turning it off.
    for (int chosen = 0; chosen < 3; ++chosen)
    {
        for (int clicks = 0; clicks < 2; ++clicks)
        {
            click(buttons[chosen]);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(child<juce::Button>(buttons[i]).getToggleState(), i == chosen)
                    << buttons[chosen] << " clicked " << clicks + 1 << " times";
        }
    }

    click("procCropButton");
    click("procCropButton");
    pressConvert(); // rejected (empty input), but the choice is saved
    // 700 ms of pumping lets a delayed save reach the disk before the file is read without
    // saveIfNeeded.
    pump(700);
    EXPECT_EQ(readSettings().at("procOption"), "1");
}

TEST_F(AppTest, SetDefaultPutsTheDefaultOutputDirectoryBack)
{
    startApp();
    auto& outText = child<juce::TextEditor>("outText");
    outText.setText("/elsewhere");
    click("resetButton");
    // Set Default replaces whatever was typed with exactly the default output directory's full
    // path.
    EXPECT_EQ(outText.getText(), getDefaultOutputDir().getFullPathName());
}

TEST_F(AppTest, EveryPathCheckReportsOneLineAfterSavingTheFields)
{
    fixture::TempDir work;
    const auto input = work.file("in.sofa");
    fixture::writeSofa(input, smallSet());
    const auto regularFile = work.file("plain.txt");
    // A regular file used as an output path, so creating the output directory there, or a
    // subdirectory beneath it, fails.
    ASSERT_TRUE(fileAt(regularFile).replaceWithText("x"));

    struct Case
    {
        std::string in, out, message;
    };
    // Each case breaks one check, input before output: empty or relative input, then input that is
    // missing (the trailing slash is dropped from the message), then empty or relative output,
    // then output that cannot be created. Every message is one line, so the status grows by
    // exactly one line per press.
    const Case cases[] = {
        { "", work.path(), "Error, input '' is not an absolute path\n" },
        { "data/a.sofa", work.path(), "Error, input 'data/a.sofa' is not an absolute path\n" },
        { work.path() + "/missing/a.sofa/", work.path(),
          "Error, input '" + work.path() + "/missing/a.sofa' doesn't exist\n" },
        { input, "out", "Error, output dir 'out' is not an absolute path\n" },
        { input, "", "Error, output dir '' is not an absolute path\n" },
        { input, regularFile + "/sub/", "Error creating output dir '" + regularFile + "/sub'\n" },
        { input, regularFile, "Error creating output dir '" + regularFile + "'\n" },
    };

    startApp();
    juce::String expectedStatus;
    // Each case gets its own threshold, typed negated as -1, -2 and so on. This shows that each
    // press stored its own fields, and since the threshold is saved as a magnitude, '-3' comes
    // back as '3'.
    int thresh = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        child<juce::TextEditor>("inText").setText(juce::String::fromUTF8(c.in.c_str()));
        child<juce::TextEditor>("outText").setText(juce::String::fromUTF8(c.out.c_str()));
        child<juce::TextEditor>("threshText").setText(juce::String(-thresh));
        // pressConvert is synchronous, so a rejected check has already written its line and left
        // the button reading Convert by the time the next lines run.
        pressConvert();
        expectedStatus += juce::String::fromUTF8(c.message.c_str());
        EXPECT_EQ(status(), expectedStatus);
        EXPECT_EQ(convertButtonText(), "Convert");

        // The fields were stored before the check, as typed.
        app->getProperties()->saveIfNeeded();
        const auto saved = readSettings();
        EXPECT_EQ(saved.at("inFile"), c.in);
        EXPECT_EQ(saved.at("outDir"), c.out);
        EXPECT_EQ(saved.at("cropThresh"), std::to_string(thresh));
        ++thresh;
    }
    // No rejected press created an output directory named out in the work directory.
    EXPECT_FALSE(fileAt(work.path() + "/out").exists());
}

TEST_F(AppTest, ConvertShowsStopThenConvertAndMessagesAccumulate)
{
    fixture::TempDir work;
    const auto input = work.file("set.final.sofa");
    fixture::writeSofa(input, smallSet());
    // The output lies two levels below the work directory and neither level exists yet, so the
    // conversion must create the whole path.
    const auto outDir = work.path() + "/deep/out";

    startApp();
    child<juce::TextEditor>("inText").setText(juce::String::fromUTF8(input.c_str()));
    child<juce::TextEditor>("outText").setText(juce::String::fromUTF8(outDir.c_str()));
    click("procNoneButton");

    pressConvert();
    // The label turns to Stop as soon as the run starts, before any turn of the message loop.
    EXPECT_EQ(convertButtonText(), "Stop");
    ASSERT_TRUE(waitForIdle());
    // A name with an inner dot keeps it: only the last extension is replaced, giving set.final and
    // set.final.txt.
    EXPECT_TRUE(fileAt(outDir + "/set.final").existsAsFile());
    EXPECT_TRUE(fileAt(outDir + "/set.final.txt").existsAsFile());
    const auto first = status();
    EXPECT_TRUE(first.contains("sucessfully wrote")) << first;

    // Later text is appended to everything before it, an error line included.
    child<juce::TextEditor>("inText").setText("relative");
    pressConvert();
    child<juce::TextEditor>("inText").setText(juce::String::fromUTF8(input.c_str()));
    pressConvert();
    EXPECT_EQ(convertButtonText(), "Stop");
    ASSERT_TRUE(waitForIdle());
    const auto all = status();
    EXPECT_TRUE(all.startsWith(first + "Error, input 'relative' is not an absolute path\n")) << all;
    EXPECT_EQ(countOf(all, "sucessfully wrote"), 2) << all;

    // The box follows the newest line.
    auto& box = child<juce::TextEditor>("statusText");
    EXPECT_EQ(box.getCaretPosition(), box.getTotalNumChars());

    // The stored fields are what the next start shows.
    stopApp();
    const auto saved = readSettings();
    // The input and output are stored as typed, and procOption 0 is the No IR processing choice
    // clicked before the first run.
    EXPECT_EQ(saved.at("inFile"), input);
    EXPECT_EQ(saved.at("outDir"), outDir);
    EXPECT_EQ(saved.at("procOption"), "0");
}

TEST_F(AppTest, ReportToggleIsOffAtFirstStoredAndWritesTheReportBesideEachSet)
{
    fixture::TempDir work;
    const auto input = work.file("head.sofa");
    fixture::writeSofa(input, smallSet());

    startApp();
    // The toggle is off on first start, so the first run must write no report files and no report
    // line.
    ASSERT_FALSE(child<juce::Button>("reportToggle").getToggleState());
    child<juce::TextEditor>("inText").setText(juce::String::fromUTF8(input.c_str()));
    child<juce::TextEditor>("outText").setText(juce::String::fromUTF8(work.path().c_str()));
    pressConvert();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(fileAt(work.file("head.txt")).existsAsFile());
    EXPECT_FALSE(fileAt(work.file("head.report.html")).exists());
    EXPECT_FALSE(status().contains("wrote report")) << status();

    click("reportToggle");
    pressConvert();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(fileAt(work.file("head.report.json")).existsAsFile());
    EXPECT_TRUE(fileAt(work.file("head.report.html")).existsAsFile());
    // With the toggle on, the status ends with the report's HTML path, after the set's own lines.
    EXPECT_TRUE(status().endsWith("wrote report: " + juce::String::fromUTF8(work.file("head.report.html").c_str())
                                  + "\n"))
        << status();

    stopApp();
    EXPECT_EQ(readSettings().at("report"), "1");
    startApp();
    EXPECT_TRUE(child<juce::Button>("reportToggle").getToggleState());
}

TEST_F(AppTest, OutputRateAndLevelAreOfferedStoredAndUsed)
{
    fixture::TempDir work;
    const auto input = work.file("head.sofa");
    fixture::writeSofa(input, smallSet());  // 48 kHz

    startApp();
    auto& rate = child<juce::ComboBox>("rateBox");
    auto& level = child<juce::ComboBox>("levelBox");
    juce::StringArray rates, levels;
    for (int i = 0; i < rate.getNumItems(); ++i)
        rates.add(rate.getItemText(i));
    for (int i = 0; i < level.getNumItems(); ++i)
        levels.add(level.getItemText(i));
    // Joining the item texts with | lets one comparison check both the order and the content of
    // the offered choices.
    EXPECT_EQ(rates.joinIntoString("|"), "as measured|44100 Hz|48000 Hz|96000 Hz");
    EXPECT_EQ(levels.joinIntoString("|"), "as treated|peak -1 dBFS|frontal -12 dBFS");

    child<juce::TextEditor>("inText").setText(juce::String::fromUTF8(input.c_str()));
    child<juce::TextEditor>("outText").setText(juce::String::fromUTF8(work.path().c_str()));
    // Rate index 1 picks 44100 Hz and level index 2 the frontal RMS target; the values stored
    // below are the rate in Hz and the level's index.
    rate.setSelectedItemIndex(1);
    level.setSelectedItemIndex(2);
    pressConvert();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(status().contains("\nresampled from 48000 Hz to 44100 Hz\n")) << status();
    EXPECT_TRUE(status().contains("\nlevel normalized: frontal pair to ")) << status();
    // The written text file has a line starting with 44100 and a space, so the new rate reached
    // the set itself and not just the status.
    EXPECT_TRUE(fileAt(work.file("head.txt")).loadFileAsString().contains("\n44100 "));

    stopApp();
    const auto saved = readSettings();
    EXPECT_EQ(saved.at("outputRate"), "44100");
    EXPECT_EQ(saved.at("normalize"), "2");
    // A fresh start reads the stored values back into the boxes' selections.
    startApp();
    EXPECT_EQ(child<juce::ComboBox>("rateBox").getText(), "44100 Hz");
    EXPECT_EQ(child<juce::ComboBox>("levelBox").getText(), "frontal -12 dBFS");
    stopApp();

    // A rate or level not offered (written by hand) shows as measured, as treated.
    writeSettings({ { "outputRate", "22050" }, { "normalize", "7" } });
    startApp();
    EXPECT_EQ(child<juce::ComboBox>("rateBox").getText(), "as measured");
    EXPECT_EQ(child<juce::ComboBox>("levelBox").getText(), "as treated");
}

TEST_F(AppTest, MappingAndGridAreOfferedStoredAndUsed)
{
    fixture::TempDir work;
    const auto input = work.file("head.sofa");
    fixture::writeSofa(input, smallSet());

    startApp();
    auto& mapping = child<juce::ComboBox>("mappingBox");
    auto& grid = child<juce::ComboBox>("spacingBox");
    juce::StringArray grids;
    for (int i = 0; i < grid.getNumItems(); ++i)
        grids.add(grid.getItemText(i));
    // The expected items are built with fromUTF8 because their suffix is a multi-byte UTF-8
    // sequence, which a plain char literal would not convert the same way.
    EXPECT_EQ(grids.joinIntoString("|"), juce::String::fromUTF8("auto|5\xc2\xb0|10\xc2\xb0|15\xc2\xb0|30\xc2\xb0"));
    EXPECT_EQ(mapping.getText(), "nearest");

    child<juce::TextEditor>("inText").setText(juce::String::fromUTF8(input.c_str()));
    child<juce::TextEditor>("outText").setText(juce::String::fromUTF8(work.path().c_str()));
    // Mapping index 1 is interpolate, as the restarted box shows below; grid index 4 is the 30
    // item.
    mapping.setSelectedItemIndex(1);
    grid.setSelectedItemIndex(4);
    pressConvert();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(status().contains("\nchoosing target spacing: 30 degrees\n")) << status();
    // Either line is accepted, so the test holds whether the small set lets interpolation fill
    // positions or makes it report a gap.
    EXPECT_TRUE(status().contains("\ninterpolated: ") || status().contains("warning: interpolation-gap: ")) << status();

    stopApp();
    const auto saved = readSettings();
    EXPECT_EQ(saved.at("mapping"), "1");
    EXPECT_EQ(saved.at("spacing"), "30");
    startApp();
    EXPECT_EQ(child<juce::ComboBox>("mappingBox").getText(), "interpolate");
    EXPECT_EQ(child<juce::ComboBox>("spacingBox").getText(), juce::String::fromUTF8("30\xc2\xb0"));
    stopApp();

    // A spacing not offered (written by hand) shows as auto.
    writeSettings({ { "spacing", "7" }, { "mapping", "9" } });
    startApp();
    EXPECT_EQ(child<juce::ComboBox>("spacingBox").getText(), "auto");
    EXPECT_EQ(child<juce::ComboBox>("mappingBox").getText(), "nearest");
}

TEST_F(AppTest, EqualizationIsOfferedStoredAndUsed)
{
    fixture::TempDir work;
    const auto input = work.file("head.sofa");
    fixture::writeSofa(input, smallSet());

    startApp();
    auto& eq = child<juce::ComboBox>("eqBox");
    juce::StringArray items;
    for (int i = 0; i < eq.getNumItems(); ++i)
        items.add(eq.getItemText(i));
    // There are only two choices with none first, so index 1 selects diffuse below.
    EXPECT_EQ(items.joinIntoString("|"), "none|diffuse");
    child<juce::TextEditor>("inText").setText(juce::String::fromUTF8(input.c_str()));
    child<juce::TextEditor>("outText").setText(juce::String::fromUTF8(work.path().c_str()));
    pressConvert();
    ASSERT_TRUE(waitForIdle());
    EXPECT_FALSE(status().contains("diffuse-field")) << status();
    // With none chosen, no correction curve file is written beside the set.
    EXPECT_FALSE(fileAt(work.file("head.diffuse-field.frd")).exists());

    eq.setSelectedItemIndex(1);
    pressConvert();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(status().contains("\ndiffuse-field equalized: correction ")) << status();
    EXPECT_TRUE(fileAt(work.file("head.diffuse-field.frd")).existsAsFile());

    stopApp();
    EXPECT_EQ(readSettings().at("equalize"), "1");
    startApp();
    EXPECT_EQ(child<juce::ComboBox>("eqBox").getText(), "diffuse");
    stopApp();

    // A value not offered (written by hand) shows as none.
    writeSettings({ { "equalize", "5" } });
    startApp();
    EXPECT_EQ(child<juce::ComboBox>("eqBox").getText(), "none");
}

TEST_F(AppTest, LenientToggleIsOffAtFirstStoredAndReadsAGeneralFirPair)
{
    fixture::TempDir work;
    const auto input = work.file("pair.sofa");
    fixture::SofaFixture general = smallSet();
    // Switching the convention to GeneralFIR and dropping DatabaseName breaks a rule the strict
    // check raises on but lenient intake only notes.
    general.setText("SOFAConventions", "GeneralFIR").dropAttribute("DatabaseName");
    fixture::writeSofa(input, general);

    startApp();
    ASSERT_FALSE(child<juce::Button>("lenientToggle").getToggleState());
    child<juce::TextEditor>("inText").setText(juce::String::fromUTF8(input.c_str()));
    child<juce::TextEditor>("outText").setText(juce::String::fromUTF8(work.path().c_str()));
    pressConvert();
    ASSERT_TRUE(waitForIdle());
    // Strict intake rejects the file: no set is written and the exception text reaches the status.
    EXPECT_FALSE(fileAt(work.file("pair.txt")).exists());
    EXPECT_TRUE(status().contains("Exception occurred: Missing 'DatabaseName' global attribute")) << status();

    click("lenientToggle");
    pressConvert();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(fileAt(work.file("pair.txt")).existsAsFile()) << status();
    // The status states how the pair was read, so the assumption made for the lenient conversion
    // is visible.
    EXPECT_TRUE(status().contains("accepted: GeneralFIR with two receivers and Data.IR (M, R, N) read as an HRIR set\n"))
        << status();

    stopApp();
    EXPECT_EQ(readSettings().at("lenient"), "1");
    startApp();
    EXPECT_TRUE(child<juce::Button>("lenientToggle").getToggleState());
}

TEST_F(AppTest, RecurseToggleIsStoredAndUsedForDirectories)
{
    fixture::TempDir in;
    fixture::TempDir out;
    fixture::writeSofa(in.file("a.sofa"), smallSet());
    // B holds a second file one level down, which only a recursive run reaches.
    ASSERT_TRUE(fileAt(in.file("B")).createDirectory().wasOk());
    fixture::writeSofa(in.file("B/b.sofa"), smallSet());

    startApp();
    child<juce::TextEditor>("inText").setText(juce::String::fromUTF8(in.path().c_str()));
    child<juce::TextEditor>("outText").setText(juce::String::fromUTF8(out.path().c_str()));
    click("procNoneButton");
    ASSERT_TRUE(child<juce::Button>("recurseToggle").getToggleState());
    // The toggle starts on from the defaults, so one click turns recursion off for the first run.
    click("recurseToggle");
    pressConvert();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(fileAt(out.file("a.txt")).existsAsFile());
    // Without recursion only top-level files are converted and no subdirectory is mirrored in the
    // output.
    EXPECT_FALSE(fileAt(out.file("B")).exists());

    click("recurseToggle");
    pressConvert();
    ASSERT_TRUE(waitForIdle());
    // With recursion the subdirectory is recreated under the output and its file is converted
    // there.
    EXPECT_TRUE(fileAt(out.file("B/b.txt")).existsAsFile());

    click("recurseToggle");
    pressConvert(); // nothing left to prove but the stored state
    ASSERT_TRUE(waitForIdle());
    stopApp();
    EXPECT_EQ(readSettings().at("recurse"), "0");
    startApp();
    EXPECT_FALSE(child<juce::Button>("recurseToggle").getToggleState());
}

TEST_F(AppTest, StatusLinesKeepTheSinksLimitOf255Bytes)
{
    startApp();
    // 2-byte characters: the cut falls inside one and moves back before it;
    // the line keeps its end.
    juce::String longPath = "/a"; // 16 bytes of message before the first one
    // Worked numbers: 16 bytes and then 119 two-byte characters fill 254 bytes. The 255th byte
    // would be the first half of the 120th character, so the line stops at 254 and the kept
    // newline makes the 255 the assertion expects.
    for (int i = 0; i < 200; ++i)
        longPath += juce::String::fromUTF8("\xc3\xa9");
    child<juce::TextEditor>("inText").setText(longPath);
    pressConvert();

    const std::string shown = status().toStdString();
    EXPECT_EQ(shown.size(), 255u);
    const std::string expectedStart = "Error, input '/a";
    EXPECT_EQ(shown.compare(0, expectedStart.size(), expectedStart), 0) << shown;
    // The last three bytes are one whole two-byte character and the newline, which proves no half
    // character was kept.
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xc3\xa9\n");
}
