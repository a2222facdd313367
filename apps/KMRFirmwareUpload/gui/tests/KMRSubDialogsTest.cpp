// KMRSubDialogsTest: content, protocol address, LED test timer and brightness dialogs against a simulated controller.
#include "KMRBrightnessModifierDlg.h"
#include "KMRContentCommands.h"
#include "KMRContentDialog.h"
#include "KMRGuiTestSupport.h"
#include "KMRPause.h"
#include "KMRSmallDialogLogic.h"
#include "SetGetProtocolAddressDialog.h"
#include "SetGetValueDialog.h"

#include "FirmwareUpload.h"
#include "KMRUDPTransmissionFactory.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <memory>

// Tests run as Qt Test private slots against a local UDP simulator. Each test builds its dialog on
// the shared engine and checks two things: the messages the dialog reports through m_Messages, and
// what the simulator's controller ends up holding.
class KMRSubDialogsTest : public QObject
{
    Q_OBJECT

private:
    // Collects the texts that dialogs report. Tests read m_Texts or Last() instead of looking for
    // message boxes, and init clears it before each test so earlier runs leave nothing behind.
    KMRRecordedMessages m_Messages;
    // Lives as long as the test object, so files written by one test can still be there in a later
    // one. That is why tests that reuse a name such as logo.cid write it again first.
    QTemporaryDir m_Dir;
    std::unique_ptr<KMRSimServer> m_pSim;
    // The engine keeps only the raw pointer from get(), so this factory must outlive m_pEngine.
    std::unique_ptr<KMRUDPTransmissionFactory> m_pFactory;
    std::unique_ptr<FirmwareUpload> m_pEngine;

    // Finds a button by its object name and clicks it. If a worker is given, it then waits for
    // that worker, so assertions see the finished send and not one still running.
    void _Click(QWidget& dialog_i, KMRWorker* worker_i, const char* name_i)
    {
        auto* button = dialog_i.findChild<QAbstractButton*>(QString::fromLatin1(name_i));
        // QVERIFY returns only from this helper on failure. The failure is still recorded for the
        // calling test.
        QVERIFY(button != nullptr);
        button->click();
        if (worker_i != nullptr)
            worker_i->Wait();
    }

private slots:
    // Qt Test calls init before every test function, so each test starts with fresh state: an
    // empty recorder, a new simulator, a new factory and a new engine.
    void init()
    {
        KMRPause::SetScale(0);
        m_Messages.Clear();
        m_Messages.Install();
        m_pSim = std::make_unique<KMRSimServer>();
        m_pSim->StartUdp();
        // The simulator's port is known only after StartUdp, so the factory has to be built after
        // it. The last host and port pair aims at the simulator on the loopback address.
        m_pFactory = std::make_unique<KMRUDPTransmissionFactory>("127.0.0.1", "0", "127.0.0.1",
                                                                 std::to_string(m_pSim->Port()).c_str());
        m_pEngine = std::make_unique<FirmwareUpload>(m_pFactory.get(), uint8_t(1));
        m_pEngine->Initialize(2000);
    }

    // Objects are torn down in the reverse order of creation. The engine goes before the factory
    // it points into, and the simulator goes last.
    void cleanup()
    {
        m_pEngine.reset();
        m_pFactory.reset();
        m_pSim.reset();
    }

