/*
 * Runs unit settings backup and restore from the main menu. Each entry picks a unit with
 * ChooseUnit, asks for a file, and hands a backup or restore command to RunControlCommand. The
 * callback writes the file where there is one and passes the answer to ShowReport, which posts a
 * message box. Cancelling the choice of unit or of file sends nothing.
 */
#include "app/SettingsFileMenu.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "control/ControlRun.h"
#include "link/Link.h"
#include "panels/UnitPanels.h"
#include "toolkit/Toolkit.h"

const char* const TextSaveSettingsEntry = "Сохранить настройки устройства…";
const char* const TextLoadSettingsEntry = "Загрузить настройки устройства…";
const char* const TextNoUnitForSettings =
    "Нет ни одного устройства.\r\nСначала выполните «Добавить устройство в систему».";
const char* const TextChooseUnit = "Устройство:";
const char* const TextSettingsFiles = "Настройки устройства (*.json);;Все файлы (*)";

namespace {

// The unit the operator chooses among those the last poll found; 0 when there is none or the choice was
// cancelled.
int ChooseUnit(QWidget* parent, const char* title) {
  if (FoundCount == 0) {
    Toolkit().MessageBox(TextNoUnitForSettings, CaptionInformation, TMessageKind::mkInformation);
    return 0;
  }
  // FoundUnits is read from index 1; a single unit is taken without asking.
  if (FoundCount == 1) return FoundUnits[1];
  QStringList units;
  for (int i = 1; i <= FoundCount; ++i) units << QString::fromUtf8("№ %1").arg(FoundUnits[i]);
  bool ok = false;
  const QString chosen = QInputDialog::getItem(parent, QString::fromUtf8(title), QString::fromUtf8(TextChooseUnit),
                                               units, 0, false, &ok);
  if (!ok) return 0;
  // The list is not editable, so the chosen text is one of the entries, and its position plus one
  // maps back into FoundUnits.
  return FoundUnits[units.indexOf(chosen) + 1];
}

// The report of a command in a box: its text, then its errors. The box comes up once the operation is
// over, so the link is free while it stands.
void ShowReport(const TControlAnswer& answer, const std::string& also = "") {
  std::string text = answer.Text + also;
  // Each error ends in a newline; trailing newlines are then trimmed, so the box has no empty last
  // line.
  for (const std::string& e : answer.Errors) text += e + "\n";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Any exit other than ExitDone is shown as an error.
  const bool done = answer.Exit == ExitDone;
  Toolkit().Post([text, done] {
    Toolkit().MessageBox(text, done ? CaptionInformation : CaptionError,
                         done ? TMessageKind::mkInformation : TMessageKind::mkError);
  });
}

TControlCommand CommandFor(TCommandKind kind, int unit) {
  TControlCommand c;
  c.Kind = kind;
  c.Unit = unit;
  return c;
}

}  // namespace

void SaveUnitSettingsFromMenu(QWidget* parent, TControlHost& host) {
  const int unit = ChooseUnit(parent, TextSaveSettingsEntry);
  if (!unit) return;
  const QString file = QFileDialog::getSaveFileName(parent, QString::fromUtf8(TextSaveSettingsEntry),
                                                    QString("unit%1.json").arg(unit), QString::fromUtf8(TextSettingsFiles));
  if (file.isEmpty()) return;
  const std::string path = file.toLocal8Bit().toStdString();
  RunControlCommand(CommandFor(TCommandKind::ckBackup, unit), host, nullptr, [path](TControlAnswer answer) {
    std::string written;
    // Only an answer that carries settings writes the file; a failed write turns the answer into a
    // failure with ExitUnit and the exception's text, and the path is added to the report only
    // when the write succeeded.
    if (answer.Settings) {
      try {
        WriteSettingsFile(path, *answer.Settings);
        written = path + "\n";
      } catch (const std::exception& e) {
        answer.Fail(ExitUnit, e.what());
      }
    }
    ShowReport(answer, written);
  });
}

void LoadUnitSettingsFromMenu(QWidget* parent, TControlHost& host) {
  const int unit = ChooseUnit(parent, TextLoadSettingsEntry);
  if (!unit) return;
  const QString file = QFileDialog::getOpenFileName(parent, QString::fromUtf8(TextLoadSettingsEntry), QString(),
                                                    QString::fromUtf8(TextSettingsFiles));
  if (file.isEmpty()) return;
  // A file that does not read is refused before anything is sent.
  const TUnitSettings settings = ReadSettingsFile(file.toLocal8Bit().toStdString());
  // The restore command carries the settings read here; its answer goes straight to the report.
  RunControlCommand(CommandFor(TCommandKind::ckRestore, unit), host, &settings,
                    [](TControlAnswer answer) { ShowReport(answer); });
}
