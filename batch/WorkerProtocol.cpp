/*
 * Encodes the jobs a parent sends to a worker as NUL-ended fields, and splits a worker's output
 * into records and the plain text between them. jobFields fixes the field order, jobRecord puts
 * kJob in front of it, jobFieldCount measures it and jobFromFields reverses it. OutputParser keeps
 * its state between feed calls, so a record split across two reads completes on the later call.
 */
#include "batch/WorkerProtocol.h"

#include "convert/RequestOptions.h"


namespace workerprotocol
{
std::vector<std::string> jobFields(const Job& job)
{
    // jobFromFields reads these three at indexes 0, 1 and 2; the option fields follow from index
    // 3, in the order requestOptions() lists them.
    std::vector<std::string> fields = { job.inPath, job.outPath, job.request.options.shareCores ? "1" : "0" };
    for (const RequestOption& option : requestOptions())
        fields.push_back(option.store(job.request));
    return fields;
}

std::string jobRecord(const Job& job)
{
    std::string text(1, kJob);
    for (const std::string& field : jobFields(job))
    {
        text += field;
        text += '\0';
    }
    return text;
}

std::size_t jobFieldCount()
{
    // The count does not depend on field values, so a default Job gives it; with five options it
    // is 3 + 5 = 8.
    return jobFields(Job()).size();
}

bool jobFromFields(const std::vector<std::string>& fields, Job& job)
{
    if (fields.size() != jobFieldCount())
        return false;
    job.inPath = fields[0];
    job.outPath = fields[1];
    // Starting from a default request means a member that no field carries keeps its default
    // rather than what job held before.
    job.request = ConversionRequest();
    job.request.options.shareCores = fields[2] == "1";
    for (std::size_t i = 0; i < requestOptions().size(); ++i)
        requestOptions()[i].restore(fields[3 + i], job.request);
    return true;
}

std::string record(char kind, const std::string& text)
{
    // The leading NUL marks the start of a record, since other worker output holds no NUL.
    std::string bytes(1, '\0');
    bytes += kind;
    bytes += text;
    bytes += '\0';
    return bytes;
}

std::vector<OutputParser::Piece> OutputParser::feed(const char* data, std::size_t size)
{
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = data[i];
        if (!inRecord)
        {
            // Outside a record, every non-NUL byte is plain text; a NUL flushes pending text as a
            // kind-0 piece and starts a record.
            if (c != '\0')
            {
                text += c;
                continue;
            }
            if (!text.empty())
                pieces.push_back({ 0, std::move(text) });
            text.clear();
            inRecord = true;
            kind = 0;
        }
        else if (kind == 0)
            kind = c;
        else if (c != '\0')
            text += c;
        else
        {
            // The NUL after the kind and text ends the record; an empty text still gives a piece.
            pieces.push_back({ kind, std::move(text) });
            text.clear();
            inRecord = false;
        }
    }
    // Other output goes on as it comes.
    if (!inRecord && !text.empty())
    {
        pieces.push_back({ 0, std::move(text) });
        text.clear();
    }
    return pieces;
}
} // namespace workerprotocol
