#pragma once

#include "convert/FileConversion.h"

// The stored set checked for what looks wrong: the figures the checks judge
// (also the report's), then each finding one "warning: " line.
void checkSet(FileConversion& c);
