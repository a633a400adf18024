/*
 * Builds the settings tree's node table once, on first use, and answers name and register lookups
 * over it. MakeNodes lays out the two logo headings with three children each, the line delay at 8,
 * then each channel heading with its seven children. It then copies every node's kind and register
 * from SettingsTreeKinds and SettingsTreeRegisters. MakeParameterNodes lists the named nodes,
 * which FindParameter and ParameterAtRegister scan in tree order.
 */
#include "settings/Parameters.h"

#include <vector>

namespace {

struct TChannelEntry {
  const char* Text;
  const char* Name;
};
// The seven parameters under each channel heading, in tree order (the registers: SettingsTreeRegisters).
constexpr TChannelEntry ChannelEntries[] = {
    {"Задержка яркость/цветность", "yc_delay"}, {"Яркость", "brightness"}, {"Контрастность", "contrast"},
    {"Цветовая насыщенность", "saturation"},    {"АРУ", "agc"},           {"VTR", "vtr"},
    {"Замещение", "substitution"}};

std::array<TSettingsNode, SettingsTreeNodeCount> MakeNodes() {
  std::array<TSettingsNode, SettingsTreeNodeCount> nodes;
  auto set = [&](int i, std::string text, int parent, std::string name, int channel = 0) {
    nodes[i].Text = std::move(text);
    nodes[i].Parent = parent;
    nodes[i].Name = std::move(name);
    nodes[i].Channel = channel;
  };
  // Logo 1 fills nodes 0..3 and logo 2 nodes 4..7: the heading first, then x, y and choice under
  // it.
  for (int logo = 1; logo <= 2; ++logo) {
    const int heading = logo == 1 ? 0 : 4;
    const std::string prefix = "logo" + std::to_string(logo) + ".";
    set(heading, "Логотип" + std::to_string(logo), -1, "");
    set(heading + 1, "Положение по горизонтали", heading, prefix + "x");
    set(heading + 2, "Положение по вертикали", heading, prefix + "y");
    set(heading + 3, "Выбор логотипа", heading, prefix + "choice");
  }
  set(8, "Задержка по строке", -1, "line_delay");
  for (int k = 1; k <= ChannelCount; ++k) {
    const int heading = SettingsTreeChannelHeading(k);
    set(heading, "Настройки канала " + std::to_string(k), -1, "", k);
    for (int i = 0; i < 7; ++i)
      set(heading + 1 + i, ChannelEntries[i].Text, heading, "K" + std::to_string(k) + "." + ChannelEntries[i].Name, k);
  }
  for (int i = 0; i < SettingsTreeNodeCount; ++i) {
    nodes[i].Kind = SettingsTreeKinds[i];
    nodes[i].Register = SettingsTreeRegisters[i];
  }
  return nodes;
}

// Headings have empty names, so only parameters are listed. The named nodes must number exactly
// ParameterCount, because n indexes list without a bound.
std::array<int, ParameterCount> MakeParameterNodes() {
  std::array<int, ParameterCount> list{};
  int n = 0;
  for (int i = 0; i < SettingsTreeNodeCount; ++i)
    if (!SettingsNodes()[i].Name.empty()) list[size_t(n++)] = i;
  return list;
}

// ASCII letters folded to lower case; the Cyrillic К of a channel read as the Latin one.
std::string Folded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The Cyrillic letter takes two bytes in UTF-8, so it is compared as a two-byte slice and i
    // skips its second byte. Other non-ASCII bytes pass through unchanged, so Cyrillic text must
    // match the tree's case exactly.
    if (text.substr(i, 2) == "К" || text.substr(i, 2) == "к") {
      out += 'k';
      ++i;
      continue;
    }
    const char c = text[i];
    out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

const std::array<TSettingsNode, SettingsTreeNodeCount>& SettingsNodes() {
  // Built on the first call; every later call returns the same table.
  static const auto nodes = MakeNodes();
  return nodes;
}

const std::array<int, ParameterCount>& ParameterNodes() {
  static const auto list = MakeParameterNodes();
  return list;
}

std::optional<int> FindParameter(std::string_view name) {
  const std::string wanted = Folded(name);
  // An empty name finds nothing.
  if (wanted.empty()) return std::nullopt;
  for (int i : ParameterNodes()) {
    const TSettingsNode& node = SettingsNodes()[i];
    if (wanted == Folded(node.Name)) return i;
    std::vector<std::string> spoken;
    // Spoken forms are tried only after the stored name fails. For channel 2's brightness, "K2
    // Яркость" folds to "k2 " followed by the unchanged text, which matches. A logo child uses its
    // heading's text plus its own, and line_delay its text alone.
    if (node.Channel) spoken.push_back("k" + std::to_string(node.Channel) + " " + Folded(node.Text));
    if (node.Parent >= 0 && !node.Channel) spoken.push_back(Folded(SettingsNodes()[node.Parent].Text + " " + node.Text));
    if (node.Parent < 0) spoken.push_back(Folded(node.Text));
    for (auto& s : spoken)
      if (wanted == s) return i;
  }
  return std::nullopt;
}

std::optional<int> ParameterAtRegister(uint8_t code) {
  for (int i : ParameterNodes())
    if (SettingsNodes()[i].Register == code) return i;
  return std::nullopt;
}
