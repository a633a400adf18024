/*
 * Puts the fast-bus choice into the menu as a checkable entry, starting from the saved choice. An
 * operator toggle applies the mode and writes it to the file. ChooseForThisRun and Dropped change
 * only what the entry shows, through Show, whose signal blocker keeps the action quiet.
 */
#include "app/FastBusMenu.h"


#include "link/BusTiming.h"
#include "link/BusTimingFile.h"
#include "toolkit/Toolkit.h"
#include "widgets/Widgets.h"

const char* const TextFastBusMenu = "Быстрый обмен с устройствами";

TFastBusMenu::TFastBusMenu(QMenu* menu, QWidget* noticeParent) : noticeParent_(noticeParent) {
  action_ = menu->addAction("&" + QString::fromUtf8(TextFastBusMenu));  // Alt+О, then Б
  action_->setCheckable(true);
  const TBusTimingFile file = ReadBusTimingFile();
  SetFastBus(file.FastBus);
  Show(file.FastBus);
  if (!file.Problem.empty()) {
    const QString text = QString::fromUtf8(BusTimingFileProblemText(file.Problem).c_str());
    // The notice is shown from the message loop, and only if the action still exists by then.
    QPointer<QAction> alive(action_);
    Toolkit().Post([this, alive, text] {
      if (alive) ShowNotice(notice_, noticeParent_, text);
    });
  }
  QObject::connect(action_, &QAction::triggered, action_, [this](bool on) { Guarded([this, on] { Triggered(on); }); });
}

void TFastBusMenu::ChooseForThisRun() {
  SetFastBus(true);
  Show(true);
}

void TFastBusMenu::Dropped(const std::string& text) {
  // Only the check mark and a notice change; the settings file is not touched.
  Show(false);
  ShowNotice(notice_, noticeParent_, QString::fromUtf8(text.c_str()));
}

void TFastBusMenu::Triggered(bool on) {
  // The choice holds for this run even when it cannot be kept; the error says why it was not.
  SetFastBus(on);
  SaveFastBusChoice(on);
}

void TFastBusMenu::Show(bool on) {
  const QSignalBlocker quiet(action_);
  action_->setChecked(on);
}
