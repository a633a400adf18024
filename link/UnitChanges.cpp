/*
 * Passes each reported unit change to OnUnitChange, and does nothing while that is unset.
 */
#include "link/UnitChanges.h"

std::function<void(const TUnitChange&)> OnUnitChange;

void ReportUnitChange(const TUnitChange& change) {
  if (OnUnitChange) OnUnitChange(change);
}
