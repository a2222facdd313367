// KMRSerialPortList: COM names with their devices and the serial devices present.
#include "KMRSerialPortList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace
{
// The kernel creates ttyS0..ttyS31 whether or not a UART is there; "type" is 0 for the
// empty ones.
bool _HasUart(const QString& sysRoot_i, const QString& name_i)
{
    QFile type(QDir(sysRoot_i).filePath(name_i + QStringLiteral("/type")));
    // A missing or unreadable type file counts as no UART.
    if (!type.open(QIODevice::ReadOnly))
        return false;
    bool number = false;
    // Text that is not a whole number leaves number false, so the port is treated as empty, just
    // like a type of 0.
    const int value = type.readAll().trimmed().toInt(&number);
    return number && value != 0;
}
} // namespace

// A non-empty KMR_COMn environment variable wins, and an empty one falls back. Otherwise COM
// numbers start at 1 and ttyS at 0, so COM1 gives /dev/ttyS0 and COM12 gives /dev/ttyS11.
QString KMRSerialPortList::DeviceOfComPort(int number_i)
{
    const QByteArray variable = QStringLiteral("KMR_COM%1").arg(number_i).toLatin1();
    const char* mapped = std::getenv(variable.constData());
    if (mapped != nullptr && *mapped != '\0')
        return QString::fromLocal8Bit(mapped);
    return QStringLiteral("/dev/ttyS%1").arg(number_i - 1);
}

QVector<KMRSerialPortList::Entry> KMRSerialPortList::Entries(const QString& devRoot_i, const QString& sysRoot_i)
{
    QVector<Entry> entries;
    QSet<QString> named;
    // All twelve COM entries are listed whether or not their device exists.
    for (int number = 1; number <= 12; ++number)
    {
        const QString name = QStringLiteral("COM%1").arg(number);
        const QString device = DeviceOfComPort(number);
        // Only the file name is kept, and it is checked only against the ttyS* scan. If KMR_COM3
        // is /dev/ttyUSB0, "ttyUSB0" is recorded but the USB pass below still lists it.
        named.insert(QFileInfo(device).fileName());
        // Text is e.g. "COM1 (/dev/ttyS0)" while the name handed on is just "COM1".
        entries.push_back({QStringLiteral("%1 (%2)").arg(name, device), name});
    }
    const QDir dev(devRoot_i);
    // QDir::System is needed because device nodes are not regular files and QDir::Files alone
    // would not list them.
    const auto filters = QDir::System | QDir::Files;
    // The list is not sorted here; the sort below compares the numbers after the four letters
    // "ttyS", so ttyS2 comes before ttyS10.
    QStringList onBoard = dev.entryList({QStringLiteral("ttyS*")}, filters);
    // ttyS2 before ttyS10.
    std::sort(onBoard.begin(), onBoard.end(),
              [](const QString& a_i, const QString& b_i) { return a_i.mid(4).toInt() < b_i.mid(4).toInt(); });
    for (const QString& file : onBoard)
    {
        // An on-board port is skipped when a COM entry already names it or when the kernel reports
        // no UART behind it.
        if (!named.contains(file) && _HasUart(sysRoot_i, file))
            entries.push_back({dev.filePath(file), dev.filePath(file)});
    }
    for (const QString& file :
         dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")}, filters, QDir::Name))
    {
        const QString path = dev.filePath(file);
        entries.push_back({path, path});
    }
    const QDir byId(dev.filePath(QStringLiteral("serial/by-id")));
    // The by-id entries keep the path of the link itself, not the device it points to; a missing
    // serial/by-id folder simply adds nothing.
    for (const QFileInfo& info : byId.entryInfoList(filters | QDir::NoDotAndDotDot, QDir::Name))
        entries.push_back({info.filePath(), info.filePath()});
    return entries;
}
