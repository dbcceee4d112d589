#pragma once

// The whole user interface: paths, treatment, threshold, Convert/Stop, tooltip
// switch and the status box. Starts and stops the conversion thread and shows
// its messages.

#include "app/OptionControls.h"
#include "batch/ConvertThread.h"
#include "convert/Level.h"
#include "convert/Treatment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class KVClickComponent;
class QuillonApplication;

class MainComponent : public juce::Component, public juce::Timer, public juce::Button::Listener
{
public:
    explicit MainComponent(QuillonApplication& application);
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked(juce::Button* button) override;

    // Status text raised on the message thread, after what is there.
    void appendStatus(const juce::String& text);

    // At quit: ends a running batch (its file abandoned) within a bounded wait.
    // False when the thread is stuck beyond it; the process must then end
    // without destroying this component.
    bool endConversionForQuit();

    // Leading integer of the threshold text (atoi rules), as a magnitude.
    int getCropThresh() const;

private:
    void startConversion();
    void stopConversion();
    void conversionEnded();
    void saveSettings();
    void loadSettings();
    void updateProcButtons();
    // The treatment buttons with their treatments; which one a button is.
    std::vector<std::pair<Treatment, juce::ToggleButton*>> treatmentButtons() const;
    std::pair<bool, Treatment> treatmentOfButton(const juce::Button* button) const;
    void bindOptionControls();

    // How the window shows and reads each conversion option, by its name.
    std::map<std::string, OptionBinding> optionControls;

    QuillonApplication* app;
    juce::PropertiesFile* properties;
    ConversionSettings settings;
    ConvertThread thread;
    bool converting = false;
    int procOption = toProcOption(kDefaultTreatment); // as stored: a Treatment's value, or any other int

    std::unique_ptr<juce::Label> inLabel;
    std::unique_ptr<juce::TextEditor> inText;
    std::unique_ptr<juce::TextButton> inBrowseButton;
    std::unique_ptr<juce::ToggleButton> recurseToggle;
    std::unique_ptr<juce::Label> outLabel;
    std::unique_ptr<juce::TextEditor> outText;
    std::unique_ptr<juce::TextButton> outBrowseButton;
    std::unique_ptr<juce::TextButton> resetButton;
    std::unique_ptr<juce::TextButton> convertButton;
    std::unique_ptr<juce::TextEditor> statusText;
    std::unique_ptr<juce::ToggleButton> procNoneButton;
    std::unique_ptr<juce::ToggleButton> procCropButton;
    std::unique_ptr<juce::ToggleButton> procMPButton;
    std::unique_ptr<juce::Label> threshLabel;
    std::unique_ptr<juce::TextEditor> threshText;
    std::unique_ptr<juce::ToggleButton> tooltipToggle;
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<KVClickComponent> kvClickComp;
    OptionControls optionWidgets;  // the later options' controls, made after the others: none of them moves

    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
