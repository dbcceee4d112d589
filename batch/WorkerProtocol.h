#pragma once

// What a batch and its workers say to each other (internal to batch/).
// Parent to worker: a job is 'J' and jobFieldCount() fields, each ended by a
// NUL byte (input, output base path, share cores, then every option of
// convert/RequestOptions.h in its stored form); 'A' abandons the running job (nothing
// is written for it); 'C' lets a job that is ready put its files in place,
// 'D' has it discard them. The end of input ends the worker.
// Worker to parent: records of a NUL byte, a kind and a text ended by a NUL
// byte, between whatever else the worker writes to its standard output (which
// holds no NUL: it is text). Neither paths nor messages can hold a NUL.
// A job's records end with kEnd; everything the worker wrote to its standard
// error during the job arrives before that, as kErrorOutput records.

#include "convert/ConvertSofaFile.h"

#include <string>
#include <vector>

namespace workerprotocol
{
constexpr char kJob = 'J';
constexpr char kAbandon = 'A';
constexpr char kCommit = 'C';
constexpr char kDiscard = 'D';

constexpr char kMessage = 'M'; // a status message
constexpr char kAlive = 'H';   // a safe point passed: the worker is not stuck
constexpr char kReady = 'R';   // the set is staged: waits for kCommit or kDiscard
constexpr char kErrorOutput = 'S'; // what the job wrote to standard error
constexpr char kEnd = 'E';     // the file ended: an end code, then its reason

// How a file ended in a worker.
constexpr char kConverted = 'c';
constexpr char kNotWritten = 'n'; // completed, its set not written
constexpr char kFailed = 'f';
constexpr char kAbandoned = 'a';

struct Job
{
    std::string inPath;
    std::string outPath;
    ConversionRequest request;
};

std::string jobRecord(const Job& job);
std::size_t jobFieldCount();
// The job from its jobFieldCount() fields.
bool jobFromFields(const std::vector<std::string>& fields, Job& job);

std::string record(char kind, const std::string& text);

// Splits a worker's output into its records and the text between them.
class OutputParser
{
public:
    struct Piece
    {
        char kind = 0; // 0: other output
        std::string text;
    };
    // The pieces completed by data, in order.
    std::vector<Piece> feed(const char* data, std::size_t size);

private:
    bool inRecord = false;
    char kind = 0;
    std::string text;
};
} // namespace workerprotocol
