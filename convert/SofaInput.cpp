#include "convert/SofaInput.h"

#include "messages/MessageText.h"

void announceSofaFile(PrintMsgI& sink, const std::string& sofaPath)
{
    sink.printMsg("==========\nSOFA filename: %s\n", sofaPath.c_str());
}

std::string reportSofaFacts(PrintMsgI& sink, double samplingRate, std::int32_t M, std::int32_t R, std::int32_t N)
{
    sink.printMsg("sampling rate: %g\n", samplingRate);
    sink.printMsg("number of measurements: %d\n", M);
    sink.printMsg("number of receivers: %d\n", R);
    const std::string last = formatMessage("number of samples per measurement: %d", N);
    sink.printMsg("%s\n", last.c_str());
    return last;
}

bool openSofaInput(ConversionSink& sink, const std::string& sofaPath, SofaInput& input)
{
    input = SofaInput();
    announceSofaFile(sink, sofaPath);

    // The general check, then the convention's: the convention view shares the
    // one open file and the general check that it has passed (a second open
    // and check of the same file could only pass the same way).
    auto hrir = std::make_unique<sofa::SimpleFreeFieldHRIR>(sofaPath);
    if (!hrir->File::IsValid())
        return sink.fail(failure::kNotSofa);
    if (!hrir->IsValidConvention())
        return sink.fail(failure::kNotSimpleFreeField);

    double samplingRate = 0.0;
    if (!hrir->GetSamplingRate(samplingRate))
        return sink.fail(failure::kNoSamplingRate);
    // The validity checks have rejected lengths that do not fit an int32.
    const auto M = static_cast<std::int32_t>(hrir->GetNumMeasurements());
    const auto R = static_cast<std::int32_t>(hrir->GetNumReceivers());
    const auto N = static_cast<std::int32_t>(hrir->GetNumDataSamples());
    input.lastFact = reportSofaFacts(sink, samplingRate, M, R, N);
    if (R != 2)
        return sink.fail(failure::kNotTwoReceivers);

    input.file = hrir.get();
    input.hrir = std::move(hrir);
    input.samplingRate = samplingRate;
    input.M = M;
    input.R = R;
    input.N = N;
    return true;
}
