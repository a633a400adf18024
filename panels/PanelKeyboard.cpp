#include "panels/PanelKeyboard.h"

#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <typeinfo>

namespace {

bool Across(int key) { return key == Qt::Key_Left || key == Qt::Key_Right; }
bool Forward(int key) { return key == Qt::Key_Right || key == Qt::Key_Down; }

// Of `parent`'s children that are of `kind` and take the focus now, the nearest to `here` in the key's
// direction on its row or column.
QWidget* Nearest(const QWidget* parent, const QWidget* kind, QPoint here, int key) {
  QWidget* best = nullptr;
  int bestDistance = 0;
  for (QObject* child : parent->children()) {
    auto* other = qobject_cast<QWidget*>(child);
    if (!other || other == kind || typeid(*other) != typeid(*kind)) continue;
    if (!other->isEnabled() || !other->isVisibleTo(parent)) continue;
    const QPoint there = other->pos();
    if (Across(key) ? there.y() != here.y() : there.x() != here.x()) continue;
    const int distance = Across(key) ? there.x() - here.x() : there.y() - here.y();
    if (Forward(key) ? distance <= 0 : distance >= 0) continue;
    if (!best || std::abs(distance) < bestDistance) {
      best = other;
      bestDistance = std::abs(distance);
    }
  }
  return best;
}

}  // namespace

QWidget* ArrowKeyTarget(const QWidget* from, int key) {
  const QWidget* panel = from->parentWidget();
  if (!panel) return nullptr;
  if (QWidget* next = Nearest(panel, from, from->pos(), key)) return next;
  const QWidget* main = panel->parentWidget();
  if (!Across(key) || !main) return nullptr;
  // The panels stand side by side: the next one in the key's direction, entered from its near edge.
  QWidget* side = Nearest(main, panel, panel->pos(), key);
  if (!side) return nullptr;
  return Nearest(side, from, QPoint(Forward(key) ? -1 : side->width(), from->y()), key);
}

void DrawFocusRing(QPainter& painter, const QRectF& outline, qreal radius, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(colour, 2));
  painter.drawRoundedRect(outline.adjusted(2, 2, -2, -2), radius - 2, radius - 2);
  painter.setPen(QPen(Qt::black, 1));
  painter.drawRoundedRect(outline.adjusted(3.5, 3.5, -3.5, -3.5), radius - 3, radius - 3);
  painter.restore();
}
