#pragma once
// The main menu's "Сохранить настройки устройства…" and "Загрузить настройки устройства…": the unit (asked
// for when several answered the poll) and the file, then orvel-ctl's backup or restore as a link
// operation, and its report in a box.
class QWidget;
class TControlHost;

void SaveUnitSettingsFromMenu(QWidget* parent, TControlHost& host);
void LoadUnitSettingsFromMenu(QWidget* parent, TControlHost& host);

extern const char* const TextSaveSettingsEntry;
extern const char* const TextLoadSettingsEntry;
extern const char* const TextNoUnitForSettings;
extern const char* const TextChooseUnit;
extern const char* const TextSettingsFiles;