    // Walks one content ID through its whole life cycle: upload, activate, delete, then a refused
    // download.
    void contentDialogUploadsAFile()
    {
        const QString path = m_Dir.filePath(QStringLiteral("logo.cid"));
        const std::vector<uint8_t> bytes = TestBytes(400, 9);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        file.close();

        KMRContentDialog dialog(*m_pEngine);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Activate/Download/Upload Content ID or Configuration"));
        dialog.SetFile(path);
        dialog.findChild<QLineEdit*>("cid")->setText(QStringLiteral("1A2F"));
        // The text 1A2F is read as hexadecimal content ID 0x1A2F. The upload must yield exactly
        // one success message, and the simulator must store the file bytes unchanged.
        _Click(dialog, &dialog.Worker(), "upload");
        QCOMPARE(m_Messages.m_Texts, QStringList(QStringLiteral("The Upload was successfull")));
        QVERIFY(m_pSim->Content(0x1A2F) == bytes);

        m_Messages.Clear();
        dialog.findChild<QLineEdit*>("activateCid")->setText(QStringLiteral("1A2F"));
        _Click(dialog, &dialog.Worker(), "activate");
        QCOMPARE(m_Messages.Last(), QStringLiteral("The Content ID was set successfully"));
        QCOMPARE(m_pSim->Controller().GetActiveContent(), std::optional<uint16_t>(0x1A2F));

        // Delete reads the cid field, which still holds 1A2F from the upload step.
        _Click(dialog, &dialog.Worker(), "delete");
        QCOMPARE(m_Messages.Last(), QStringLiteral("The Content ID was deleted successfully"));
        QVERIFY(!m_pSim->Content(0x1A2F).has_value());

        // With the field empty, download is refused with the invalid-ID message.
        dialog.findChild<QLineEdit*>("cid")->clear();
        _Click(dialog, &dialog.Worker(), "download");
        QCOMPARE(m_Messages.Last(), QStringLiteral("Please insert a valid Content ID"));
    }

    // Draws a 16 by 8 white image with every second pixel of row 3 black, so the file holds
    // non-trivial bitmap data.
    void contentDialogUploadsABitmap()
    {
        QImage image(16, 8, QImage::Format_RGB888);
        image.fill(Qt::white);
        for (int x = 0; x < 16; x += 2)
            image.setPixel(x, 3, qRgb(0, 0, 0));
        const QString path = m_Dir.filePath(QStringLiteral("pic.bmp"));
        QVERIFY(image.save(path, "BMP"));

        KMRContentDialog dialog(*m_pEngine);
        dialog.SetFile(path);
        dialog.findChild<QLineEdit*>("cid")->setText(QStringLiteral("0042"));
        // Without a format the upload is refused.
        _Click(dialog, &dialog.Worker(), "upload");
        QCOMPARE(m_Messages.Last(), QStringLiteral("Please select a plattform format"));
        QVERIFY(!m_pSim->Content(0x42).has_value());

        // Only after the mono format is picked does the upload go through. What the simulator
        // stores is the engine's converted GetBitmap(), not the raw BMP file.
        auto* mono = dialog.findChild<QRadioButton*>("mono");
        QVERIFY(mono->isEnabled());
        mono->click();
        _Click(dialog, &dialog.Worker(), "upload");
        QCOMPARE(m_Messages.Last(), QStringLiteral("The Upload was successfull"));
        QVERIFY(m_pSim->Content(0x42).has_value());
        QVERIFY(m_pEngine->GetBitmap() == *m_pSim->Content(0x42));
    }

    // The file is only named here, never written. The caption and the enabled state follow the
    // file extension: .xml turns upload into "start script" and disables the cid field, and .cid
    // brings back "Upload CID".
    void contentDialogScriptCaption()
    {
        KMRContentDialog dialog(*m_pEngine);
        dialog.SetFile(m_Dir.filePath(QStringLiteral("show.xml")));
        QCOMPARE(dialog.findChild<QPushButton*>("upload")->text(), QStringLiteral("start script"));
        QVERIFY(!dialog.findChild<QLineEdit*>("cid")->isEnabled());
        dialog.SetFile(m_Dir.filePath(QStringLiteral("a.cid")));
        QCOMPARE(dialog.findChild<QPushButton*>("upload")->text(), QStringLiteral("Upload CID"));
        // The configuration button fills the cid field with the fixed ID FFF0.
        dialog.findChild<QAbstractButton*>("configuration")->click();
        QCOMPARE(dialog.findChild<QLineEdit*>("cid")->text(), QStringLiteral("FFF0"));
    }

