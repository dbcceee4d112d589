/*
 * Builds and runs the main window's fixed layout of controls and sends every button click through
 * one listener method. The constructor creates each child at fixed bounds, binds each conversion
 * option to its control in optionControls, then loads stored settings into those controls;
 * saveSettings writes them back. startConversion saves the settings, checks both paths, fills the
 * settings member and hands it to the conversion thread. A 50 ms timer then copies the thread's
 * messages into the status box and resets the Convert/Stop button once the thread has stopped. The
 * running batch reads the settings member, so it is rewritten only while no thread runs.
 */
#include "app/MainComponent.h"

#include "app/KVClickComponent.h"
#include "app/OptionControls.h"
#include "app/QuillonApplication.h"
#include "app/Settings.h"
#include "batch/DefaultOutputDir.h"
#include "batch/PathChecks.h"
#include "convert/PairTreatment.h"
#include "convert/RequestOptions.h"
#include "messages/MessageText.h"

#include <BinaryData.h>

#include <climits>
#include <iterator>

namespace
{
const juce::Colour backgroundColour(0xff323e44);
// Rectangle that paint scales the logo into; kvClickComp is placed at 504,16,128,64, which lies
// inside it.
const juce::Rectangle<int> logoArea(492, 4, 148, 84);
// Period of timerCallback, which polls the thread for messages and for its end, so a finished
// batch's button resets within about this long.
constexpr int timerIntervalMs = 50;
// Bounded waits in milliseconds, passed to the thread's stopBatch on Stop and to endForQuit at
// quit.
constexpr int stopTimeoutMs = 2000;
constexpr int quitTimeoutMs = 2000;

const char* const threshTip =
    "Crop threshold in dB below peak value. Leading samples are cropped while level is below "
    "threshold.";

// The version, plus the date and time this file was compiled, from the standard predefined macros.
juce::String versionLine(const juce::String& version)
{
    return "version: " + version + ", build date: " + __DATE__ + " " + __TIME__;
}

// A non-editable, left-centred label in the plain regular font; a null tooltip leaves the label
// without one.
std::unique_ptr<juce::Label> makeLabel(const char* name, const juce::String& text,
                                       float fontHeight, const char* tooltip)
{
    auto label = std::make_unique<juce::Label>(name, text);
    label->setFont(juce::Font(fontHeight, juce::Font::plain).withTypefaceStyle("Regular"));
    label->setJustificationType(juce::Justification::centredLeft);
    label->setEditable(false, false, false);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    if (tooltip != nullptr)
        label->setTooltip(tooltip);
    return label;
}

// The field order matches the brace lists in the constructor. For example, inText's
// {false,false,false,false,true,false} is a single-line, editable box with a caret and no popup
// menu, and statusText's is a multi-line, read-only, scrolling box without a caret.
struct EditorStyle
{
    bool multiLine;
    bool returnStartsNewLine;
    bool readOnly;
    bool scrollBars;
    bool caretVisible;
    bool popupMenu;
};

std::unique_ptr<juce::TextEditor> makeEditor(const char* name, const char* tooltip,
                                             const EditorStyle& style)
{
    auto editor = std::make_unique<juce::TextEditor>(name);
    editor->setMultiLine(style.multiLine, true);
    editor->setReturnKeyStartsNewLine(style.returnStartsNewLine);
    editor->setReadOnly(style.readOnly);
    editor->setScrollbarsShown(style.scrollBars);
    editor->setCaretVisible(style.caretVisible);
    editor->setPopupMenuEnabled(style.popupMenu);
    editor->setTooltip(tooltip);
    editor->setText({}, true);
    return editor;
}

// ButtonType is the juce button class to make; here that is TextButton or ToggleButton.
template <typename ButtonType>
std::unique_ptr<ButtonType> makeButton(const char* name, const char* text, const char* tooltip)
{
    auto button = std::make_unique<ButtonType>(name);
    button->setButtonText(text);
    button->setTooltip(tooltip);
    return button;
}

// atoi's reading (blanks, a sign, digits; no digits give 0) without its
// undefined overflow: the magnitude saturates at INT_MAX.
int leadingIntegerMagnitude(const juce::String& text)
{
    // Worked examples: "  -30 dB" skips the blanks and the sign and gives 30; "abc" and "" give 0;
    // "99999999999" returns INT_MAX at the first digit that takes the running value past it.
    auto p = text.toRawUTF8();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        magnitude = magnitude * 10 + (*p - '0');
        // Checked after every digit, so the value before the next multiply is at most INT_MAX, and
        // ten times that plus nine still fits in long long.
        if (magnitude > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(magnitude);
}
} // namespace

MainComponent::MainComponent(QuillonApplication& application)
    : app(&application), properties(application.getProperties()), thread(application.getWorker())
{
    // Adds, sizes and shows a child; for a button it also registers this component as the
    // listener, so every button created here and by optionWidgets reaches buttonClicked.
    auto place = [this](juce::Component& child, int x, int y, int w, int h) {
        addAndMakeVisible(child);
        child.setBounds(x, y, w, h);
        if (auto* button = dynamic_cast<juce::Button*>(&child))
            button->addListener(this);
    };

    inLabel = makeLabel("inLabel", "Input File/Dir:", 15.0f, nullptr);
    place(*inLabel, 40, 72, 112, 24);
    inText = makeEditor("inText", "Full pathname to the input SOFA file or directory",
                        { false, false, false, false, true, false });
    place(*inText, 48, 104, 592, 24);
    inBrowseButton = makeButton<juce::TextButton>(
        "inBrowseButton", "Browse",
        "Click to open a file navigator to browse for the input file or directory");
    place(*inBrowseButton, 152, 72, 88, 24);
    recurseToggle = makeButton<juce::ToggleButton>(
        "recurseToggle", "Recurse directories",
        "If checked and a directory is specified, the entire directory tree is scanned, "
        "creating sub-directories");
    place(*recurseToggle, 264, 72, 160, 24);
    outLabel = makeLabel("outLabel", "Output Dir:", 15.0f, nullptr);
    place(*outLabel, 40, 144, 104, 24);
    outText = makeEditor(
        "outText", "Full pathname to the output directory where Tarnfield HRTFs will be created",
        { false, false, false, false, true, false });
    place(*outText, 48, 176, 592, 24);
    outBrowseButton = makeButton<juce::TextButton>(
        "outBrowseButton", "Browse",
        "Click to open a file navigator to browse for the output directory");
    place(*outBrowseButton, 152, 144, 88, 24);
    resetButton = makeButton<juce::TextButton>(
        "resetButton", "Set Default",
        "Click to use the default directory that Tarnfield will scan for User HRTFs. You may "
        "want to append a subdirectory to group HRTFs into a separate menu.");
    place(*resetButton, 264, 144, 88, 24);
    convertButton = makeButton<juce::TextButton>("convertButton", "Convert",
                                                 "Click to start converting IRs");
    place(*convertButton, 48, 320, 96, 24);
    statusText = makeEditor("statusText", "Conversion status and errors are displayed here",
                            { true, true, true, true, false, true });
    place(*statusText, 48, 352, 592, 128);
    // Each treatment's button says what the treatment's unit says of itself.
    const auto treatmentButton = [](const char* name, Treatment treatment) {
        const PairTreatment& unit = pairTreatment(treatment);
        return makeButton<juce::ToggleButton>(name, unit.label(), unit.tooltip());
    };
    procNoneButton = treatmentButton("procNoneButton", Treatment::none);
    place(*procNoneButton, 48, 216, 150, 24);
    procCropButton = treatmentButton("procCropButton", Treatment::crop);
    place(*procCropButton, 48, 248, 150, 24);
    procMPButton = treatmentButton("procMPButton", Treatment::minimumPhase);
    place(*procMPButton, 48, 280, 232, 24);
    threshLabel = makeLabel("threshLabel", "Crop thresh, dB:", 15.0f, threshTip);
    place(*threshLabel, 208, 248, 120, 24);
    threshText = makeEditor("threshText", threshTip, { false, false, false, true, true, true });
    place(*threshText, 344, 248, 56, 24);
    tooltipToggle = makeButton<juce::ToggleButton>("tooltipToggle", "Enable tooltips",
                                                   "Enable/disable these tooltips");
    place(*tooltipToggle, 512, 320, 128, 24);
    titleLabel = makeLabel("titleLabel", "Quillon", 32.0f,
                           "This application converts SOFA format HRIR files to Tarnfield format");
    place(*titleLabel, 40, 8, 144, 40);
    versionLabel = makeLabel("versionLabel", {}, 12.0f, nullptr);
    place(*versionLabel, 48, 488, 584, 24);
    kvClickComp = std::make_unique<KVClickComponent>();
    kvClickComp->setName("kvClickComp");
    place(*kvClickComp, 504, 16, 128, 64);
    // The option controls come after all other children, which keeps the creation order that the
    // destructor follows; each of their labels is made like the window's own 15-point labels.
    optionWidgets.create([&place](juce::Component& child, juce::Rectangle<int> bounds) {
        place(child, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight());
    },
    [](const char* name, const char* text, const char* tooltip) { return makeLabel(name, text, 15.0f, tooltip); });

    logo = juce::ImageCache::getFromMemory(BinaryData::logo_png, BinaryData::logo_pngSize);

    // Order matters here: loadSettings looks up each option with optionControls.at, which throws
    // std::out_of_range for an option not yet bound.
    bindOptionControls();
    loadSettings();

    titleLabel->setText("Quillon", juce::dontSendNotification);
    versionLabel->setText(versionLine(app->getApplicationVersion()), juce::dontSendNotification);

    setSize(692, 520);
    // The timer starts last, once every child that timerCallback and appendStatus touch exists.
    startTimer(timerIntervalMs);
}

MainComponent::~MainComponent()
{
    // Stopped first so that no timerCallback runs against the editors and the button being reset
    // below.
    stopTimer();
    // Children go in creation order; the thread member then ends a running
    // batch without killing it.
    inLabel.reset();
    inText.reset();
    inBrowseButton.reset();
    recurseToggle.reset();
    outLabel.reset();
    outText.reset();
    outBrowseButton.reset();
    resetButton.reset();
    convertButton.reset();
    statusText.reset();
    procNoneButton.reset();
    procCropButton.reset();
    procMPButton.reset();
    threshLabel.reset();
    threshText.reset();
    tooltipToggle.reset();
    titleLabel.reset();
    versionLabel.reset();
    kvClickComp.reset();
    optionWidgets.destroy();
}

void MainComponent::loadSettings()
{
    // Each option's default text comes from a default-constructed request. A stored setting under
    // the option's key overrides it, and without a properties file the defaults are shown.
    const ConversionRequest defaults;
    for (const RequestOption& option : requestOptions())
    {
        const juce::String stored = option.store(defaults);
        optionControls.at(option.name).show(properties != nullptr ? properties->getValue(option.settingsKey, stored)
                                                                  : stored);
    }
    // Without a properties file the paths stay empty and both toggles keep their initial state.
    if (properties == nullptr)
        return;
    inText->setText(properties->getValue("inFile", {}), juce::dontSendNotification);
    outText->setText(properties->getValue("outDir", {}), juce::dontSendNotification);
    recurseToggle->setToggleState(properties->getBoolValue("recurse", false),
                                  juce::dontSendNotification);
    // Without notification: loading must not call back into the application.
    tooltipToggle->setToggleState(properties->getBoolValue("tooltips", false),
                                  juce::dontSendNotification);
}

void MainComponent::bindOptionControls()
{
    optionWidgets.bind(optionControls);
    // The window builds the treatment and threshold controls itself, so their bindings are added
    // after optionWidgets has bound its own.
    optionControls["treatment"] = {
        [this](const juce::String& stored) {
            // Any int the stored text parses to is kept; updateProcButtons then ticks the matching
            // button, or none of them.
            procOption = stored.getIntValue();
            updateProcButtons();
        },
        [this] { return juce::String(procOption); } };
    // Reading goes through getCropThresh, so a typed "-30" is stored as "30"; showing keeps only
    // the leading integer, so a stored "24x" shows as "24".
    optionControls["threshold"] = {
        [this](const juce::String& stored) { threshText->setText(juce::String(stored.getIntValue()),
                                                                 juce::dontSendNotification); },
        [this] { return juce::String(getCropThresh()); } };
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    g.setColour(juce::Colours::black);
    // Drawn only when the image has loaded and the repaint region touches logoArea; the whole
    // image is scaled to that rectangle.
    if (logo.isValid() && g.clipRegionIntersects(logoArea))
        g.drawImage(logo, logoArea.getX(), logoArea.getY(), logoArea.getWidth(),
                    logoArea.getHeight(), 0, 0, logo.getWidth(), logo.getHeight());
}

void MainComponent::resized()
{
    // Fixed layout: every child keeps the bounds given at construction.
}

void MainComponent::timerCallback()
{
    // Messages are drained before the end check, so text from the batch is shown even on the tick
    // that finds the thread ended.
    const auto text = thread.takeMessages();
    if (text.isNotEmpty())
        appendStatus(text);

    // Only a conversion that this window started and has not yet ended is reset here:
    // stopConversion has already cleared the flag, and a failed start never set it.
    if (converting && !thread.isThreadRunning())
        conversionEnded();
}

void MainComponent::buttonClicked(juce::Button* button)
{
    if (button == inBrowseButton.get())
    {
        // The last argument allows the native dialog, and showDialog blocks until the user closes
        // it.
        juce::FileChooser chooser("Please select the file or directory...",
                                  juce::File::getSpecialLocation(juce::File::userHomeDirectory),
                                  "*", true);
        const int flags = juce::FileBrowserComponent::openMode
                          | juce::FileBrowserComponent::canSelectFiles
                          | juce::FileBrowserComponent::canSelectDirectories
                          | juce::FileBrowserComponent::canSelectMultipleItems;
        // Several items may be chosen, but only the first goes into the input box; a cancelled
        // dialog leaves the text as it was.
        if (chooser.showDialog(flags, nullptr) && chooser.getResults().size() > 0)
            inText->setText(chooser.getResults()[0].getFullPathName(), juce::dontSendNotification);
    }
    else if (button == outBrowseButton.get())
    {
        juce::FileChooser chooser("Please select the output directory...",
                                  juce::File::getSpecialLocation(juce::File::userHomeDirectory),
                                  "*", false);
        const int flags = juce::FileBrowserComponent::openMode
                          | juce::FileBrowserComponent::canSelectDirectories;
        if (chooser.showDialog(flags, nullptr))
            outText->setText(chooser.getResult().getFullPathName(), juce::dontSendNotification);
    }
    else if (button == resetButton.get())
    {
        // Only fills the box; nothing is saved until the next Convert.
        outText->setText(getDefaultOutputDir().getFullPathName(), juce::dontSendNotification);
    }
    else if (button == convertButton.get())
    {
        // The same button serves as Convert and Stop, and its text follows converting.
        if (converting)
            stopConversion();
        else
            startConversion();
    }
    else if (const auto chosen = treatmentOfButton(button); chosen.first)
    {
        // A click on any treatment button makes its treatment the stored one, and
        // updateProcButtons then restores exclusivity.
        procOption = toProcOption(chosen.second);
        updateProcButtons();
    }
    else if (button == tooltipToggle.get())
    {
        // Passed on to the application, which forwards it to the main window.
        app->setTooltipsEnabled(tooltipToggle->getToggleState());
    }
    // The toggles flip their own state, which startConversion reads.
}

std::vector<std::pair<Treatment, juce::ToggleButton*>> MainComponent::treatmentButtons() const
{
    // The order is none, crop, minimum phase; both updateProcButtons and treatmentOfButton walk
    // this list.
    return { { Treatment::none, procNoneButton.get() },
             { Treatment::crop, procCropButton.get() },
             { Treatment::minimumPhase, procMPButton.get() } };
}

std::pair<bool, Treatment> MainComponent::treatmentOfButton(const juce::Button* button) const
{
    for (const auto& [treatment, treatmentButton] : treatmentButtons())
        if (button == treatmentButton)
            return { true, treatment };
    // The bool tells a miss apart from the none button, which also carries Treatment::none.
    return { false, Treatment::none };
}

void MainComponent::updateProcButtons()
{
    // Plain toggles kept exclusive here; a click on the ticked one puts it back on.
    // A stored value of no treatment ticks none of them (and converts as none).
    for (const auto& [treatment, button] : treatmentButtons())
        button->setToggleState(procOption == toProcOption(treatment), juce::dontSendNotification);
}

int MainComponent::getCropThresh() const
{
    // For example, "  12.5" gives 12, because reading stops at the point.
    return leadingIntegerMagnitude(threshText->getText());
}

void MainComponent::saveSettings()
{
    // Nothing is written without a properties file. The fixed keys go first, then each option's
    // stored text under its own settings key.
    if (properties == nullptr)
        return;
    properties->setValue("inFile", inText->getText());
    properties->setValue("outDir", outText->getText());
    properties->setValue("recurse", recurseToggle->getToggleState());
    properties->setValue("tooltips", tooltipToggle->getToggleState());
    for (const RequestOption& option : requestOptions())
        properties->setValue(option.settingsKey, optionControls.at(option.name).stored());
}

void MainComponent::startConversion()
{
    // Saved before the checks, so the typed paths and options persist even when a check below
    // refuses them.
    saveSettings();

    // After a stop that timed out, the old batch is still winding down and
    // still reads the settings record: refuse until it has really ended.
    if (thread.isThreadRunning())
    {
        appendStatus("Error, the previous conversion is still ending, try again in a moment\n");
        return;
    }

    const std::string inPath = inText->getText().toStdString();
    const std::string outPath = outText->getText().toStdString();
    // Checked in this order, the first problem shown; a path is taken as the
    // framework spells it in full.
    const auto fullPath = [](const std::string& path) {
        // Resolves the text through juce::File, so the checks and the settings see the same
        // absolute form.
        return juce::File(juce::String::fromUTF8(path.c_str())).getFullPathName().toStdString();
    };
    // Each check returns an empty string when it finds nothing; the first non-empty one is shown
    // and the conversion does not start. Each path's absolute-path check runs before that path is
    // resolved.
    for (const auto& check : std::initializer_list<std::function<std::string()>> {
             [&] { return notAbsoluteProblem("input", inPath); },
             [&] { return missingInputProblem(fullPath(inPath)); },
             [&] { return notAbsoluteProblem("output dir", outPath); },
             [&] { return outputDirProblem(fullPath(outPath)); } })
        if (const std::string problem = check(); !problem.empty())
            return appendStatus(juce::String::fromUTF8(problem.c_str()));
    settings.inFile = fullPath(inPath);
    settings.outDir = fullPath(outPath);
    settings.recurse = recurseToggle->getToggleState();

    // Reset to defaults, then each option is parsed from its control's stored text, so no value
    // from an earlier run carries over.
    settings.request = ConversionRequest();
    for (const RequestOption& option : requestOptions())
        option.restore(optionControls.at(option.name).stored().toStdString(), settings.request);

    // The thread receives a pointer to the settings member, which is why a still-running batch
    // blocks any rewrite above.
    if (!thread.convert(&settings))
    {
        // converting stays false, so the button keeps saying Convert.
        appendStatus("Error, the conversion thread could not be started\n");
        return;
    }
    converting = true;
    convertButton->setButtonText("Stop");
}

bool MainComponent::endConversionForQuit()
{
    // Without a running thread there is nothing to end, and quitting goes ahead at once.
    return !thread.isThreadRunning() || thread.endForQuit(quitTimeoutMs);
}

void MainComponent::stopConversion()
{
    // False when the batch did not end within stopTimeoutMs; the thread may then still be running,
    // which startConversion checks before a new start.
    if (!thread.stopBatch(stopTimeoutMs))
    {
        // What the batch said before the stop comes first; nothing after it.
        appendStatus(thread.takeMessages());
        appendStatus("WARNING: conversion thread was forcibly quit\n");
    }
    // Reached either way, so the button returns to Convert even after a forced quit.
    conversionEnded();
}

void MainComponent::conversionEnded()
{
    converting = false;
    convertButton->setButtonText("Convert");
}

void MainComponent::appendStatus(const juce::String& text)
{
    const auto current = statusText->getText();
    // Sends the change notification; moving the caret to the end scrolls the box to the newest
    // text.
    statusText->setText(current.isEmpty() ? text : current + text, true);
    statusText->moveCaretToEnd();
}
