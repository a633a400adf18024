// The program's windows as they stand before the first showing: which exist, in which order, and how the
// main window, its menu, its row captions, its port and its timers are set up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <algorithm>
#include <vector>

#include "link/Link.h"
#include "panels/Form3.h"
#include "panels/Poll.h"
#include "serial/ComError.h"
#include "tests/panels/PanelRig.h"
#include "tests/support/ProgramRig.h"
#include "tests/support/TestApplication.h"
#include "tests/support/UnitLineSettings.h"
#include "toolkit/Convert.h"
#include "toolkit/Exceptions.h"

namespace {

// Records the top-level windows in the order they come into being: a widget receives its Create event
// from inside its own constructor.
class TWindowCreationOrder : public QObject {
 public:
  // Every parentless widget in creation order: the six program windows and any other top-level
  // widget built meanwhile.
  std::vector<QWidget*> Windows;

 protected:
  // Looks only at Create events of widgets without a parent. It returns false, so every event
  // still reaches its target unchanged.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Create && object->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(object);
      if (!widget->parentWidget()) Windows.push_back(widget);
    }
    return false;
  }
};

// Equal minimum and maximum sizes mean the frame cannot resize the window.
bool FixedSize(const QWidget& w) { return w.minimumSize() == w.maximumSize(); }

