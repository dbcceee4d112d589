#pragma once

// Each treatment's one instance, for pairTreatment's lookup.

#include "convert/PairTreatment.h"

const PairTreatment& noTreatment();
const PairTreatment& cropTreatment();
const PairTreatment& minimumPhaseTreatment();
