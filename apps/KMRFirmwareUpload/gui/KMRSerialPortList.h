// KMRSerialPortList: the entries of the main dialog's serial port list.
#pragma once

#include <QString>
#include <QVector>

// COM1..COM12, each shown with the device it maps to (KMR_COMn, else /dev/ttyS(n-1)), then
// the serial devices found on this machine: on-board ports (ttyS*) with a UART behind them
// that no COM entry names already, USB and ACM adapters, and their stable by-id names.
class KMRSerialPortList
{
public:
    struct Entry
    {
        QString m_strText; // shown in the list
        QString m_strName; // handed to the serial factory
    };

    // devRoot_i and sysRoot_i replace /dev and /sys/class/tty (for tests).
    static QVector<Entry> Entries(const QString& devRoot_i = QStringLiteral("/dev"),
                                  const QString& sysRoot_i = QStringLiteral("/sys/class/tty"));
    static QString DeviceOfComPort(int number_i);
};