TEST(ProgramWindows, AllSixAreCreatedHiddenInTheirFixedOrderWithTheirFrames) {
  TVirtualRig rig;
  EnsureApplication();
  TScratchDirectory scratch;
  TWindowCreationOrder order;
  // The filter is installed only around the construction, so only widgets made while
  // TApplicationWindows is built are recorded.
  qApp->installEventFilter(&order);
  TApplicationWindows windows(&rig.Platform);
  qApp->removeEventFilter(&order);

  std::vector<QWidget*> created;
  const std::vector<QWidget*> six{windows.Form1.get(), windows.Form3.get(), windows.Form2.get(),
                                  windows.Form7.get(), windows.Form8.get(), windows.Form9.get()};
  // Other parentless widgets may appear in the record. Only the six are kept, in the order they
  // were seen, so the comparison checks creation order alone.
  for (QWidget* w : order.Windows)
    if (std::find(six.begin(), six.end(), w) != six.end()) created.push_back(w);
  EXPECT_EQ(created, six) << "main window, poll window, settings, set-address, port dialog, confirmation";
  // Constructing the windows shows none of them.
  for (QWidget* w : six) EXPECT_FALSE(w->isVisible()) << w->windowTitle().toStdString();

  // Main window: fixed border, system menu and minimize but no maximize, at its design place and size.
  TForm1& f1 = *windows.Form1;
  EXPECT_TRUE(FixedSize(f1));
  EXPECT_TRUE(f1.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(f1.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(f1.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(f1.pos(), QPoint(242, 99));
  EXPECT_EQ(f1.Width(), TForm1::DesignWidth);
  // DesignWidth is 809 pixels; the start-up tests compare against the constant.
  EXPECT_EQ(f1.Width(), 809);
  // The design height is the client area's, under the menu.
  EXPECT_EQ(f1.height() - f1.menuBar()->sizeHint().height(), 294);
  EXPECT_EQ(f1.font().family().toStdString(), "MS Sans Serif");
  EXPECT_EQ(f1.font().pixelSize(), 11);

  TForm3& f3 = *windows.Form3;
  // The poll window has no title-bar buttons at all, so it offers no way to close or minimize it
  // during a poll.
  EXPECT_FALSE(f3.windowFlags() & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(FixedSize(f3));
  // A fixed place and size: at 328,287, 446 by 113 pixels.
  EXPECT_EQ(f3.geometry(), QRect(328, 287, 446, 113));

  TForm2& f2 = *windows.Form2;
  EXPECT_TRUE(f2.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(f2.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(f2.windowFlags() & Qt::WindowMaximizeButtonHint);

  // The set-address dialog is the one sizable window.
  TForm7& f7 = *windows.Form7;
  EXPECT_FALSE(FixedSize(f7));
  EXPECT_EQ(f7.pos(), QPoint(371, 247));
  // Its label reads whole, with the same margin on the right as on the left.
  EXPECT_GE(f7.Label1->width(), f7.Label1->fontMetrics().horizontalAdvance(f7.Label1->text()));
  // The label's right edge plus its left offset must fit. With x = 10 and right = 320, the window
  // needs at least 330 pixels, a 10-pixel margin on each side.
  EXPECT_LE(f7.Label1->geometry().right() + f7.Label1->x(), f7.width());
  EXPECT_GE(f7.width(), 333);
  EXPECT_EQ(f7.height(), 115);

  TForm8& f8 = *windows.Form8;
  EXPECT_TRUE(f8.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(f8.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(FixedSize(f8));
  EXPECT_EQ(f8.geometry(), QRect(537, 308, 191, 95));
  EXPECT_EQ(f8.ComboBox1->count(), 0) << "the port list is filled at the first showing";

  // The confirmation cannot be closed from its title bar.
  TForm9& f9 = *windows.Form9;
  EXPECT_FALSE(f9.windowFlags() & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(FixedSize(f9));
  EXPECT_EQ(f9.pos(), QPoint(441, 294));
}

TEST(MainWindow, MenuHoldsItsEntriesInOrderAndTheRowCaptionsStandAtTheirPlaces) {
  TProgramRig rig;
  TForm1& f1 = rig.Form1();

  const auto top = f1.menuBar()->actions();
  // One top-level menu, N1, holds every entry.
  ASSERT_EQ(top.size(), 1);
  EXPECT_EQ(top[0]->menu(), f1.N1);
  const auto entries = f1.N1->actions();
  // The settings files' two entries come after the three of old, which keep their places; the fast bus
  // mode's entry is the last.
  ASSERT_EQ(entries.size(), 6);
  EXPECT_EQ(entries[0], f1.Com1);
  EXPECT_EQ(entries[1], f1.N2);
  EXPECT_EQ(entries[2], f1.N3);
  EXPECT_EQ(entries[3], f1.N4);
  EXPECT_EQ(entries[4], f1.N5);
  // The fast bus mode is a checkable entry and starts unchecked.
  EXPECT_EQ(entries[5], rig.Windows->FastBus->Action());
  EXPECT_TRUE(entries[5]->isCheckable());
  EXPECT_FALSE(entries[5]->isChecked());
  // Every entry is enabled before any port is opened.
  for (QAction* entry : entries) EXPECT_TRUE(entry->isEnabled());

  struct TRow {
    QLabel* Label;
    const char* Caption;
    int Left, Top;
  };
  // Label numbers do not follow row order: Label5 stands above Label1, and Label6 is the last row.
  // So each row is listed with its label, its caption and its place in client-area pixels.
  const TRow rows[] = {
      {f1.Label2, "Настройки", 0, 16}, {f1.Label3, "прибора", 11, 32}, {f1.Label4, "ГЦП", 19, 76},
      {f1.Label5, "Лого1", 16, 109},   {f1.Label1, "Лого2", 16, 139},  {f1.Label7, "Титры", 13, 168},
      {f1.Label6, "Доп.вход", 7, 200},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Caption);
    // Placed in the client area, so the positions are measured under the menu.
    EXPECT_EQ(row.Label->parentWidget(), f1.ClientArea);
    EXPECT_EQ(row.Label->pos(), QPoint(row.Left, row.Top));
    EXPECT_EQ(row.Label->font().family().toStdString(), "Times New Roman");
    EXPECT_EQ(row.Label->font().pixelSize(), 15);
    EXPECT_TRUE(row.Label->font().bold());
    // Every caption fits in the 80 pixels the window keeps when no unit answers (in the design font or
    // its metric twin Liberation Serif, which the set-up installs).
    EXPECT_LE(row.Label->x() + row.Label->sizeHint().width(), 80);
  }
}

TEST(MainWindow, PortAndTimersStartAsStoredAndReachTheDeviceSoWhenOpened) {
  TProgramRig rig;
  TForm1& f1 = rig.Form1();
  TComPort& port = f1.ComPort1;

  // The port starts closed, named COM1, at 38400 baud, eight data bits, no parity, one stop bit
  // and no flow control of any kind.
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(port.Port(), "COM1");
  EXPECT_EQ(port.BaudRate(), br38400);
  EXPECT_EQ(port.DataBits(), dbEight);
  EXPECT_EQ(port.Parity().Bits(), prNone);
  EXPECT_FALSE(port.Parity().Check());
  EXPECT_EQ(port.StopBits(), sbOneStopBit);
  EXPECT_EQ(port.FlowControl().ControlDTR(), dtrDisable);
  EXPECT_EQ(port.FlowControl().ControlRTS(), rtsDisable);
  EXPECT_FALSE(port.FlowControl().OutCTSFlow());
  EXPECT_FALSE(port.FlowControl().OutDSRFlow());
  EXPECT_FALSE(port.FlowControl().XonXoffOut());
  EXPECT_FALSE(port.FlowControl().XonXoffIn());
  EXPECT_EQ(port.FlowControl().FlowControl(), fcNone);
  // The three events the port waits for; the mask the device receives after opening must match
  // them.
  EXPECT_EQ(port.Events(), MakeEvents({evRxChar, evTxEmpty, evRxFlag}));
  EXPECT_EQ(port.Timeouts().ReadInterval(), 1);
  EXPECT_EQ(port.Timeouts().ReadTotalMultiplier(), 0);
  EXPECT_EQ(port.Timeouts().ReadTotalConstant(), 0);
  EXPECT_EQ(port.Timeouts().WriteTotalMultiplier(), 0);
  EXPECT_EQ(port.Timeouts().WriteTotalConstant(), 0);
  EXPECT_EQ(port.Buffer().InputSize(), 1024);
  EXPECT_EQ(port.Buffer().OutputSize(), 1024);
  // Port events are delivered by thread synchronisation.
  EXPECT_EQ(port.SyncMethod(), smThreadSync);
  EXPECT_FALSE(port.DiscardNull());
  EXPECT_EQ(port.EventChar(), 0);

  using TRxHandler = void (*)(TCustomComPort*, int32_t);
  ASSERT_TRUE(port.OnRxChar);
  ASSERT_NE(port.OnRxChar.target<TRxHandler>(), nullptr);
  EXPECT_EQ(*port.OnRxChar.target<TRxHandler>(), &ComPort1RxChar);
  // Receiving characters is the only event with a handler.
  EXPECT_FALSE(port.OnRxBuf || port.OnTxEmpty || port.OnRxFlag || port.OnError || port.OnAfterOpen);

  const TTimer* timers[] = {f1.Timer1.get(), f1.Timer2.get(), f1.Timer4.get()};
  // Intervals 250, 250 and 60, paired with Timer1, Timer2 and Timer4 by position.
  const int intervals[] = {250, 250, 60};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(timers[i]->Enabled()) << i;
    EXPECT_EQ(timers[i]->Interval(), intervals[i]) << i;
  }

  // What the device itself was given when the start-up opened the port.
  WriteFileBytes("COM.ini", "COM1\r\n");
  rig.Start();
  ASSERT_TRUE(port.Connected());
  TSimComDevice* device = rig.Platform.Device("COM1");
  ASSERT_NE(device, nullptr);
  // The line block and timeouts the device received are compared with the support helpers that
  // describe the unit's line, not with the property values read above.
  EXPECT_EQ(device->CommState(), UnitLineBlock());
  EXPECT_EQ(device->CommTimeouts(), UnitLineTimeouts());
  // The device's mask is built from the platform's EV_ bits for the same three events.
  EXPECT_EQ(device->CommMask(), ComApi::EV_RXCHAR | ComApi::EV_TXEMPTY | ComApi::EV_RXFLAG);
  // Each of the three timers is off again once the start-up's poll has ended.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(timers[i]->Enabled()) << "after the poll, timer " << i;
}

}  // namespace

// Every label and button text of every window reads whole with the fonts this system has: inside its
// control, and the control inside its window.
TEST(ProgramWindows, EveryTextReadsWholeWithTheFontsAtHand) {
  // Built fresh, without a start-up, so the windows stand exactly as constructed.
  TVirtualRig rig;
  EnsureApplication();
  TScratchDirectory scratch;
  TApplicationWindows windows(&rig.Platform);
  const std::vector<QWidget*> six{windows.Form1.get(), windows.Form3.get(), windows.Form2.get(),
                                  windows.Form7.get(), windows.Form8.get(), windows.Form9.get()};
  int checked = 0;
  for (QWidget* window : six) {
    for (QWidget* control : window->findChildren<QWidget*>()) {
      QString text;
      int room = 0;
      if (auto* label = qobject_cast<QLabel*>(control)) {
        // Wrapping labels and picture labels are skipped, since a single-line width says nothing
        // about them.
        if (label->wordWrap() || !label->pixmap().isNull()) continue;
        text = label->text();
        room = label->contentsRect().width();
      } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        // The '&' mnemonic marks are not drawn, so they are removed before measuring.
        text = button->text().remove('&');
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        // Room is the style's content rectangle minus, when the button has an icon, the icon's
        // width and a 4-pixel gap. For example, a 75-pixel content area with a 16-pixel icon
        // leaves 55.
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width() -
               (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
      }
      // Other widget types leave text empty and are skipped here, as are controls hidden within
      // their window.
      if (text.isEmpty() || !control->isVisibleTo(window)) continue;
      SCOPED_TRACE(window->windowTitle().toStdString() + " / " + text.toStdString());
      ++checked;
      int widest = 0;
      // A multi-line text needs room only for its widest line.
      for (const QString& line : text.split('\n'))
        widest = std::max(widest, control->fontMetrics().horizontalAdvance(line));
      EXPECT_GE(room, widest);
      // The control's rectangle in window coordinates must lie wholly inside the window.
      const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
      EXPECT_TRUE(window->rect().contains(inWindow))
          << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x" << inWindow.height()
          << " in " << window->width() << "x" << window->height();
    }
  }
  // Prints how many texts this run measured with this system's fonts.
  std::printf("%d texts checked\n", checked);
  EXPECT_GE(checked, 7 + 3 + 2 + 2);  // the row captions, three dialogs' labels and buttons at least
}

// Every text of every window and every message, as the operator reads it, against the text it must be
// letter for letter. A menu entry's mnemonic mark is not part of what is read.
TEST(ProgramWindows, EveryCaptionAndMessageReadsAsWritten) {
  TPanelRig rig;
  rig.AddUnit(3);
  rig.StartOnCom1();  // the poll has captioned its window and built a panel
  TApplicationWindows& w = *rig.Windows;
  // Catches the EConvertError that StrToInt raises for "%s" and returns its message. If nothing is
  // thrown, the empty result fails the comparison.
  auto conversionError = [] {
    try {
      StrToInt("%s");
    } catch (const EConvertError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  struct TText {
    std::string Shown;
    std::string Written;
  };
  // Each pair holds the shown text and the text it must be. Menu entries have their '&' removed;
  // labels, titles and message constants are taken as they are.
  std::vector<TText> texts{
      {w.Form1->windowTitle().toStdString(), "ORVEL Control"},
      {w.Form1->N1->title().remove('&').toStdString(), "Общие настройки"},
      {w.Form1->Com1->text().remove('&').toStdString(), "Выбор Com-порта"},
      {w.Form1->N2->text().remove('&').toStdString(), "Задать адрес устройства"},
      {w.Form1->N3->text().remove('&').toStdString(), "Добавить устройство в систему"},
      {w.Form1->N4->text().remove('&').toStdString(), "Сохранить настройки устройства…"},
      {w.Form1->N5->text().remove('&').toStdString(), "Загрузить настройки устройства…"},
      {w.FastBus->Action()->text().remove('&').toStdString(), "Быстрый обмен с устройствами"},
      {w.Form1->Label2->text().toStdString(), "Настройки"},
      {w.Form1->Label3->text().toStdString(), "прибора"},
      {w.Form1->Label4->text().toStdString(), "ГЦП"},
      {w.Form1->Label5->text().toStdString(), "Лого1"},
      {w.Form1->Label1->text().toStdString(), "Лого2"},
      {w.Form1->Label7->text().toStdString(), "Титры"},
      {w.Form1->Label6->text().toStdString(), "Доп.вход"},
      {w.Form3->windowTitle().toStdString(), ""},
      {w.Form3->StaticText1->text().toStdString(), "Подождите, идет опрос устройств, подключенных к COM1"},
      {w.Form2->windowTitle().toStdString(), "Settings"},
      {w.Form2->GroupBox1->title().toStdString(), "Настройки"},
      {w.Form2->BitBtn3->text().toStdString(), "-"},
      {w.Form2->BitBtn2->text().toStdString(), "+"},
      {w.Form2->Label2->text().toStdString(), "Включение режима автоматического замещения отсутствующего"},
      {w.Form2->Label3->text().toStdString(), "входного сигнала сигналом встроенного генератора цветных полос "},
      {w.Form2->Button2->text().toStdString(), "Значение по умолчанию"},
      {w.Form7->windowTitle().toStdString(), ""},
      {w.Form7->Label1->text().toStdString(), "Задайте адрес устройства, незадействованный в системе"},
      {w.Form7->BitBtn1->text().toStdString(), "Записать"},
      {w.Form8->windowTitle().toStdString(), "Выбор Com-порта"},
      {w.Form8->Label1->text().toStdString(), "Порт"},
      {w.Form8->BitBtn1->text().toStdString(), "Выбрать"},
      {w.Form9->windowTitle().toStdString(), ""},
      {w.Form9->Label1->text().toStdString(), "Новый адрес записан"},
      {w.Form9->BitBtn1->text().toStdString(), "OK"},
      {TextAddressNotSet, "Адрес устройства не задан.\r\nЗадайте адрес устройства от 1 до 16."},
      {TextNoUnitAnswers,
       "Ни одно устройство не отвечает, проверьте соединительные\r\nкабеля и наличие питания.\r\n"
       "Если устройство подключено, то для продолжения\r\nработы выберите нужный COM-порт."},
      {TextNotConnected, "Устройство не подключено"},
      {TextDeviceFault, "Устройство неисправно"},
      {TextNotSupported, "Команда не поддерживается"},
      {CaptionInformation, "Information"},
      {CaptionError, "Error"},
      {conversionError(), "'%s' is not a valid integer value"},
      {EComPort(1, 2).what(), "Unable to open com port (win error code: 2)"},
  };
  // Unit 3's panel has four channel labels, read from index 1, captioned K1 to K4.
  for (int k = 1; k <= 4; ++k)
    texts.push_back({rig.Unit(3).ChannelLabels[k]->text().toStdString(), "K" + std::to_string(k)});
  const char* const tree[] = {"Логотип1", "Положение по горизонтали", "Положение по вертикали", "Выбор логотипа",
                              "Логотип2", "Положение по горизонтали", "Положение по вертикали", "Выбор логотипа",
                              "Задержка по строке"};
  // The first nine nodes of the settings tree, compared in order against the list above.
  for (int i = 0; i < 9; ++i) texts.push_back({w.Form2->NodeAt(i)->text(0).toStdString(), tree[i]});
  const char* const channel[] = {"Задержка яркость/цветность", "Яркость", "Контрастность", "Цветовая насыщенность",
                                 "АРУ", "VTR", "Замещение"};
  for (int n = 1; n <= 4; ++n) {
    // After the first nine nodes, each channel takes eight nodes: a heading and its seven
    // settings. Channel 1's heading is node 9, channel 2's is node 17 and channel 4's is node 33,
    // whose last setting is node 40.
    const int heading = 9 + 8 * (n - 1);
    texts.push_back({w.Form2->NodeAt(heading)->text(0).toStdString(), "Настройки канала " + std::to_string(n)});
    for (int k = 1; k <= 7; ++k)
      texts.push_back({w.Form2->NodeAt(heading + k)->text(0).toStdString(), channel[k - 1]});
  }
  const char* const portErrors[] = {"Unable to open com port",
                                    "WriteFile function failed",
                                    "ReadFile function failed",
                                    "Invalid Async parameter",
                                    "PurgeComm function failed",
                                    "Unable to get async status",
                                    "SetCommState function failed",
                                    "SetCommTimeouts failed",
                                    "SetupComm function failed",
                                    "ClearCommError function failed",
                                    "GetCommModemStatus function failed",
                                    "EscapeCommFunction function failed",
                                    "TransmitCommChar function failed",
                                    "Cannot set property while connected",
                                    "EnumPorts function failed",
                                    "Failed to store settings",
                                    "Failed to load settings",
                                    "Link (un)registration failed",
                                    "Cannot change led state if ComPort is selected",
                                    "Cannot wait for event if event thread is created",
                                    "WaitForEvent method failed",
                                    "A component is linked to OnRxBuf event",
                                    "Registry error"};
  // Error codes start at 1, so code k is paired with portErrors[k - 1], and code 23 ends the list.
  for (int code = 1; code <= 23; ++code) texts.push_back({EComPort::CodeText(code), portErrors[code - 1]});
  // 42 fixed pairs, 4 channel labels, 41 tree nodes (9 + 4 × 8) and 23 port errors, 110 in all. A
  // dropped or extra entry fails here, before the comparisons.
  EXPECT_EQ(texts.size(), 42u + 4 + 41 + 23);
  for (const TText& t : texts) EXPECT_EQ(t.Shown, t.Written);
}
