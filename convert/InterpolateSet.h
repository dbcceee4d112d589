#pragma once

// The interpolated set: every target's pair made from the parts of the
// measured pairs around it, and the set's error measured by leaving each
// measured direction out in turn.

#include "convert/FileConversion.h"

// Every target's pair joined from its blend of c.plan and stored with its
// ITD. False after a failure (a result that is not finite) or when abandoned.
bool interpolateAndStore(FileConversion& c);

// Sends the interpolation's status line and the leave-one-out error's.
void reportInterpolation(const FileConversion& c);
