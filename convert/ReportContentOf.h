#pragma once

#include "convert/FileConversion.h"
#include "files/StagedFiles.h"

#include <string>

// The report beside the set, complete under temporaries in files; the input's
// SHA-256 is taken before anything is put in place, of the file converted (read
// through the name it was opened by, not the path again). False after a failure:
// error says what, cause the system's reason (or nothing).
bool stageReportFiles(const FileConversion& c, const std::string& sofaPath, const std::string& outPath,
                      StagedFiles& files, std::string& error, std::string& cause);
