/*
 * Opens a SOFA file through the lenient validity check and refuses data that is not FIR or TF from
 * one emitter to two receivers. It then fills the SofaInput and LenientFacts that the conversion
 * reads. For TF data the frequency list becomes a spectrum grid, and that grid's sampling rate and
 * length replace the file's. Otherwise the rate is read directly. Notes on conventions and on
 * rules let pass print as "accepted: " lines ahead of the "assumed: " lines, and all of them come
 * after the announcement and before the facts report.
 */
#include "convert/LenientIntake.h"

#include <cstddef>
#include <cstdint>

void noteAssumption(PrintMsgI& sink, LenientFacts& facts, const std::string& text)
{
    sink.printMsg("assumed: %s\n", text.c_str());
    facts.assumed.push_back(text);
}

bool openLenientSofaInput(ConversionSink& sink, const std::string& sofaPath, SofaInput& input, LenientFacts& facts)
{
    // Both outputs are reset first, so a refused file leaves defaults in them, not values from an
    // earlier file.
    input = SofaInput();
    facts = LenientFacts();
    announceSofaFile(sink, sofaPath);

    auto hrir = std::make_unique<sofa::SimpleFreeFieldHRIR>(sofaPath);
    sofa::Notes notes;
    if (!hrir->IsValidLenient(notes))
        return sink.fail(failure::kNotSofa);

    const std::string dataType = hrir->GetAttributeText("DataType");
    const std::string convention = hrir->GetAttributeText("SOFAConventions");
    if (dataType != "FIR" && dataType != "TF")
        return sink.fail(failure::kNotRead, "DataType " + dataType + "; only FIR and TF data become HRIR sets");
    if (hrir->GetNumEmitters() != 1)
        return sink.fail(failure::kNotRead,
                         std::to_string(hrir->GetNumEmitters()) + " emitters; an HRIR set is measured from one");
    if (hrir->GetNumReceivers() != 2)
        return sink.fail(failure::kNotTwoReceivers);

    // The free-field notes are gathered only for the two SimpleFreeField conventions.
    if (convention == "SimpleFreeFieldHRIR" || convention == "SimpleFreeFieldHRTF")
        hrir->NoteFreeFieldRules(notes);
    // At most one convention note is added. FIR under SimpleFreeFieldHRIR adds none, TF under
    // SimpleFreeFieldHRTF adds the spectra note, and TF under any other convention adds the
    // mismatch note.
    if (dataType == "FIR" && convention == "GeneralFIR")
        notes.push_back("GeneralFIR with two receivers and Data.IR (M, R, N) read as an HRIR set");
    else if (dataType == "TF" && convention == "SimpleFreeFieldHRTF")
        notes.push_back("SimpleFreeFieldHRTF read as impulse responses");
    else if (dataType == "FIR" && convention != "SimpleFreeFieldHRIR")
        notes.push_back("Not a 'SimpleFreeFieldHRIR' SOFAConvention");
    else if (dataType == "TF")
        notes.push_back("Not a 'SimpleFreeFieldHRTF' SOFAConvention");

    std::vector<std::string> assumed;
    double samplingRate = 0.0;
    auto N = static_cast<std::int32_t>(hrir->GetNumDataSamples());
    if (dataType == "TF")
    {
        // The count is checked before the vector is sized, so an oversized frequency count fails
        // with a reason instead of allocating.
        if (static_cast<std::size_t>(N) > kMostFrequencies)
            return sink.fail(failure::kNotRead, "too many frequencies: " + std::to_string(N));
        std::vector<double> frequencies(static_cast<std::size_t>(N));
        if (!hrir->GetFrequencies(frequencies.data(), static_cast<unsigned>(N)))
            return sink.fail(failure::kReadingData);
        std::string reason;
        if (!spectrumGridOf(frequencies, facts.grid, reason))
            return sink.fail(failure::kNotRead, reason);
        facts.spectra = true;
        // N stays the file's frequency count until the facts report, so the report shows what was
        // stored; only afterwards does it become the grid length.
        assumed = spectrumAssumptions(facts.grid, frequencies.front());
        samplingRate = facts.grid.samplingRate;
    }
    else
        hrir->GetSamplingRate(samplingRate);  // raises unless it is a scalar

    sofa::CoordinateType type = sofa::UnknownCoordinates;
    sofa::UnitsType units = sofa::UnknownUnits;
    std::string unitsText;
    // The lenient coordinate read runs only when the strict one fails. Its unit note goes to the
    // front so it prints before the spectrum assumptions.
    if (!hrir->GetSourcePosition(type, units) && hrir->GetSourceCoordinatesLenient(type, unitsText))
        assumed.insert(assumed.begin(),
                       type == sofa::Spherical
                           ? "SourcePosition Units '" + unitsText + "' read as degree, degree, metre"
                           : "SourcePosition Units '" + unitsText + "' read as metre (only the direction is used)");
    facts.accepted = notes;
    for (const std::string& text : facts.accepted)
        sink.printMsg("accepted: %s\n", text.c_str());
    for (const std::string& text : assumed)
        noteAssumption(sink, facts, text);

    const auto M = static_cast<std::int32_t>(hrir->GetNumMeasurements());
    input.lastFact = reportSofaFacts(sink, samplingRate, M, 2, N);
    if (facts.spectra)
        N = facts.grid.length;

    // The raw pointer is taken before ownership moves into input.hrir. Moving a unique_ptr does
    // not relocate the reader, so input.file stays valid while input owns it.
    input.file = hrir.get();
    input.hrir = std::move(hrir);
    input.samplingRate = samplingRate;
    input.M = M;
    input.R = 2;
    input.N = N;
    return true;
}
