// KMRScreenshots: renders every dialog of the upload tool into PNG files for the documentation.
#include "KMRBrightnessModifierDlg.h"
#include "KMRContentDialog.h"
#include "KMRMainDialog.h"
#include "SetGetProtocolAddressDialog.h"
#include "SetGetValueDialog.h"

#include "KMRUDPTransmissionFactory.h"

#include <KMRSim/KMRSimServer.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>

#include <cstdio>
#include <string>

namespace
{
// Save shows the widget, lets pending events run so the window is laid out before grab() renders
// it, saves the image as folder_i/name_i (the suffix picks the PNG format), hides it again and
// prints "wrote" or "FAILED".
bool Save(QWidget& widget_i, const QDir& folder_i, const char* name_i)
{
    widget_i.show();
    QApplication::processEvents();
    const bool saved = widget_i.grab().save(folder_i.filePath(QString::fromLatin1(name_i)));
    widget_i.hide();
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", name_i);
    return saved;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // The output folder is the first command-line argument when one is given, otherwise the
    // current directory; the PNG files are written there under fixed names.
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    // The sub-dialogs read from a controller; a simulated one stands in.
    KMRSimServer sim;
    sim.StartUdp();
    // The factory sends to the simulator's UDP port on the loopback address, so the dialogs that
    // read from a controller get answers while they are shown.
    KMRUDPTransmissionFactory factory("127.0.0.1", "0", "127.0.0.1", std::to_string(sim.Port()).c_str());
    FirmwareUpload engine(&factory, 1);
    engine.Initialize(2000);

    // Each step is written as Save(...) && ok so that Save runs first and every dialog is still
    // captured after an earlier one failed; ok stays false once any file could not be written.
    bool ok = true;
    {
        KMRMainDialog dialog;
        // The UDP choice and the example address and port only fill the screenshot; nothing is
        // connected with them.
        dialog.findChild<QRadioButton*>(QStringLiteral("udp"))->click();
        dialog.findChild<QLineEdit*>(QStringLiteral("remoteIP"))->setText(QStringLiteral("192.168.10.20"));
        dialog.findChild<QLineEdit*>(QStringLiteral("remotePort"))->setText(QStringLiteral("5000"));
        ok = Save(dialog, folder, "main-dialog.png") && ok;
    }
    {
        KMRContentDialog dialog(engine);
        ok = Save(dialog, folder, "content-dialog.png") && ok;
    }
    {
        SetGetProtocolAddressDialog dialog;
        // The engine must be set before Save shows the dialog, because the first show selects the
        // first protocol and runs Get against the simulator.
        dialog.SetFirmwareUpload(&engine);
        ok = Save(dialog, folder, "protocol-address-dialog.png") && ok;
    }
    {
        SetGetValueDialog dialog(&engine);
        ok = Save(dialog, folder, "led-test-timer-dialog.png") && ok;
    }
    {
        KMRBrightnessModifierDlg dialog(&engine);
        ok = Save(dialog, folder, "brightness-dialog.png") && ok;
    }
    // The exit status is 1 when at least one image failed, so a script can tell.
    return ok ? 0 : 1;
}
