/*
 * Geometry from design values, fonts by pixel height, bringing a window forward, and a single
 * reused non-blocking notice box.
 */
#include "widgets/Widgets.h"

#include <QWidget>

#include "toolkit/Toolkit.h"

void Place(QWidget* widget, int left, int top, int width, int height) {
  // A negative size takes the widget's size after adjustSize; for example, Place(label, 8, 8)
  // keeps the label's own width and height.
  if (width < 0 || height < 0) {
    widget->adjustSize();
    if (width < 0) width = widget->width();
    if (height < 0) height = widget->height();
  }
  widget->setGeometry(left, top, width, height);
}

QFont DesignFont(const QString& family, int pixelHeight, bool bold, bool italic) {
  QFont font(family);
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

QFont DefaultDesignFont() { return DesignFont("MS Sans Serif", 11); }

void ShowInFront(QWidget* window) {
  const bool open = window->isVisible();
  if (window->isMinimized())
    window->showNormal();
  else
    window->show();
  if (open) window->raise();  // one shown just now stands in front already
  window->activateWindow();
}

void FixClientSize(QWidget* window, int width, int height) { window->setFixedSize(width, height); }

void ShowNotice(QPointer<QMessageBox>& box, QWidget* parent, const QString& text) {
  // The QPointer becomes null once the box is deleted, so the box is made again; otherwise the
  // same box just gets new text.
  if (!box) {
    box = new QMessageBox(QMessageBox::Information, ApplicationTitle, QString(), QMessageBox::Ok, parent);
    box->setWindowModality(Qt::NonModal);
  }
  box->setText(text);
  box->show();
}
