/*
 * Holds every unit's panel state in slots indexed by address, with FoundUnits[1..FoundCount]
 * listing the addresses a poll found. ResetUnitPanels deletes all panel widgets and clears
 * everything; ForgetReadStates marks the bar and logo indicators unknown.
 */
#include "panels/UnitPanels.h"

#include "link/RegisterMap.h"
#include "panels/Indicator.h"

std::array<TUnitPanel, UnitSlotCount + 1> UnitPanels;
std::array<int32_t, UnitSlotCount + 1> FoundUnits{};
int FoundCount = 0;
bool TitlesLocked = false;
bool AuxLocked = false;

void ResetUnitPanels() {
  // Deleting a null pointer does nothing, so slots without a panel pass.
  for (auto& unit : UnitPanels) delete unit.Panel.data();
  UnitPanels = {};
  FoundUnits = {};
  FoundCount = 0;
  TitlesLocked = false;
  AuxLocked = false;
}

void ForgetReadStates() {
  for (int i = 1; i <= FoundCount; ++i) {
    TUnitPanel& unit = UnitPanels[FoundUnits[i]];
    // The titles and auxiliary-input rows show the status file, which still holds.
    for (int n = 1; n <= IndicatorCount; ++n) {
      // Skips the status-file rows and indicators never built.
      if (IndicatorRow(n) > irLogo2 || !unit.Indicators[n]) continue;
      unit.IndicatorUnknown[n] = 1;
      unit.Indicators[n]->ShowUnknown(TextStateLost);
    }
  }
}
