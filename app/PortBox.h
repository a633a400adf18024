#pragma once
// The port box of "Выбор Com-порта". Its drop-down shows beside each name what the device is (maker,
// product, serial number) in a quieter colour; the edit text, which goes into "COM.ini", is only ever the
// name. The box keeps its design width while its text fits and grows, with its dialog, when a long name
// (a /dev/serial/by-id/... path) would not.
#include <QString>

#include "app/PortList.h"

class QComboBox;
class QWidget;

void AddPortsToList(QComboBox& box, const TPortListing& ports);
// The port in use, first in the drop-down when the list found at start does not hold it (a device path,
// a network name, a port numbered beyond the probed ones), so it can be chosen again from there.
void ListPortInUse(QComboBox& box, const QString& name, const QString& description);
void KeepPortTextWhole(QWidget& dialog, QComboBox& box);

// What the drop-down shows beside a name.
QString PortItemDescription(const QComboBox& box, int index);
