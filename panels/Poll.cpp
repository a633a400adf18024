#include "panels/Poll.h"

#include <QFrame>
#include <QLabel>
#include <vector>

#include "link/Frame.h"
#include "link/Link.h"
#include "link/LinkOperations.h"
#include "link/RegisterMap.h"
#include "link/UnitExchanges.h"
#include "panels/DeferredErrors.h"
#include "panels/Form3.h"
#include "panels/Indicator.h"
#include "panels/PanelButton.h"
#include "panels/Switching.h"
#include "panels/UnitPanels.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Toolkit.h"
#include "widgets/Widgets.h"

const char* const TextPolling = "Подождите, идет опрос устройств, подключенных к ";
const char* const TextAddressNotSet = "Адрес устройства не задан.\r\nЗадайте адрес устройства от 1 до 16.";
const char* const TextNoUnitAnswers =
    "Ни одно устройство не отвечает, проверьте соединительные\r\n"
    "кабеля и наличие питания.\r\n"
    "Если устройство подключено, то для продолжения\r\n"
    "работы выберите нужный COM-порт.";
const char* const TextUnitNotReadOne = "Не удалось прочитать состояние устройства ";
const char* const TextUnitsNotReadMany = "Не удалось прочитать состояние устройств ";
const char* const TextUnreadIndicators =
    "Индикаторы, состояние которых неизвестно, показаны серым.\r\n"
    "Повторите опрос: «Добавить устройство в систему».";
const char* const TextUnitSilentOne = "Не построена панель устройства ";
const char* const TextUnitsSilentMany = "Не построены панели устройств ";
const char* const TextSilentUnits =
    "Ответ на опрос получен, но ни на один запрос ответа нет.\r\n"
    "Повторите опрос: «Добавить устройство в систему».";

namespace {

TForm3* form3 = nullptr;
TPanelsHost host;
bool pollActive = false;

constexpr int PanelWidth = 91;
constexpr int PanelHeight = 278;
constexpr int PanelTop = 15;
constexpr int FirstPanelLeft = 80;
constexpr int RowTop[6] = {0, 60, 92, 122, 152, 182};
constexpr int ButtonTop[4] = {0, 211, 242, 4};

// The main window's width with this many panels; with none, the row captions alone.
int MainWidthFor(int panels) { return panels == 0 ? FirstPanelLeft : FirstPanelLeft + panels * PanelWidth + 7; }

void DestroyPanel(TUnitPanel& unit) {
  delete unit.Panel.data();
  // Its controls went with it; a panel built again only in part must not reach the old ones.
  unit.ChannelLabels = {};
  unit.Indicators = {};
  unit.Buttons = {};
}

void SetPollActive(bool active) {
  if (pollActive == active) return;
  pollActive = active;
  if (host.PollActiveChanged) host.PollActiveChanged(active);
}

QWidget* CreatePanel(int left) {
  auto* panel = new QFrame(host.MainClient);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  panel->setGeometry(left, PanelTop, PanelWidth, PanelHeight);
  // The panel has no colour of its own (clNone); it is drawn dark, so the yellow channel captions read.
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  panel->setPalette(palette);
  panel->show();
  return panel;
}

TIndicator* AddIndicator(TUnitPanel& unit, int a, int n) {
  auto* indicator = new TIndicator(unit.Panel);
  indicator->Tag = IndicatorTag(a, n);
  indicator->setGeometry(2 + 22 * (IndicatorChannel(n) - 1), RowTop[IndicatorRow(n)], 22, 22);
  indicator->SetBrushColor(clRed);
  indicator->show();
  indicator->OnMouseDown = IndicatorMouseDown;
  indicator->OnMouseUp = IndicatorMouseUp;
  unit.Indicators[n] = indicator;
  return indicator;
}

void ShowIndicator(TUnitPanel& unit, int n, bool on, bool unknown) {
  unit.IndicatorPressed[n] = on;
  unit.IndicatorOn[n] = on;
  unit.IndicatorUnknown[n] = unknown;
  if (unknown)
    unit.Indicators[n]->ShowUnknown();
  else if (on)
    unit.Indicators[n]->SetBrushColor(clLime);
}

enum TBuildResult { brBuilt, brUnread, brSilent };

// brUnread: some of the unit's registers could not be read. brSilent: nothing answered any of the
// requests that followed its probe, and it has no panel.
TBuildResult BuildUnit(int a, TDeferredErrors& problems) {
  TUnitPanel& unit = UnitPanels[a];
  const TUnitPanel before = unit;
  ++FoundCount;
  FoundUnits[FoundCount] = a;
  unit.Panel = CreatePanel(FirstPanelLeft + (FoundCount - 1) * PanelWidth);
  host.SetMainWidth(MainWidthFor(FoundCount));

  for (int k = 1; k <= ChannelCount; ++k) {
    auto* caption = new QLabel(QString("K%1").arg(k), unit.Panel);
    QFont font = caption->font();
    font.setPointSize(9);
    caption->setFont(font);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, ToQColor(clYellow));
    caption->setPalette(palette);
    Place(caption, 6 + 22 * (k - 1), 40);
    caption->show();
    unit.ChannelLabels[k] = caption;
  }

