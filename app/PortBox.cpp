/*
 * Fills and draws the port box of the port dialog. AddPortsToList and ListPortInUse store each
 * name's description under DescriptionRole and widen the drop-down to its widest item.
 * TPortItemDelegate, installed by KeepPortTextWhole, paints each description after its name and
 * counts it in the item's width. KeepPortTextWhole also records the box's and the dialog's sizes
 * at the moment it is called as their design sizes, and refits both on every change of the edit
 * text, so it belongs after the dialog has been laid out.
 */
#include "app/PortBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>

namespace {

// Item-data roles of this file; InUseRole lets the next ListPortInUse find and remove the entry it
// inserted.
constexpr int DescriptionRole = Qt::UserRole + 1;
constexpr int InUseRole = Qt::UserRole + 2;  // listed as the port in use, not found at start
constexpr int DescriptionGap = 16;

// Paints the name as any item, then the description after it, dimmed.
class TPortItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const QString description = index.data(DescriptionRole).toString();
    if (description.isEmpty()) return;
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    // The description starts a fixed gap after the name's painted width: for a name 30 pixels
    // wide, a margin of 3 and a left edge at 0, it starts at 3 + 30 + 16 = 49.
    const int left = item.rect.left() + NameWidth(item) + DescriptionGap;
    QRect area(left, item.rect.top(), item.rect.right() - left, item.rect.height());
    painter->save();
    QColor colour = item.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                              : QPalette::Text);
    // The pen follows the selected or the plain text colour, so the dimmed text reads on both.
    colour.setAlphaF(0.65f);
    painter->setPen(colour);
    painter->setFont(item.font);
    painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, description);
    painter->restore();
  }

  // Counts the gap and the description, so WidenDropDown sizes the list for name and description
  // together.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString description = index.data(DescriptionRole).toString();
    if (!description.isEmpty())
      size.rwidth() += DescriptionGap + option.fontMetrics.horizontalAdvance(description);
    return size;
  }

 private:
  static int NameWidth(const QStyleOptionViewItem& item) {
    // The text starts after the item's own margin, which the style puts on either side of it.
    const QStyle* style = item.widget ? item.widget->style() : nullptr;
    const int margin = style ? style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, item.widget) + 1 : 3;
    return margin + item.fontMetrics.horizontalAdvance(item.text);
  }
};

// The box's width for its text: the text itself plus the frame, the arrow and the edit's own margins.
int WidthForText(const QComboBox& box, const QString& text) {
  QStyleOptionComboBox option;
  option.initFrom(&box);
  option.editable = true;
  const QSize contents(box.fontMetrics().horizontalAdvance(text) + 6, box.fontMetrics().height());
  return box.style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, &box).width();
}

// Grows the box to its edit text, never below the design width and at most to 40 pixels short of
// the screen's edge: with a design width of 81 at x 64, a text needing 200 on a 1920-wide screen
// gives 200, and the dialog becomes max(191, 64 + 200 + 16) = 280 wide.
void Fit(QWidget& dialog, QComboBox& box, int designBoxWidth, int designDialogWidth) {
  int width = std::max(designBoxWidth, WidthForText(box, box.currentText()));
  if (const QScreen* screen = dialog.screen())
    width = std::min(width, screen->availableGeometry().width() - box.x() - 40);
  // The screen clamp may fall below the design width; the design width wins.
  width = std::max(width, designBoxWidth);
  if (width != box.width()) box.resize(width, box.height());
  const int dialogWidth = std::max(designDialogWidth, box.x() + width + 16);
  if (dialogWidth != dialog.width()) dialog.setFixedSize(dialogWidth, dialog.height());
  // The tooltip shows a description only while the text matches an item exactly; a typed name that
  // matches none gets an empty tooltip.
  const int index = box.findText(box.currentText());
  box.setToolTip(index >= 0 ? PortItemDescription(box, index) : QString());
}

// The same text goes to the delegate, to accessibility and to the item's tooltip.
void SetDescription(QComboBox& box, int index, const QString& description) {
  box.setItemData(index, description, DescriptionRole);
  box.setItemData(index, description, Qt::AccessibleDescriptionRole);
  box.setItemData(index, description, Qt::ToolTipRole);
}

// The drop-down may be wider than the box, so every name and description reads whole.
void WidenDropDown(QComboBox& box) {
  int widest = 0;
  for (int i = 0; i < box.count(); ++i) {
    QStyleOptionViewItem option;
    option.initFrom(box.view());
    option.font = box.view()->font();
    option.fontMetrics = QFontMetrics(option.font);
    widest = std::max(widest, box.itemDelegate()->sizeHint(option, box.model()->index(i, 0)).width());
  }
  // Room for a vertical scroll bar is added, so an empty box still gets that room.
  box.view()->setMinimumWidth(widest + box.view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8);
}

}  // namespace

void AddPortsToList(QComboBox& box, const TPortListing& ports) {
  for (size_t i = 0; i < ports.Names.size(); ++i) {
    box.addItem(QString::fromLocal8Bit(ports.Names[i].c_str()));
    // A port with no description at its index gets an empty one, which the delegate draws as the
    // name alone.
    SetDescription(box, box.count() - 1,
                   QString::fromUtf8(i < ports.Descriptions.size() ? ports.Descriptions[i].c_str() : ""));
  }
  WidenDropDown(box);
}

void ListPortInUse(QComboBox& box, const QString& name, const QString& description) {
  // Only the port in use now stands there: one used before and left again goes.
  for (int i = box.count() - 1; i >= 0; --i)
    if (box.itemData(i, InUseRole).toBool()) box.removeItem(i);
  // COM3 in the list stands for com3 too.
  if (name.isEmpty() || box.findText(name, Qt::MatchFixedString) >= 0) return;
  // Inserted first and marked, so that the next call clears it again.
  box.insertItem(0, name);
  SetDescription(box, 0, description);
  box.setItemData(0, true, InUseRole);
  WidenDropDown(box);
}

void KeepPortTextWhole(QWidget& dialog, QComboBox& box) {
  box.setItemDelegate(new TPortItemDelegate(&box));
  const int designBoxWidth = box.width();
  const int designDialogWidth = dialog.width();
  QObject::connect(&box, &QComboBox::editTextChanged, &box,
                   [&dialog, &box, designBoxWidth, designDialogWidth] {
                     Fit(dialog, box, designBoxWidth, designDialogWidth);
                   });
}

// Empty for an item that was given no description.
QString PortItemDescription(const QComboBox& box, int index) {
  return box.itemData(index, DescriptionRole).toString();
}
