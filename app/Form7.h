#pragma once
// The set-address dialog: the operator types the bus address a new unit is to take, and "Записать" sends
// it to the unit that answers at 0.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <string>

#include "toolkit/Toolkit.h"

class TForm7 : public QWidget {
 public:
  TForm7();
  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* BitBtn1;

  // The address the request carries: the number in Edit1 as it stood when "Записать" was pressed.
  int NewAddress = 0;

  // The client area's design width: the outer 341 less the frame.
  static constexpr int ClientWidth = 333;

  void FormActivate();
  void BitBtn1Click();

 protected:
  bool event(QEvent* event) override;

 private:
  // A message about the typed number; afterwards the field has the focus and its text selected, so the
  // correction is typed over it.
  void Refuse(const std::string& text, const char* caption, TMessageKind kind);
  // The dialog comes back from its own message box: that activation is no new showing and keeps the field.
  bool messageOpen_ = false;
  bool keepField_ = false;
};

// The addresses a unit may be given: those the poll looks at.
constexpr int LowestUnitAddress = 1;
constexpr int HighestUnitAddress = 16;
extern const char* const TextAddressOutOfRange;
// Below the conversion error's own text, for text that is no number.
extern const char* const TextAddressNotANumber;
