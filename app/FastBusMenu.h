#pragma once
// "Быстрый обмен с устройствами", the last entry of "Общие настройки": the operator's choice of the fast
// bus mode (link/BusTiming.h), kept in the program's settings file. The entry shows whether the mode is
// in force, so it clears itself when the link falls back to the units' own timing.
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <string>

class TFastBusMenu {
 public:
  // Appends the entry and takes the choice from the settings file in the working directory; a file that
  // cannot be read leaves the mode off and the operator is told why, once the message loop runs.
  TFastBusMenu(QMenu* menu, QWidget* noticeParent);

  // --fast-bus: on for this run; the settings file stays as it is.
  void ChooseForThisRun();
  // For TLinkHooks::FastBusDropped.
  void Dropped(const std::string& text);

  QAction* Action() const { return action_; }
  QMessageBox* Notice() const { return notice_; }

 private:
  void Triggered(bool on);
  void Show(bool on);

  QAction* action_;
  QWidget* noticeParent_;
  QPointer<QMessageBox> notice_;
};

extern const char* const TextFastBusMenu;
