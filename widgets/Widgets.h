#pragma once
// Small helpers to lay windows out by their design values: positions and sizes in pixels from the
// client area's top-left corner, fonts by pixel height. Every window of the program uses them.
#include <QFont>
#include <QMessageBox>
#include <QPointer>
#include <QString>

class QWidget;

// Places a widget at its design position; a size of -1 keeps the widget's own (labels size to their text).
void Place(QWidget* widget, int left, int top, int width = -1, int height = -1);

QFont DesignFont(const QString& family, int pixelHeight, bool bold = false, bool italic = false);

// The windows' default font.
QFont DefaultDesignFont();

// Shows a window; one already open comes to the front and becomes the active window (a minimized one
// comes back), so choosing it again never seems to do nothing while it stands behind another.
void ShowInFront(QWidget* window);

// Shows `text` in an information box that does not block: the program goes on working while it is open.
// The box is made in `box` on first use and reused after, so one matter never stacks boxes.
void ShowNotice(QPointer<QMessageBox>& box, QWidget* parent, const QString& text);

// Fixes a top-level window's client area to a size, as a window with a single, fixed border.
void FixClientSize(QWidget* window, int width, int height);
