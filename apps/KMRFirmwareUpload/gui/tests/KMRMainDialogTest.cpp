// KMRMainDialogTest: the main window against a simulated controller: connection, version, update, errors.
#include "KMRMainDialog.h"
#include "KMRGuiTestSupport.h"
#include "KMRPause.h"
#include "KMRSerialPortList.h"
#include "KMRServiceCommands.h"
#include "KMRUpdateProcedure.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QTest>

#include <cstdlib>
#include <memory>

// Qt Test case that drives KMRMainDialog with real clicks against KMRSimServer over UDP, pseudo
// terminals and a simulated PROFIBUS terminal. No box ever appears: the hook in m_Messages records
// and answers each one. Each click waits for the dialog's worker, so the assertions see the
// finished operation.
class KMRMainDialogTest : public QObject
{
    Q_OBJECT

private:
    // Installed again in init before each test, so every test starts with no recorded box and with
    // the answer Yes.
    KMRRecordedMessages m_Messages;
    // Holds the firmware images and the small /dev and /sys trees. It lives as long as the test
    // object, so files written by one test remain until the run ends.
    QTemporaryDir m_Dir;

    // A dialog whose start-up tick (initialisation file) is over, so clicks reach the controls.
    // The tick is called here; the timer's own later tick then finds nothing to do.
    std::unique_ptr<KMRMainDialog> _Dialog()
    {
        auto dialog = std::make_unique<KMRMainDialog>();
        dialog->OnTimer();
        // Without this wait the first click could reach the dialog while the tick's work is still
        // running on the worker.
        dialog->Worker().Wait();
        return dialog;
    }

    // Finds the button by object name, so any QAbstractButton works, radio buttons such as "udp"
    // or "profibus" included. A failing QVERIFY here returns only from this helper; the calling
    // test carries on and is still recorded as failed.
    void _Click(KMRMainDialog& dialog_i, const char* name_i)
    {
        auto* button = dialog_i.findChild<QAbstractButton*>(QString::fromLatin1(name_i));
        QVERIFY(button != nullptr);
        button->click();
        // The click may hand its operation to the worker thread. Waiting here makes sure every box
        // of that operation is recorded before the next line checks it.
        dialog_i.Worker().Wait();
    }

    // Only sets the text; the value takes effect when a button such as "connect" is clicked next.
    void _Set(KMRMainDialog& dialog_i, const char* name_i, const QString& text_i)
    {
        dialog_i.findChild<QLineEdit*>(QString::fromLatin1(name_i))->setText(text_i);
    }

    // Chooses the UDP type with both ends on the loopback address. The remote port is the
    // simulator's, the local port is 0, and kc2Address is the controller address the connection
    // uses.
    void _ChooseUdp(KMRMainDialog& dialog_i, uint16_t port_i, uint8_t address_i)
    {
        _Click(dialog_i, "udp");
        _Set(dialog_i, "remoteIP", QStringLiteral("127.0.0.1"));
        _Set(dialog_i, "remotePort", QString::number(port_i));
        _Set(dialog_i, "localIP", QStringLiteral("127.0.0.1"));
        _Set(dialog_i, "localPort", QStringLiteral("0"));
        _Set(dialog_i, "kc2Address", QString::number(address_i));
    }

