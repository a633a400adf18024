/*
 * Makes a push button that shows a bitmap glyph, or a caption shrunk to fit when the bitmap cannot
 * be loaded, and fills a panel's titles, auxiliary-input and settings buttons with their pictures,
 * tooltips and accessible names. ShowGlyph tries LoadGlyph and falls back to FitCaption, which
 * resizeEvent repeats whenever the face changes size. Left and Right move the focus through
 * ArrowKeyTarget, and a focused button gets a yellow ring over its normal look.
 */
#include "panels/PanelButton.h"

#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionButton>

#include "panels/Indicator.h"
#include "panels/KeepFocus.h"
#include "panels/PanelKeyboard.h"
#include "toolkit/DataFiles.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Toolkit.h"

std::string CannotOpenFileText(const std::string& fileName) {
  return "Cannot open file \"" + fileName + "\". No such file or directory";
}

TPanelButton::TPanelButton(QWidget* parent) : QPushButton(parent) {
  setFocusPolicy(Qt::TabFocus);
  KeepFocusThroughBusy(this);
  connect(this, &QPushButton::clicked, this, [this] {
    // A click with no OnClick set does nothing.
    if (OnClick) Guarded([this] { OnClick(this); });
  });
}

void TPanelButton::LoadGlyph(const std::string& fileName) {
  const QString path = QString::fromStdString(ResolveDataFile(fileName));
  if (!QFile::exists(path)) throw EInOutError(CannotOpenFileText(fileName), 2);
  QImage image;
  // The format is forced to BMP, whatever the file's extension.
  if (!image.load(path, "BMP")) throw EInOutError("\"" + fileName + "\": bitmap image is not valid");
  setIcon(QPixmap::fromImage(image));
  // The icon is drawn at the bitmap's own size, not scaled.
  setIconSize(image.size());
  glyphFile_ = fileName;
  // Undoes any shrinking FitCaption left from an earlier caption.
  setFont(QFont());
}

std::string TPanelButton::ShowGlyph(const std::string& fileName, const char* caption) {
  try {
    LoadGlyph(fileName);
    setText(QString());
    return {};
  } catch (const std::exception& e) {
    setIcon(QIcon());
    glyphFile_.clear();
    setText(QString::fromUtf8(caption));
    FitCaption();
    return e.what();
  }
}

void TPanelButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  // Glyph-only buttons have no text; a caption is refitted because the room it has changed.
  if (!text().isEmpty()) FitCaption();
}

void TPanelButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  // Inset by half a pixel so the ring's pens fall on pixel centres.
  DrawFocusRing(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, ToQColor(clYellow));
}

void TPanelButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right) return QPushButton::keyPressEvent(event);
  if (QWidget* next = ArrowKeyTarget(this, event->key())) next->setFocus(Qt::TabFocusReason);
  // Accepted even without a target, so the arrow stops at the outer panels' edges.
  event->accept();
}

void TPanelButton::FitCaption() {
  setFont(QFont());  // the inherited font, in case a narrower caption was shown before
  QStyleOptionButton option;
  initStyleOption(&option);
  const int room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
  QFont caption = font();
  // Down to a size still legible; a caption that needs less would be unreadable anyway.
  constexpr int SmallestPixels = 7;
  int pixels = QFontInfo(caption).pixelSize();
  // Shrinks one pixel at a time: a 13-pixel font too wide down to 10 pixels but fitting at 9 stops
  // at 9, and one that never fits stops at 7.
  while (pixels > SmallestPixels && QFontMetrics(caption).horizontalAdvance(text()) > room) {
    caption.setPixelSize(--pixels);
  }
  if (caption != font()) setFont(caption);
}

namespace {
struct TSwitchButtonLook {
  const char* OnFile;
  const char* OffFile;
  const char* OnCaption;
  const char* OffCaption;
};
const TSwitchButtonLook SwitchButtonLooks[] = {
    {"Bmp\\TitOn.bmp", "Bmp\\TitOff.bmp", "Титры: вкл", "Титры: выкл"},
    {"Bmp\\AuxOn.bmp", "Bmp\\AuxOff.bmp", "Доп.вход: вкл", "Доп.вход: выкл"},
};

// What the button is for the keyboard and the screen reader: "№ 3, Титры: вкл".
void Describe(TPanelButton& button, int address, const char* what, const char* state) {
  QString text = QString::fromUtf8("№ %1, %2").arg(address).arg(QString::fromUtf8(what));
  if (state) text += ": " + QString::fromUtf8(state);
  button.setToolTip(text);
  button.setAccessibleName(text);
}
}  // namespace

const char* const TextSettingsButton = "Настройки прибора";

std::string ShowSwitchButton(TPanelButton& button, int number, bool on) {
  // Number 1 takes the titles look; any other number takes the auxiliary-input look.
  const TSwitchButtonLook& look = SwitchButtonLooks[number == 1 ? 0 : 1];
  // Tag / 10 is the unit's address, so Tag 32 reads as № 3.
  Describe(button, button.Tag / 10, IndicatorRowCaptions[number == 1 ? 4 : 5], on ? TextStateOn : TextStateOff);
  return on ? button.ShowGlyph(look.OnFile, look.OnCaption) : button.ShowGlyph(look.OffFile, look.OffCaption);
}

std::string ShowSettingsButton(TPanelButton& button, int address) {
  Describe(button, address, TextSettingsButton, nullptr);
  return button.ShowGlyph("BMP\\Button" + std::to_string(address) + ".bmp", "Настройки");
}
