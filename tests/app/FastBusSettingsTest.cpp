// "Быстрый обмен с устройствами": the choice kept in orvel-control.ini, a file that cannot be read, and the
// entry following the link when it falls back.
#include <gtest/gtest.h>

#include <QMessageBox>

#include "link/BusTiming.h"
#include "link/BusTimingFile.h"
#include "tests/support/ProgramRig.h"

namespace {

// The windows made again, so that they read the settings file as the program does at its start.
void Restart(TProgramRig& rig) {
  rig.Windows.reset();
  rig.Windows = std::make_unique<TApplicationWindows>(&rig.Platform);
  rig.Tk.RunUntilIdle();
}

TEST(FastBusChoice, IsKeptInTheProgramsOwnFileWithItsOtherLinesAndRestoredAtTheNextStart) {
  TProgramRig rig;
  QAction* entry = rig.Windows->FastBus->Action();
  EXPECT_FALSE(FastBusActive());
  EXPECT_FALSE(FileExists(BusTimingFileName));
  entry->trigger();
  EXPECT_TRUE(FastBusActive());
  EXPECT_EQ(ReadFileBytes(BusTimingFileName), "FastBus=1\r\n");

  WriteFileBytes(BusTimingFileName, "Later=abc\r\nFastBus=1\n");
  SetFastBus(false);
  Restart(rig);
  entry = rig.Windows->FastBus->Action();
  EXPECT_TRUE(entry->isChecked());
  EXPECT_TRUE(FastBusActive());
  entry->trigger();
  EXPECT_FALSE(FastBusActive());
  EXPECT_EQ(ReadFileBytes(BusTimingFileName), "Later=abc\r\nFastBus=0\r\n");
  EXPECT_FALSE(FileExists(std::string(BusTimingFileName) + ".bad"));
  EXPECT_TRUE(rig.MessageTexts().empty());
}

TEST(FastBusChoice, AGarbledFileIsToldOfLeavesTheUnitsOwnTimingAndIsKeptAsItWasWhenTheChoiceChanges) {
  TProgramRig rig;
  for (const std::string garbled : {"FastBus=yes\r\n", "FastBus=1\r\nFastBus=1\r\n", "\x01\x02 binary"}) {
    WriteFileBytes(BusTimingFileName, garbled);
    Restart(rig);
    EXPECT_FALSE(FastBusActive()) << garbled;
    EXPECT_FALSE(rig.Windows->FastBus->Action()->isChecked());
    QMessageBox* notice = rig.Windows->FastBus->Notice();
    ASSERT_TRUE(notice && notice->isVisible()) << garbled;
    EXPECT_EQ(notice->text().toStdString().rfind("Файл настроек программы «orvel-control.ini» не прочитан: ", 0), 0u)
        << notice->text().toStdString();
    EXPECT_EQ(ReadFileBytes(BusTimingFileName), garbled);
  }
  rig.Windows->FastBus->Action()->trigger();
  EXPECT_TRUE(FastBusActive());
  EXPECT_EQ(ReadFileBytes(BusTimingFileName), "FastBus=1\r\n");
  EXPECT_EQ(ReadFileBytes(std::string(BusTimingFileName) + ".bad"), "\x01\x02 binary");
}

}  // namespace