    // Each row gives a protocol type number, twelve address bytes, and whether
    // CheckAddressConsistency should accept them.
    void protocolAddressChecks_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<bool>("accepted");
        const QList<int> zeros(12, 0);
        QList<int> one = zeros;
        one[0] = 1;
        QList<int> at3 = one;
        at3[2] = 255;
        QList<int> at7 = one;
        at7[6] = 255;
        // For type 3, all zeros are refused but one nonzero first byte is accepted. A 255 in the
        // third byte (index 2) is refused, while 255 in the seventh (index 6) passes.
        QTest::newRow("VARON all zero") << 3 << zeros << false;
        QTest::newRow("VARON one address") << 3 << one << true;
        QTest::newRow("VARON 255 in edit 3") << 3 << at3 << false;
        QTest::newRow("VARON 255 in edit 7") << 3 << at7 << true;
        // Types 0 and 4 accept bytes that type 3 would refuse: all 255 for type 0 and all zeros
        // for type 4.
        QTest::newRow("KelmarCom2 unchecked") << 0 << QList<int>(12, 255) << true;
        QTest::newRow("quorvaNX unchecked") << 4 << zeros << true;
        QTest::newRow("unknown type") << KMRProtocolAddressLogic::ProtocolType(3) << one << false;
    }

    void protocolAddressChecks()
    {
        QFETCH(int, type);
        QFETCH(QList<int>, addresses);
        QFETCH(bool, accepted);
        // The table's ints are narrowed to uint8_t to fill the fixed twelve-byte Addresses array.
        KMRProtocolAddressLogic::Addresses bytes{};
        for (int i = 0; i < 12; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(addresses[i]);
        QCOMPARE(KMRProtocolAddressLogic::CheckAddressConsistency(type, bytes), accepted);
    }

    // Type 0 is given twelve bytes, the first 7 and the rest zero. Showing the dialog must send
    // exactly one request, reading that type back into the edits without any message.
    void protocolAddressDialog()
    {
        // Opening the dialog selects "KelmarCom2" and reads its addresses.
        const uint8_t stored[12] = {7};
        m_pEngine->SetProtocolAddress(0, stored);
        SetGetProtocolAddressDialog dialog;
        dialog.SetFirmwareUpload(m_pEngine.get());
        const uint64_t before = m_pSim->Stats().requests;
        dialog.show();
        QCOMPARE(m_pSim->Stats().requests, before + 1);
        QVERIFY(m_Messages.m_Texts.isEmpty());
        QCOMPARE(dialog.ProtocolCombo()->currentText(), QStringLiteral("KelmarCom2"));
        QCOMPARE(dialog.AddressLabel(0)->text(), QStringLiteral("KC2 slave address [0, 1..240]"));
        QCOMPARE(dialog.AddressEdit(0)->text(), QStringLiteral("7"));
        // Combo index 1 swaps in other field labels. Its addresses are stored under protocol type
        // 3, as the later GetProtocolAddress(3) check shows.
        dialog.ProtocolCombo()->setCurrentIndex(1);
        QCOMPARE(dialog.AddressLabel(0)->text(), QStringLiteral("IEC870 slave address 1 [1..254] (Textzeile)"));
        QCOMPARE(dialog.AddressLabel(6)->text(), QStringLiteral("not used [0]"));
        // All zeros for this type fail the consistency check, so OnSet reports an error.
        for (int i = 0; i < 12; ++i)
            dialog.AddressEdit(i)->setText(QStringLiteral("0"));
        dialog.OnSet();
        QVERIFY(m_Messages.Last().startsWith(QStringLiteral("The specified addresses are incorrect.")));
        // An edit holding 300 is sent as 44.
        dialog.AddressEdit(0)->setText(QStringLiteral("300"));
        dialog.OnSet();
        QCOMPARE(m_Messages.Last(), QStringLiteral("Address changed!"));
        QCOMPARE(m_pSim->Controller().GetProtocolAddress(3)[0], uint8_t(44));
        // The edit is cleared first, so the 44 can only have come from OnGet reading the
        // controller.
        dialog.AddressEdit(0)->clear();
        dialog.OnGet();
        QCOMPARE(dialog.AddressEdit(0)->text(), QStringLiteral("44"));
    }

    // An empty edit is refused. 70000 does not fit in 16 bits and is stored as 70000 − 65536 =
    // 4464, which OnGet then reads back.
    void ledTestTimerDialog()
    {
        SetGetValueDialog dialog(m_pEngine.get());
        dialog.OnSet();
        QCOMPARE(m_Messages.Last(), QStringLiteral("Please enter a value!"));
        dialog.ValueEdit()->setText(QStringLiteral("70000"));
        dialog.OnSet();
        QCOMPARE(m_pSim->Controller().GetLedTestTimer(), uint16_t(4464));
        dialog.ValueEdit()->clear();
        dialog.OnGet();
        QCOMPARE(dialog.ValueEdit()->text(), QStringLiteral("4464"));
    }

    // A zero-delay single shot fires once exec's event loop is running and closes the dialog. The
    // accepted dialog reports the starting value 30, while the rejected one reports 0.
    void brightnessDialog()
    {
        KMRBrightnessModifierDlg ok(m_pEngine.get());
        QTimer::singleShot(0, &ok, &QDialog::accept);
        ok.exec();
        QCOMPARE(ok.GetCurrentBrightnessValue(), uint8_t(30));
        KMRBrightnessModifierDlg cancel(m_pEngine.get());
        QTimer::singleShot(0, &cancel, &KMRBrightnessModifierDlg::reject);
        cancel.exec();
        QCOMPARE(cancel.GetCurrentBrightnessValue(), uint8_t(0));
    }

    // Every move that ends sets the value and the caption; positions passed in a drag do not.
    void brightnessFollowsFinishedMoves_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<int>("value");
        QTest::newRow("track click") << QStringLiteral("click") << 40;
        QTest::newRow("keyboard") << QStringLiteral("key") << 31;
        QTest::newRow("drag") << QStringLiteral("drag") << 70;
    }

    // Each row ends with the slider value, GetCurrentBrightnessValue and the group caption all
    // agreeing. The starting caption uses a different wording from the one set after a move.
    void brightnessFollowsFinishedMoves()
    {
        QFETCH(QString, move);
        QFETCH(int, value);
        KMRBrightnessModifierDlg dialog(m_pEngine.get());
        dialog.show();
        QSlider* slider = dialog.Slider();
        auto* group = dialog.findChild<QGroupBox*>();
        QCOMPARE(group->title(), QStringLiteral("Sign Brightness 30%"));
        if (move == QStringLiteral("click"))
            QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 3, slider->height() / 2));
        else if (move == QStringLiteral("key"))
            QTest::keyClick(slider, Qt::Key_Right);
        else
        {
            // While the slider is held down, positions 55 and 70 must leave the brightness at 30.
            // Only the release makes 70 the value.
            slider->setSliderDown(true);
            slider->setSliderPosition(55);
            slider->setSliderPosition(70);
            QCOMPARE(dialog.GetCurrentBrightnessValue(), uint8_t(30));
            slider->setSliderDown(false);
        }
        QCOMPARE(slider->value(), value);
        QCOMPARE(dialog.GetCurrentBrightnessValue(), uint8_t(value));
        QCOMPARE(group->title(), QStringLiteral("Sign Brightness (%1 percent)").arg(value));
        // Accepting keeps the value chosen by the move.
        dialog.accept();
        QCOMPARE(dialog.GetCurrentBrightnessValue(), uint8_t(value));
    }

    // The content dialog's brightness slider sends on a track click as well.
    void contentDialogBrightnessOnTrackClick()
    {
        // A click near the right end of the track must both move the slider and, once the worker
        // is done, leave the controller's brightness equal to the slider's value.
        KMRContentDialog dialog(*m_pEngine);
        dialog.show();
        auto* slider = dialog.findChild<QSlider*>("brightness");
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 3, slider->height() / 2));
        dialog.Worker().Wait();
        QCOMPARE(m_pSim->Controller().GetBrightness(), uint8_t(slider->value()));
        // A value above zero shows the click actually moved the slider.
        QVERIFY(slider->value() > 0);
    }

    // Valid texts are one to four hex digits in either case, with no prefix or blanks. Five digits
    // fail even when the value looks small, as with "10000".
    void contentIdTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("cid");
        QTest::newRow("one digit") << QStringLiteral("0") << true << 0u;
        QTest::newRow("four digits") << QStringLiteral("1a2F") << true << 0x1A2Fu;
        QTest::newRow("empty") << QString() << false << 0u;
        QTest::newRow("letters") << QStringLiteral("XYZ") << false << 0u;
        QTest::newRow("bad digit") << QStringLiteral("12G4") << false << 0u;
        QTest::newRow("five digits") << QStringLiteral("1A2F3") << false << 0u;
        QTest::newRow("above 16 bits") << QStringLiteral("10000") << false << 0u;
        QTest::newRow("prefix") << QStringLiteral("0x1A") << false << 0u;
        QTest::newRow("blank") << QStringLiteral(" 1A") << false << 0u;
    }

    void contentIdTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(uint, cid);
        // Because of the 0xDEAD sentinel, the test catches a refused parse that writes to its
        // output anyway.
        uint32_t parsed = 0xDEAD;
        QCOMPARE(KMRContentCommands::ParseCid(KMRQtUserInterface::ToKMR(text), parsed), valid);
        QCOMPARE(parsed, valid ? cid : 0xDEADu);
    }

    // Each button refuses an empty or invalid content ID before anything is sent.
    void contentDialogRefusesInvalidContentIds_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        for (const char* text : {"", "XYZ", "12G4"})
        {
            QTest::addRow("delete '%s'", text) << "delete"
                                               << "cid" << text;
            QTest::addRow("download '%s'", text) << "download"
                                                 << "cid" << text;
            QTest::addRow("activate '%s'", text) << "activate"
                                                 << "activateCid" << text;
            QTest::addRow("upload '%s'", text) << "upload"
                                               << "cid" << text;
        }
    }

    void contentDialogRefusesInvalidContentIds()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, text);
        // Content for ID 0 is stored first. The text "0" is a valid ID, so if a refused text were
        // taken as 0, delete would remove this content and the final check would fail.
        m_pSim->Controller().PutContent(0, 1, {1, 2, 3});
        const QString path = m_Dir.filePath(QStringLiteral("logo.cid"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("content");
        file.close();

        KMRContentDialog dialog(*m_pEngine);
        dialog.SetFile(path);
        dialog.findChild<QLineEdit*>(field)->setText(text);
        // If the request count is unchanged, the ID was refused before anything reached the
        // simulator.
        const uint64_t before = m_pSim->Stats().requests;
        _Click(dialog, &dialog.Worker(), button.toLatin1().constData());
        QCOMPARE(m_Messages.m_Texts, QStringList(QStringLiteral("Please insert a valid Content ID")));
        QCOMPARE(m_pSim->Stats().requests, before);
        QVERIFY(m_pSim->Content(0).has_value());
    }

    // Picked files go to the content IDs of their names; a name that is none uploads nothing.
    void contentDialogRefusesPickedFilesWithoutContentIdNames()
    {
        QStringList files;
        for (const char* name : {"0042.cid", "readme.txt"})
        {
            files << m_Dir.filePath(QString::fromLatin1(name));
            // Each QFile is destroyed at the end of its loop pass, which closes the file.
            QFile file(files.last());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("content");
        }
        KMRQtUserInterface::SetOpenFilesHook([&](const QString&, bool) { return files; });
        KMRContentDialog dialog(*m_pEngine);
        const uint64_t before = m_pSim->Stats().requests;
        _Click(dialog, &dialog.Worker(), "upload");
        // The hook is reset right after the click, so later tests do not get these picked files.
        KMRQtUserInterface::SetOpenFilesHook({});
        QVERIFY2(m_Messages.Last().contains(QStringLiteral("readme.txt")), qPrintable(m_Messages.Last()));
        // Even 0042.cid, whose name is a valid ID, is not uploaded. The one bad name stops the
        // whole batch before any request is made.
        QCOMPARE(m_pSim->Stats().requests, before);
        QVERIFY(!m_pSim->Content(0x42).has_value());
    }
};

// Supplies main, which runs every private slot of the class, calling init before and cleanup after
// each test.
QTEST_MAIN(KMRSubDialogsTest)
#include "KMRSubDialogsTest.moc"