  // Colour bars and logos, as the unit holds them.
  const uint32_t repliesBefore = LinkState.RepliesCompleted;
  bool unread = false;
  for (int n = 1; n <= IndicatorCount && IndicatorRow(n) <= irLogo2; ++n) {
    AddIndicator(unit, a, n);
    const TByteRead read = ReadIndicatorRegister(uint8_t(a), n);
    // A read without reply leaves another register's value behind: the state is unknown, not that.
    const bool unknown = !read.Answered;
    ShowIndicator(unit, n, !unknown && (read.Value & *IndicatorBitMask(n)) != 0, unknown);
    unread = unread || unknown;
  }
  if (LinkState.RepliesCompleted == repliesBefore) {
    // What answered the probe did not answer one of the 24 requests after it: most likely a reply of
    // another unit, too late for its own probe. A unit that answers is read, whatever header it writes;
    // this address gets no panel, nothing is sent to it and its file is left alone.
    DestroyPanel(unit);
    unit = before;
    --FoundCount;
    host.SetMainWidth(MainWidthFor(FoundCount));
    return brSilent;
  }

  // Titles and auxiliary-input selections, from the status file. One that cannot be read leaves the
  // values as they were: all off at program start.
  problems.Try([&] { LoadStatusValues(a, unit.StatusValues); });
  for (int n = 1; n <= IndicatorCount; ++n) {
    if (IndicatorRow(n) <= irLogo2) continue;
    AddIndicator(unit, a, n);
    ShowIndicator(unit, n, unit.Status(StatusPositionOfIndicator(n)) == 1, false);
  }

  for (int b = pbTitles; b <= pbSettings; ++b) {
    auto* button = new TPanelButton(unit.Panel);
    button->Tag = ButtonTag(a, b);
    button->setGeometry(4, ButtonTop[b], 85, 30);
    button->show();
    unit.Buttons[b] = button;
    if (b == pbSettings) {
      problems.Note(ShowSettingsButton(*button, a));
    } else {
      // Titles and the auxiliary input come back as the file left them, and go to the unit again.
      const bool on = unit.Status(b == pbTitles ? spTitlesButton : spAuxButton) != 0;
      problems.Note(ShowSwitchButton(*button, b, on));
      unit.ButtonOn[b] = on;
      if (on) WriteSelectedChannels(unit, b == pbTitles ? irTitles : irAuxInput, 1);
    }
    button->OnClick = PanelButtonClick;
  }
  return unread ? brUnread : brBuilt;
}

// The first text or the second, then the units as "№ 3, № 7", a full stop, and the third text.
std::string UnitsReport(const char* one, const char* many, const std::vector<int>& units, const char* rest) {
  std::string list;
  for (int a : units) list += (list.empty() ? "№ " : ", № ") + std::to_string(a);
  return std::string(units.size() == 1 ? one : many) + list + ".\r\n" + rest;
}

// The poll itself; the caller has opened the port and destroyed the old panels.
void PollUnits();

}  // namespace