    // Every call writes the same file name in m_Dir, so a later image replaces an earlier one. The
    // returned path is what SetImagePath receives.
    QString _Image(const std::vector<uint8_t>& bytes_i)
    {
        const QString path = m_Dir.filePath(QStringLiteral("firmware.img"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(bytes_i.data()), static_cast<qint64>(bytes_i.size()));
        return path;
    }

private slots:
    void init()
    {
        // Set before every test; the reset and reconnection pauses of KMRUpdateProcedure all go
        // through KMRPause.
        KMRPause::SetScale(0);
        m_Messages.Clear();
        // closingDuringAnOperationAsksFirst changes the answer. Resetting it here keeps a later
        // question, such as the one about an unknown temperature, from being answered No.
        m_Messages.m_eAnswer = EKMRAnswer::Yes;
        m_Messages.Install();
    }

    // Removes the hook after the last test, so no callback keeps pointing at this object's
    // m_Messages.
    void cleanupTestCase() { KMRQtUserInterface::SetMessageHook({}); }

    void defaultsOfTheMainWindow()
    {
        auto dialog = _Dialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("KMRFirmwareUpload"));
        QCOMPARE(dialog->findChild<QLineEdit*>("kc2Address")->text(), QStringLiteral("254"));
        QCOMPARE(dialog->findChild<QLineEdit*>("profibusAddress")->text(), QStringLiteral("1"));
        QCOMPARE(dialog->findChild<QComboBox*>("baudrate")->currentText(), QStringLiteral("115200"));
        QCOMPARE(dialog->findChild<QComboBox*>("baudrate")->count(), 10);
        QCOMPARE(dialog->findChild<QLabel*>("version")->text(), QStringLiteral("Version: 3.4.2"));
        QCOMPARE(dialog->findChild<QPushButton*>("performTest")->text(), QStringLiteral("Start Test"));
        // Both buttons stay disabled while nothing is connected.
        QVERIFY(!dialog->findChild<QPushButton*>("uploadCid")->isEnabled());
        QVERIFY(!dialog->findChild<QPushButton*>("setKC2Address")->isEnabled());
        const auto* ports = dialog->findChild<QComboBox*>("comPort");
        // At least the twelve fixed entries COM1..COM12 are listed; entries for serial devices
        // found on this machine may follow.
        QVERIFY(ports->count() >= 12);
        QCOMPARE(ports->currentIndex(), 0);
        // The item data holds the bare name and the text adds the device in parentheses, which is
        // why only the start of item 11 is compared.
        QCOMPARE(ports->itemData(0).toString(), QStringLiteral("COM1"));
        QVERIFY(ports->itemText(11).startsWith(QStringLiteral("COM12 (")));
    }

    void comPortsShowTheirDevices()
    {
        ::setenv("KMR_COM3", "/dev/pts/77", 1);
        // KMR_COM3 points COM3 at another device. The list is filled when the dialog is built, so
        // the variable is removed right after, and the texts read below still show it.
        auto dialog = _Dialog();
        ::unsetenv("KMR_COM3");
        const auto* ports = dialog->findChild<QComboBox*>("comPort");
        QCOMPARE(ports->itemText(2), QStringLiteral("COM3 (/dev/pts/77)"));
        // Without a variable, COM4 shows /dev/ttyS3, the device numbered one below the port.
        QCOMPARE(ports->itemText(3), QStringLiteral("COM4 (/dev/ttyS3)"));
    }

    // "Set Profibus Address" needs no open connection (it opens its own over PROFIBUS DP), so
    // it is offered only for that type; its checks come before anything is opened.
    void setProfibusAddressWithoutAConnection()
    {
        auto dialog = _Dialog();
        auto* button = dialog->findChild<QPushButton*>("setProfibusAddress");
        // The button is disabled while no type is chosen and for UDP; only the PROFIBUS DP radio
        // button enables it.
        QVERIFY(!button->isEnabled());
        _Click(*dialog, "udp");
        QVERIFY(!button->isEnabled());
        _Click(*dialog, "profibus");
        QVERIFY(button->isEnabled());
        // Counts the boxes recorded so far, to prove below that each of the two clicks shows
        // exactly one box.
        const auto before = m_Messages.m_Titles.size();
        _Set(*dialog, "newProfibusAddress", QStringLiteral("127"));
        _Click(*dialog, "setProfibusAddress");
        // 127 lies just above the accepted range 1..126.
        QCOMPARE(m_Messages.Last(), QStringLiteral("Please enter a valid Profibus slave address.\n(1 - 126)"));
        _Set(*dialog, "newProfibusAddress", QStringLiteral("1"));
        // 1 equals the PROFIBUS address the dialog starts with, so the box only informs the user.
        _Click(*dialog, "setProfibusAddress");
        QCOMPARE(m_Messages.Last(),
                 QStringLiteral("The new address is the sames as the old one!\n\nNothing will be done."));
        QCOMPARE(m_Messages.m_Titles.last(), QStringLiteral("Information"));
        QCOMPARE(m_Messages.m_Titles.size(), before + 2);
        QVERIFY(button->isEnabled());
        // The button still reads "Connect", so neither click left a connection open.
        QCOMPARE(dialog->findChild<QPushButton*>("connect")->text(), QStringLiteral("Connect"));
    }

