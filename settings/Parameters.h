#pragma once
// The settings tree's 41 nodes in one table: the tree's text, where the node hangs, its register and kind,
// and for the 35 parameters a short ASCII name for scripts and settings files ("logo1.x", "line_delay",
// "K2.brightness"). The settings window builds its tree from it; orvel-ctl and the settings files name the
// parameters by it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/RegisterMap.h"

struct TSettingsNode {
  std::string Text;    // the tree's own text, "Яркость"
  int Parent = -1;     // the heading it hangs under; -1 at the top of the tree
  int Channel = 0;     // 1..4 under a channel's heading (and the heading itself), else 0
  TSettingsNodeKind Kind = nkGroup;
  std::optional<uint8_t> Register;
  std::string Name;    // empty for headings
};

// By absolute index, 0..40.
const std::array<TSettingsNode, SettingsTreeNodeCount>& SettingsNodes();

constexpr int ParameterCount = 35;
// The absolute indices of the parameters, in tree order.
const std::array<int, ParameterCount>& ParameterNodes();

// A switch (on/off byte, no descriptor) rather than an adjustable value.
constexpr bool IsSwitchKind(TSettingsNodeKind kind) { return kind == nkCheckBox || kind == nkSubstitutionCheckBox; }

// The node of a parameter named by its name ("K2.brightness", letters in any case) or by the tree's texts:
// the channel and the text ("K2 Яркость"), the logo's heading and the text ("Логотип1 Выбор логотипа"),
// or the text alone at the top of the tree ("Задержка по строке"). Nothing for anything else.
std::optional<int> FindParameter(std::string_view name);
// The node holding `code`'s parameter.
std::optional<int> ParameterAtRegister(uint8_t code);