void BindPanels(TForm3& form, TPanelsHost newHost) {
  form3 = &form;
  host = std::move(newHost);
}

const TPanelsHost& PanelsHost() { return host; }

void UnbindPanels() {
  form3 = nullptr;
  host = TPanelsHost{};
  pollActive = false;
}

void DestroyPanels() {
  for (int i = 1; i <= FoundCount; ++i) DestroyPanel(UnitPanels[FoundUnits[i]]);
}

bool PollActive() { return pollActive; }

void RescanBus(std::function<void()> betweenSteps) {
  // A poll inside a poll would destroy panels the running one is still filling.
  if (pollActive) return;
  SetPollActive(true);
  RunLinkOperation([betweenSteps = std::move(betweenSteps)] {
    struct TEnd {
      ~TEnd() { SetPollActive(false); }
    } end;
    DestroyPanels();
    if (betweenSteps) betweenSteps();
    PollUnits();
  });
}

namespace {
void PollUnits() {
  TForm3& form = *form3;
  // What went wrong while a unit's panel was built: the poll goes on with what it could read, and the
  // operator is told once the poll window has closed.
  TDeferredErrors problems;
  std::vector<int> unreadUnits, silentUnits;
  // However the poll ends, its window goes away and the link is out of scanning mode: a failure must not
  // leave the program believing a poll still runs.
  struct TPollEnd {
    TForm3& Form;
    int Building = 0;  // the address whose panel is being built
    ~TPollEnd() {
      // Ended half way through a unit (its port lost, say): no half-built panel stays.
      if (Building) {
        DestroyPanel(UnitPanels[Building]);
        --FoundCount;
        host.SetMainWidth(MainWidthFor(FoundCount));
      }
      if (Form.isVisible()) {
        Form.hide();
        Form.ProgressBar1->setValue(0);
      }
      LinkState.RegisterMode = false;
      LinkState.Scanning = false;
    }
  } end{form};

  form.StaticText1->setText(QString::fromUtf8(TextPolling) + QString::fromLocal8Bit(host.PortName().c_str()));
  form.FitText();
  form.show();
  host.SetMainWidth(MainWidthFor(0));
  LinkState.Scanning = true;
  LinkState.ReplyTimedOut = false;
  FoundCount = 0;
  for (int a = 1; a <= PolledAddressCount; ++a) {
    // A reply still on its way (a unit slower than the pacing wait) must not pass for this address's.
    WaitForQuietLine();
    ProbeDevice(uint8_t(a));
    form.ProgressBar1->setValue(a);
    if (LinkState.ReplyTimedOut) continue;
    end.Building = a;
    const TBuildResult built = BuildUnit(a, problems);
    end.Building = 0;
    if (built == brUnread) unreadUnits.push_back(a);
    if (built == brSilent) silentUnits.push_back(a);
  }
  form.hide();
  form.ProgressBar1->setValue(0);
  // The line's work is done before the operator is told anything: no request waits for a box to close.
  bool addressless = false;
  if (FoundCount == 0) {
    ProbeDevice(0);
    addressless = !LinkState.ReplyTimedOut;
  }
  problems.Report();
  if (!unreadUnits.empty())
    Toolkit().MessageBox(UnitsReport(TextUnitNotReadOne, TextUnitsNotReadMany, unreadUnits, TextUnreadIndicators),
                         CaptionInformation, TMessageKind::mkInformation);
  if (!silentUnits.empty())
    Toolkit().MessageBox(UnitsReport(TextUnitSilentOne, TextUnitsSilentMany, silentUnits, TextSilentUnits),
                         CaptionInformation, TMessageKind::mkInformation);
  if (FoundCount == 0) {
    if (addressless) {
      Toolkit().MessageBox(TextAddressNotSet, CaptionInformation, TMessageKind::mkInformation);
      if (host.ShowAddressDialog) host.ShowAddressDialog();
    } else {
      Toolkit().MessageBox(TextNoUnitAnswers, CaptionInformation, TMessageKind::mkInformation);
    }
  } else {
    if (host.SavePortName) host.SavePortName();
    if (host.ClosePortDialog) host.ClosePortDialog();
  }
}
}  // namespace