    void serialDevicesPresentAreOffered()
    {
        // A small /dev and /sys/class/tty: ttyS0 is COM1 already, ttyS12 has a UART, ttyS13 none.
        const QDir root(m_Dir.path());
        root.mkpath(QStringLiteral("dev/serial/by-id"));
        // Empty files are enough for the list. console is created but must not appear in it.
        for (const char* file : {"ttyS0", "ttyS12", "ttyS13", "ttyUSB0", "ttyACM1", "console"})
        {
            QFile device(root.filePath(QStringLiteral("dev/") + QString::fromLatin1(file)));
            QVERIFY(device.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(QStringLiteral("../../ttyUSB0"),
                            root.filePath(QStringLiteral("dev/serial/by-id/usb-FTDI-if00"))));
        // The type files decide about ttyS ports: ttyS12 with type 4 is offered and ttyS13 with
        // type 0 is not. ttyS0 has a UART but is already COM1.
        for (const auto& [name, type] : {std::pair{"ttyS0", "4"}, {"ttyS12", "4"}, {"ttyS13", "0"}})
        {
            root.mkpath(QStringLiteral("sys/") + QString::fromLatin1(name));
            QFile uart(root.filePath(QStringLiteral("sys/%1/type").arg(QString::fromLatin1(name))));
            QVERIFY(uart.open(QIODevice::WriteOnly));
            uart.write(type);
        }
        const QString dev = root.filePath(QStringLiteral("dev"));
        QStringList names;
        for (const KMRSerialPortList::Entry& entry :
             KMRSerialPortList::Entries(dev, root.filePath(QStringLiteral("sys"))))
            names << entry.m_strName;
        // The twelve fixed COM names come first, whatever the directories hold.
        QCOMPARE(names.mid(0, 12).join(','),
                 QStringLiteral("COM1,COM2,COM3,COM4,COM5,COM6,COM7,COM8,COM9,COM10,COM11,COM12"));
        // Then the found devices follow by full path in this order: ttyS12, ttyACM1, ttyUSB0 and
        // the by-id link, which is listed next to the device it points to.
        QCOMPARE(names.mid(12),
                 QStringList({dev + QStringLiteral("/ttyS12"), dev + QStringLiteral("/ttyACM1"),
                              dev + QStringLiteral("/ttyUSB0"), dev + QStringLiteral("/serial/by-id/usb-FTDI-if00")}));
    }

    void connectionErrors()
    {
        auto dialog = _Dialog();
        _Click(*dialog, "connect");
        // Connecting with no radio button chosen is refused with its own title.
        QCOMPARE(m_Messages.Last(), QStringLiteral("Please select a connection type."));
        QCOMPARE(m_Messages.m_Titles.last(), QStringLiteral("Connection Error"));

        // "Profibus DPV1": the PROFIBUS address and the COM port, not the KelmarCom2 address or the IP fields.
        _Click(*dialog, "profibus");
        QVERIFY(dialog->findChild<QLineEdit*>("profibusAddress")->isEnabled());
        QVERIFY(dialog->findChild<QComboBox*>("comPort")->isEnabled());
        QVERIFY(!dialog->findChild<QLineEdit*>("kc2Address")->isEnabled());
        QVERIFY(!dialog->findChild<QLineEdit*>("remoteIP")->isEnabled());
        // Address 0 is refused before anything is opened.
        dialog->findChild<QLineEdit*>("profibusAddress")->setText(QStringLiteral("0"));
        // Address 0 lies below the accepted range 1..126.
        _Click(*dialog, "connect");
        QCOMPARE(m_Messages.Last(), QStringLiteral("Please enter a valid Profibus slave address.\n(1 - 126)"));
        dialog->findChild<QLineEdit*>("profibusAddress")->setText(QStringLiteral("1"));
        // "Profibus via TCP/IP": the gateway's address, preset to this computer and port 4711.
        _Click(*dialog, "profibusTcp");
        QCOMPARE(dialog->findChild<QLineEdit*>("remoteIP")->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(dialog->findChild<QLineEdit*>("remotePort")->text(), QStringLiteral("4711"));
        // The gateway's port is fixed: the field shows it and cannot be edited; UDP edits it again.
        QVERIFY(dialog->findChild<QLineEdit*>("remoteIP")->isEnabled());
        QVERIFY(!dialog->findChild<QLineEdit*>("remotePort")->isEnabled());
        _Click(*dialog, "udp");
        QVERIFY(dialog->findChild<QLineEdit*>("remotePort")->isEnabled());
        _Click(*dialog, "profibusTcp");
        // The gateway type uses the KelmarCom2 address, but neither the PROFIBUS address nor a COM
        // port.
        QVERIFY(dialog->findChild<QLineEdit*>("kc2Address")->isEnabled());
        QVERIFY(!dialog->findChild<QLineEdit*>("profibusAddress")->isEnabled());
        QVERIFY(!dialog->findChild<QComboBox*>("comPort")->isEnabled());

        // A serial port that cannot be opened.
        ::setenv("KMR_COM2", m_Dir.filePath(QStringLiteral("no-such-tty")).toUtf8().constData(), 1);
        _Click(*dialog, "serial");
        // Index 1 is COM2, which KMR_COM2 points at a path that does not exist, so opening the
        // port fails.
        dialog->findChild<QComboBox*>("comPort")->setCurrentIndex(1);
        m_Messages.Clear();
        // The variable is removed only after this click, because the port name is resolved when
        // the port opens.
        _Click(*dialog, "connect");
        ::unsetenv("KMR_COM2");
        // value(0) is the first box of this attempt, or an empty string if none appeared, so the
        // check fails instead of reading past the list.
        QCOMPARE(m_Messages.m_Titles.value(0), QStringLiteral("Error"));
        QVERIFY(!dialog->Logic().IsConnected());
        QCOMPARE(dialog->findChild<QPushButton*>("connect")->text(), QStringLiteral("Connect"));
        // The failed attempt unlocks the settings again, just as a disconnect does.
        QVERIFY(dialog->findChild<QRadioButton*>("serial")->isEnabled());

        // Buttons that need a connection.
        m_Messages.Clear();
        _Click(*dialog, "getVersion");
        _Click(*dialog, "startUpdate");
        // Neither button gets past the connection check: each shows the same refusal, one box
        // each.
        QCOMPARE(m_Messages.m_Texts, QStringList({QStringLiteral("Please connect to the slave."),
                                                  QStringLiteral("Please connect to the slave.")}));
    }

    void udpConnectAndFirmwareUpdate()
    {
        KMRSimCommandLog commands;
        // The simulator's trace feeds the command log, so every request it received can be
        // counted.
        KMRSimServer sim(commands.Options());
        sim.StartUdp();
        auto dialog = _Dialog();
        // 300 bytes of a known pattern, later compared byte for byte with what the simulator
        // stored.
        const std::vector<uint8_t> image = TestBytes(300, 3);
        dialog->SetImagePath(_Image(image));
        _ChooseUdp(*dialog, sim.Port(), 1);
        _Click(*dialog, "connect");
        // Should connecting fail, the failure message lists every recorded box, joined by '|'.
        QVERIFY2(dialog->Logic().IsConnected(), qPrintable(m_Messages.m_Texts.join('|')));
        QCOMPARE(dialog->findChild<QPushButton*>("connect")->text(), QStringLiteral("Disconnect"));
        // The temperature label is filled while connecting, from the simulated controller at 23
        // °C.
        QCOMPARE(dialog->findChild<QLabel*>("temperature")->text(), QString::fromUtf8("temp. 23 \xC2\xB0"
                                                                                      "C"));
        // Connecting sends exactly one 0x0D request.
        QCOMPARE(commands.Count(0x0D), 1);
        // While connected, the type and the firmware file are locked and uploadCid becomes usable.
        QVERIFY(!dialog->findChild<QRadioButton*>("udp")->isEnabled());
        QVERIFY(!dialog->findChild<QPushButton*>("openFirmwareFile")->isEnabled());
        QVERIFY(dialog->findChild<QPushButton*>("uploadCid")->isEnabled());

        // Over UDP the version button shows nothing.
        _Click(*dialog, "getVersion");
        // ReadSoftwareVersion shows nothing over UDP, so no box is recorded at all.
        QVERIFY(m_Messages.m_Texts.isEmpty());

        // Behind the success box the bar stands at its end and no phase is left in the status line.
        QString behindBox;
        // m_AtBox runs as the success box appears. It captures the bar's value, its maximum and
        // the status text the user sees behind the box.
        m_Messages.m_AtBox = [&](const QString&)
        {
            const auto* bar = dialog->findChild<QProgressBar*>("progress");
            behindBox = QStringLiteral("%1/%2 '%3'")
                            .arg(bar->value())
                            .arg(bar->maximum())
                            .arg(dialog->findChild<QLabel*>("status")->text());
        };
        _Click(*dialog, "startUpdate");
        // Cleared because the lambda captures locals of this test, which must not be used after
        // they are gone.
        m_Messages.m_AtBox = nullptr;
        QCOMPARE(m_Messages.m_Texts, QStringList(QStringLiteral("The firmware upload was successful.")));
        QCOMPARE(behindBox, QStringLiteral("5/5 ''")); // 3 sequences of 128 bytes, range N+2
        QCOMPARE(m_Messages.m_Titles.last(), QStringLiteral("Firmware Upload"));
        const auto images = sim.FirmwareImages();
        // Exactly one image arrived, and it matches the file's content.
        QCOMPARE(images.size(), size_t(1));
        QVERIFY(images[0] == image);
        // The controller is back at its own address in user mode.
        QCOMPARE(sim.Controller().GetAddress(), uint8_t(1));
        QVERIFY(dialog->findChild<QPushButton*>("startUpdate")->isEnabled());

        // A second click on the same button disconnects.
        _Click(*dialog, "connect");
        QVERIFY(!dialog->Logic().IsConnected());
        // The temperature of the controller that was connected is not shown any more.
        QCOMPARE(dialog->findChild<QLabel*>("temperature")->text(), QString());
        // Disconnecting unlocks the settings; the baud rate belongs to serial lines only.
        for (const char* name : {"serial", "profibus", "udp", "profibusTcp", "comPort", "profibusAddress", "kc2Address",
                                 "openFirmwareFile"})
            QVERIFY2(dialog->findChild<QWidget*>(QString::fromLatin1(name))->isEnabled(), name);
        // The baud rate stays disabled after the disconnect because UDP remains the chosen type.
        QVERIFY(!dialog->findChild<QComboBox*>("baudrate")->isEnabled());
        QVERIFY(!dialog->findChild<QPushButton*>("uploadCid")->isEnabled());
    }

    // The firmware-mode reset after the upload never reaches the controller: the update
    // finds the loader still running, resets it again and ends as usual.
    void udpUpdateResetsALoaderWhoseResetWasLost()
    {
        KMRSimCommandLog commands;
        KMRSimServerOptions options = commands.Options();
        // Only the request of the first firmware-mode reset is dropped; later resets get through.
        options.faults.loseFirstFirmwareReset = EKMRSimLoss::Request;
        KMRSimServer sim(options);
        sim.StartUdp();
        auto dialog = _Dialog();
        const std::vector<uint8_t> image = TestBytes(300, 4);
        dialog->SetImagePath(_Image(image));
        _ChooseUdp(*dialog, sim.Port(), 1);
        _Click(*dialog, "connect");
        QVERIFY2(dialog->Logic().IsConnected(), qPrintable(m_Messages.m_Texts.join('|')));
        _Click(*dialog, "startUpdate");
        QCOMPARE(m_Messages.m_Texts, QStringList(QStringLiteral("The firmware upload was successful.")));
        // The loop in KMRUpdateProcedure::_Update finds the loader still running and sends its
        // reset once more. For this run the test expects 0xF5 twice and 0xF6 once.
        QCOMPARE(commands.Count(0xF5), 2);
        QCOMPARE(commands.Count(0xF6), 1);
        // The update still ends in user mode at address 1, as an update without loss does.
        QCOMPARE(sim.Controller().GetMode(), KMRSimController::EMode::User);
        QCOMPARE(sim.Controller().GetAddress(), uint8_t(1));
    }

    void serialSoftwareVersionAndAddressChange()
    {
        KMRSimServer sim;
        // The simulator listens on a pseudo terminal, and KMR_COM5 points COM5, index 4 of the
        // list, at it.
        sim.StartPty();
        ::setenv("KMR_COM5", sim.PtyPath().c_str(), 1);
        auto dialog = _Dialog();
        _Click(*dialog, "serial");
        dialog->findChild<QComboBox*>("comPort")->setCurrentIndex(4);
        _Set(*dialog, "kc2Address", QStringLiteral("1"));
        _Click(*dialog, "connect");
        // The port name is resolved when the port opens.
        ::unsetenv("KMR_COM5");
        QVERIFY2(dialog->Logic().IsConnected(), qPrintable(m_Messages.m_Texts.join('|')));

        _Click(*dialog, "getVersion");
        // The box starts with the version line and ends with the release note; what lies between
        // is not checked.
        QVERIFY2(m_Messages.Last().startsWith(QStringLiteral("Version: 1.0.1\n")), qPrintable(m_Messages.Last()));
        QVERIFY(m_Messages.Last().endsWith(QStringLiteral("(Release Version)")));

        m_Messages.Clear();
        // 1 is the address the connection already uses, so the change is refused.
        _Set(*dialog, "newKC2Address", QStringLiteral("1"));
        _Click(*dialog, "setKC2Address");
        QCOMPARE(m_Messages.Last(),
                 QStringLiteral("The new address is the sames as the old one!\n\nNothing will be done."));
        _Set(*dialog, "newKC2Address", QStringLiteral("9"));
        _Click(*dialog, "setKC2Address");
        // With 9 the controller takes the new address, and the kc2Address edit follows it.
        QCOMPARE(m_Messages.Last(), QStringLiteral("The new slave address was set successfully."));
        QCOMPARE(sim.Controller().GetAddress(), uint8_t(9));
        QCOMPARE(dialog->findChild<QLineEdit*>("kc2Address")->text(), QStringLiteral("9"));
        _Click(*dialog, "connect");
    }

    // The temperature gate: 1..83 °C pass, the rest stops before anything is sent.
    void temperatureGate_data()
    {
        // Temperatures are given in hundredths of a degree, as the simulator takes them. Each pair
        // of rows sits on one edge of MIN_TEMPERATURE 1 and MAX_TEMPERATURE 83.
        QTest::addColumn<int>("hundredths");
        QTest::addColumn<bool>("updated");
        QTest::addColumn<QString>("message");
        QTest::newRow("84 refused") << 8400 << false << QString::fromUtf8("controller temperature invalid");
        // 8399 must pass although it lies above 83.00, so the whole degrees the gate compares drop
        // the hundredths: 83.99 counts as 83, and 99 counts as 0.
        QTest::newRow("83 accepted") << 8399 << true << QStringLiteral("The firmware upload was successful.");
        QTest::newRow("1 accepted") << 100 << true << QStringLiteral("The firmware upload was successful.");
        QTest::newRow("0 refused") << 99 << false << QString::fromUtf8("controller temperature invalid");
    }

    void temperatureGate()
    {
        QFETCH(int, hundredths);
        QFETCH(bool, updated);
        QFETCH(QString, message);
        KMRSimServerOptions options;
        options.controller.temperatureHundredths = static_cast<int16_t>(hundredths);
        KMRSimServer sim(options);
        sim.StartUdp();
        auto dialog = _Dialog();
        dialog->SetImagePath(_Image(TestBytes(200, 1)));
        _ChooseUdp(*dialog, sim.Port(), 1);
        _Click(*dialog, "connect");
        QVERIFY(dialog->Logic().IsConnected());
        _Click(*dialog, "startUpdate");
        // The refusal box has more lines after its first, so only the start is compared.
        QVERIFY2(m_Messages.Last().startsWith(message), qPrintable(m_Messages.Last()));
        // A refused update sends no image; an accepted one sends exactly one.
        QCOMPARE(sim.FirmwareImages().size(), size_t(updated ? 1 : 0));
        _Click(*dialog, "connect");
    }

    // Over PROFIBUS DP the update closes and reopens the connection after each reset: every
    // opening asks the device for its address (command 0x03), so the initial connection and
    // the two reconnections show as three such requests. The device reports 254 while its
    // loader runs; the address it had before the update is restored at the end.
    void profibusDPUpdateReconnectsAfterEachReset_data()
    {
        QTest::addColumn<bool>("resetLost");
        QTest::newRow("as designed") << false;
        // The firmware-mode reset never reaches the controller: the loader is found on the
        // fresh connection and reset again, with one more reconnection.
        QTest::newRow("first firmware-mode reset lost") << true;
    }

    void profibusDPUpdateReconnectsAfterEachReset()
    {
        QFETCH(bool, resetLost);
        KMRSimCommandLog commands;
        KMRSimServerOptions options = commands.Options();
        if (resetLost)
            options.faults.loseFirstFirmwareReset = EKMRSimLoss::Request;
        KMRSimServer sim(options);
        sim.StartProfibusPty({5, 0x1811, 48});
        ::setenv("KMR_COM6", sim.ProfibusPtyPath().c_str(), 1);
        auto dialog = _Dialog();
        const std::vector<uint8_t> image = TestBytes(300, 3);
        dialog->SetImagePath(_Image(image));
        _Click(*dialog, "profibus");
        // Index 5 is COM6, which KMR_COM6 points at the simulator's PROFIBUS terminal.
        dialog->findChild<QComboBox*>("comPort")->setCurrentIndex(5);
        _Set(*dialog, "profibusAddress", QStringLiteral("5"));
        // Address 1 is restored at the end, since Run passes m_ucKC2Address to _UpdateProfibusDP
        // before the first reset.
        _Set(*dialog, "kc2Address", QStringLiteral("1"));
        // The own master on the simulator's terminal instead of the converter's driver.
        dialog->Logic().GetSettings().m_ulConverterType = 2;
        _Click(*dialog, "connect");
        QVERIFY2(dialog->Logic().IsConnected(), qPrintable(m_Messages.m_Texts.join('|')));
        // Clearing drops the initial connection's requests. Of the three 0x03 requests only the
        // two from reconnections are counted, or three when the lost reset costs one more
        // reconnection.
        commands.Clear();

        _Click(*dialog, "startUpdate");
        ::unsetenv("KMR_COM6");
        QCOMPARE(m_Messages.Last(), QStringLiteral("The firmware upload was successful."));
        QCOMPARE(sim.FirmwareImages().size(), size_t(1));
        QCOMPARE(commands.Count(0x03), resetLost ? 3 : 2);
        // The lost reset adds one 0xF5: _UpdateProfibusDP finds the loader still running on the
        // fresh connection and resets it again.
        QCOMPARE(commands.Count(0xF5), resetLost ? 2 : 1);
        QCOMPARE(sim.Controller().GetAddress(), uint8_t(1));
        QCOMPARE(dialog->findChild<QLineEdit*>("kc2Address")->text(), QStringLiteral("1"));
        // _UpdateProfibusDP ends on the connection it opened last, so the dialog stays connected.
        QVERIFY(dialog->Logic().IsConnected());
        _Click(*dialog, "connect");
    }

    // The service buttons by connection type, on a connected controller whose chosen type
    // is switched underneath: only the type decides what the buttons do.
    void serviceButtonsByConnectionType_data()
    {
        // Each row names the connection type, the action, the start of the expected box (empty
        // means no box at all), and how often a command must reach the simulator.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("count");
        const int dp = KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP;
        const int tcp = KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP;
        const int udp = KMRFirmwareUploadDlg::CONNECTION_UDP;
        const QString notSupported = QString::fromLatin1(KMRServiceCommands::NOT_SUPPORTED);
        const QString stopped = QStringLiteral("The test was stopped successfully.");
        QTest::newRow("DP address") << dp << "address"
                                    << "Not possible to change KC2 address via profibus, will be implemented" << 0x02
                                    << 0;
        // Over the gateway the address action neither shows a box nor sends 0x02.
        QTest::newRow("gateway address") << tcp << "address" << QString() << 0x02 << 0;
        // Only the chosen type decides; the DP row's version request still reaches the simulator
        // over the UDP connection.
        QTest::newRow("DP version") << dp << "version"
                                    << "Version: 1.0.1" << 0x0B << 1;
        QTest::newRow("gateway version") << tcp << "version" << QString() << 0x0B << 0;
        QTest::newRow("UDP version") << udp << "version" << QString() << 0x0B << 0;
        // The gateway refuses both test buttons with NOT_SUPPORTED and sends nothing.
        QTest::newRow("gateway start test") << tcp << "start" << notSupported << 0xFD << 0;
        QTest::newRow("gateway stop test") << tcp << "stop" << notSupported << 0x12 << 0;
        // Stopping succeeds over DP and UDP; the counts 2 and 3 of 0x12 are what each path sends.
        QTest::newRow("DP stop test") << dp << "stop" << stopped << 0x12 << 2;
        QTest::newRow("UDP stop test") << udp << "stop" << stopped << 0x12 << 3;
    }

    void serviceButtonsByConnectionType()
    {
        QFETCH(int, type);
        QFETCH(QString, action);
        QFETCH(QString, message);
        QFETCH(int, command);
        QFETCH(int, count);
        KMRSimCommandLog commands;
        KMRSimServer sim(commands.Options());
        sim.StartUdp();
        auto dialog = _Dialog();
        _ChooseUdp(*dialog, sim.Port(), 1);
        _Click(*dialog, "connect");
        QVERIFY(dialog->Logic().IsConnected());
        // Clears what connecting logged, so only the service command's own requests and boxes are
        // checked.
        commands.Clear();
        m_Messages.Clear();
        // Only the setting is switched and the open connection stays UDP; KMRServiceCommands reads
        // the type from the settings.
        dialog->Logic().GetSettings().m_eConnectionType = static_cast<KMRFirmwareUploadDlg::EConnectionType>(type);
        // Built directly on the dialog's logic and interface instead of clicking, so the buttons'
        // enabled states play no part.
        KMRServiceCommands service(dialog->Logic(), dialog->UserInterface());
        // StartTest must return false in its only row, the gateway.
        if (action == QStringLiteral("address"))
            service.SetKelmarCom2Address(9);
        else if (action == QStringLiteral("version"))
            service.ReadSoftwareVersion();
        else if (action == QStringLiteral("start"))
            QVERIFY(!service.StartTest(50));
        else
            service.StopTest();
        // An empty message means the action must show no box at all.
        if (message.isEmpty())
            QVERIFY2(m_Messages.m_Texts.isEmpty(), qPrintable(m_Messages.m_Texts.join('|')));
        else
            QVERIFY2(m_Messages.Last().startsWith(message), qPrintable(m_Messages.Last()));
        QCOMPARE(commands.Count(static_cast<uint8_t>(command)), count);
        // No row may change the controller's address, not even the address action.
        QCOMPARE(sim.Controller().GetAddress(), uint8_t(1));
        // Sets the type the connection was opened with back before the disconnect click.
        dialog->Logic().GetSettings().m_eConnectionType = KMRFirmwareUploadDlg::CONNECTION_UDP;
        _Click(*dialog, "connect");
    }

    void updateWithoutImageDisconnects()
    {
        KMRSimServer sim;
        sim.StartUdp();
        auto dialog = _Dialog();
        _ChooseUdp(*dialog, sim.Port(), 1);
        _Click(*dialog, "connect");
        QVERIFY(dialog->Logic().IsConnected());
        // No image was chosen, so Run asks for a file and closes the connection before touching
        // the progress bar or the controller.
        _Click(*dialog, "startUpdate");
        QCOMPARE(m_Messages.Last(), QStringLiteral("Please open a file to upload."));
        QVERIFY(!dialog->Logic().IsConnected());
        QCOMPARE(dialog->findChild<QPushButton*>("connect")->text(), QStringLiteral("Connect"));
    }

    // A long phase shows in the status text, posted from the operation's thread, and ends
    // with its operation.
    void phasesShowInTheStatusText()
    {
        auto dialog = _Dialog();
        auto* status = dialog->findChild<QLabel*>("status");
        QVERIFY(status != nullptr);
        QVERIFY(status->text().isEmpty());
        KMRQtUserInterface& ui = dialog->UserInterface();
        QSemaphore shown;
        QSemaphore release;
        // The operation runs on the worker thread, shows a 25-second phase, then blocks until
        // release, so the status is checked while it still runs.
        dialog->Worker().Run(
            [&]
            {
                ui.ShowPhase("controller resets", 25000);
                shown.release();
                release.acquire();
            });
        // Waits until ShowPhase has been called on the worker.
        shown.acquire();
        // QTRY_COMPARE retries while processing events, because the text is posted to the GUI
        // thread and appears only once its event loop runs.
        QTRY_COMPARE(status->text(), QStringLiteral("controller resets, waiting 25 s"));
        release.release();
        dialog->Worker().Wait();
        // Once the operation ends the status is empty again, although the lambda never cleared the
        // phase.
        QVERIFY(status->text().isEmpty());

        // Called on the GUI thread, the text is set at once; 0 ms adds no waiting part.
        ui.ShowPhase("transferring the image", 0);
        QCOMPARE(status->text(), QStringLiteral("transferring the image"));
        // 1500 ms shows as 2 s.
        QCOMPARE(KMRQtUserInterface::PhaseText(QStringLiteral("waiting for the loader"), 1500),
                 QStringLiteral("waiting for the loader, waiting 2 s"));
    }

    void closingDuringAnOperationAsksFirst()
    {
        auto dialog = _Dialog();
        dialog->show();
        // An operation that waits until the question was answered.
        QSemaphore release;
        // The worker stays busy until release, so the dialog is running an operation while it is
        // being closed.
        dialog->Worker().Run([&release] { release.acquire(); });
        m_Messages.m_eAnswer = EKMRAnswer::No;
        // With No the close is given up: one question is recorded and the window stays visible.
        dialog->reject();
        QCOMPARE(m_Messages.m_Texts.size(), 1);
        QVERIFY(dialog->isVisible());
        m_Messages.m_eAnswer = EKMRAnswer::Yes;
        // With Yes the window still stays visible while the operation is blocked; it closes only
        // after the worker has finished.
        dialog->reject();
        QVERIFY(dialog->isVisible());
        release.release();
        dialog->Worker().Wait();
        QVERIFY(!dialog->isVisible());
    }
};

// QTEST_MAIN provides main, and the .moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(KMRMainDialogTest)
#include "KMRMainDialogTest.moc"
