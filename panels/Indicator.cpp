/*
 * Draws and drives one lamp of the switch matrix, whose brush colour is its state. ShowState or
 * ShowUnknown set the colour, and each change rewrites the tooltip and accessible name through
 * Describe before repainting. Mouse presses and releases go to the bound handlers through the
 * error guard, as do Space or Enter, sent as a press and then a release. Arrow keys move the focus
 * to the lamp ArrowKeyTarget picks.
 */
#include "panels/Indicator.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "link/RegisterMap.h"
#include "panels/KeepFocus.h"
#include "panels/PanelKeyboard.h"
#include "toolkit/Toolkit.h"

// Red is in the low byte, so clYellow 0x00FFFF becomes QColor(255, 255, 0).
QColor ToQColor(TColor color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

const char* const TextStateUnknown = "Состояние не прочитано: устройство не ответило на запрос";
const char* const TextStateLost =
    "Связь с портом потеряна: состояние неизвестно, пока устройства не будут опрошены снова";
const char* const TextStateOn = "вкл";
const char* const TextStateOff = "выкл";
const char* const TextStateNotRead = "неизвестно";

const char* const IndicatorRowCaptions[6] = {"", "ГЦП", "Лого1", "Лого2", "Титры", "Доп.вход"};

TIndicator::TIndicator(QWidget* parent) : QWidget(parent) {
  // Tab reaches it; a click does not take the focus from where the keyboard left it.
  setFocusPolicy(Qt::TabFocus);
  KeepFocusThroughBusy(this);
}

QString TIndicator::Identity() const {
  // Tag 65 gives address 3 and indicator 2; a remainder of 0 or one past IndicatorCount names
  // nothing, and the identity is empty.
  const int address = Tag / 21, n = Tag % 21;
  if (n < 1 || n > IndicatorCount) return QString();
  return QString::fromUtf8("№ %1, K%2, %3")
      .arg(address)
      .arg(IndicatorChannel(n))
      .arg(QString::fromUtf8(IndicatorRowCaptions[IndicatorRow(n)]));
}

void TIndicator::Describe() {
  const char* state = brush_ == clLime ? TextStateOn : brush_ == clRed ? TextStateOff : TextStateNotRead;
  const QString name = Identity() + ": " + QString::fromUtf8(state);
  // A reason is given only while the lamp is grey; on or off, the tooltip is the name alone.
  const QString reason = brush_ == clGray ? QString::fromUtf8(unknownReason_) : QString();
  setAccessibleName(name);
  setAccessibleDescription(reason);
  setToolTip(reason.isEmpty() ? name : name + "\n" + reason);
}

void TIndicator::ShowState(bool on) { SetBrushColor(on ? clLime : clRed); }

void TIndicator::ShowUnknown(const char* reason) {
  // When the lamp is already grey, SetBrushColor would return early and leave the old reason
  // shown, so Describe is called directly.
  unknownReason_ = reason;
  if (brush_ == clGray)
    Describe();
  else
    SetBrushColor(clGray);
}

void TIndicator::SetBrushColor(TColor color) {
  if (color == brush_) return;
  brush_ = color;
  Describe();
  update();
}

void TIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = ToQColor(brush_);
  if (!isEnabled()) fill = fill.darker(140);  // busy while its exchange runs
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(fill);
  // A half-pixel inset keeps the 1-pixel pen inside the widget, and the corner radius is a quarter
  // of the width.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = r.width() / 4;
  painter.drawRoundedRect(r, radius, radius);
  if (hasFocus()) DrawFocusRing(painter, r, radius);
}

void TIndicator::mousePressEvent(QMouseEvent* event) {
  if (OnMouseDown) Guarded([&] { OnMouseDown(this, event->button()); });
}

void TIndicator::mouseReleaseEvent(QMouseEvent* event) {
  if (OnMouseUp) Guarded([&] { OnMouseUp(this, event->button()); });
}

void TIndicator::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A held key repeats; one press is one switch.
      if (!event->isAutoRepeat()) {
        // As a click: the press, then the release that acts.
        QPointer<TIndicator> self(this);
        if (OnMouseDown) Guarded([&] { OnMouseDown(this, Qt::NoButton); });
        if (self && OnMouseUp) Guarded([&] { OnMouseUp(this, Qt::NoButton); });
      }
      event->accept();
      return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (QWidget* next = ArrowKeyTarget(this, event->key())) next->setFocus(Qt::TabFocusReason);
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void TIndicator::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // A repaint draws or removes the focus ring.
  update();
}

void TIndicator::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}
