#pragma once
// What the panels' switches offer the keyboard: where the arrow keys take the focus, and the ring that
// shows which switch has it.
//
// The focus moves to the nearest switch of the same kind in the key's direction: along its row for Left
// and Right, along its column for Up and Down. At a panel's left or right edge it goes on into the
// neighbouring unit's panel, to the same row's switch nearest that edge.
#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

// Where the arrow `key` (Qt::Key_Left, _Right, _Up or _Down) takes the focus from `from`; null where it
// stays: at the top and bottom rows, and at the first and last panels' outer edges.
QWidget* ArrowKeyTarget(const QWidget* from, int key);

// A ring of `colour` with a black one inside it, just within `outline`. White reads on the lamps' lime, red
// and grey alike; on a picture button, whose own edge is light, the ring is yellow, the panels' captions'
// colour.
void DrawFocusRing(QPainter& painter, const QRectF& outline, qreal radius, const QColor& colour = Qt::white);
