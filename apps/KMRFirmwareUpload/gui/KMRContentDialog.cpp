// KMRContentDialog: file choice, content ID, platform format, activation and brightness controls.
#include "KMRContentDialog.h"

#include "KMRSliderMoves.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>

namespace
{
// With autoDefault off, pressing Enter in a content-ID field does not click a button that became
// the dialog's default, which could otherwise start a transfer.
QPushButton* Button(const char* caption_i, const char* name_i)
{
    auto* button = new QPushButton(QString::fromLatin1(caption_i));
    button->setObjectName(QString::fromLatin1(name_i));
    button->setAutoDefault(false);
    return button;
}
} // namespace

KMRContentDialog::KMRContentDialog(FirmwareUpload& engine_i, QWidget* parent_i) : QDialog(parent_i)
{
    setWindowTitle(QStringLiteral("Activate/Download/Upload Content ID or Configuration"));
    // Each object takes a reference to the one built before it: the UI first, the logic on it,
    // then the commands on the logic, the engine and the UI.
    m_pUI = std::make_unique<KMRQtUserInterface>(this);
    m_pLogic = std::make_unique<KMRUploadFileDlg>(*m_pUI);
    m_pLogic->SetFirmwareUploader(&engine_i);
    m_pCommands = std::make_unique<KMRContentCommands>(*m_pLogic, engine_i, *m_pUI);
    // The worker is parented to the dialog, and Qt deletes it with the dialog. The destructor
    // waits for it first.
    m_pWorker = new KMRWorker(this);

    auto* fileGroup = new QGroupBox(QStringLiteral("Config / ContentID File"));
    auto* openFile = Button("Open File", "openFile");
    m_pPath = new QLabel;
    m_pPath->setObjectName(QStringLiteral("path"));
    m_pPath->setMinimumWidth(240);
    auto* fileLayout = new QHBoxLayout(fileGroup);
    fileLayout->addWidget(openFile);
    fileLayout->addWidget(m_pPath, 1);

    auto* cidGroup = new QGroupBox(QStringLiteral("Content ID"));
    m_pCid = new QLineEdit;
    m_pCid->setObjectName(QStringLiteral("cid"));
    m_pCid->setMaxLength(4);
    // The validator and the maximum length allow up to four hex digits, empty text included.
    m_pCid->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,4}")), m_pCid));
    m_pUpload = Button("Upload CID", "upload");
    m_pConfiguration = new QCheckBox(QStringLiteral("Configuration"));
    m_pConfiguration->setObjectName(QStringLiteral("configuration"));
    auto* deleteCid = Button("Delete CID", "delete");
    auto* downloadCid = Button("Download CID", "download");
    auto* cidLayout = new QGridLayout(cidGroup);
    cidLayout->addWidget(new QLabel(QStringLiteral("0x")), 0, 0);
    cidLayout->addWidget(m_pCid, 0, 1);
    cidLayout->addWidget(m_pConfiguration, 0, 2);
    cidLayout->addWidget(m_pUpload, 1, 0, 1, 2);
    cidLayout->addWidget(deleteCid, 1, 2);
    cidLayout->addWidget(downloadCid, 1, 3);

    auto* formatGroup = new QGroupBox(QStringLiteral("Plattform Format"));
    m_pMono = new QRadioButton(QStringLiteral("1 Bit monochorme"));
    m_pBicolor = new QRadioButton(QStringLiteral("2 Bit Bicolor"));
    m_pRgb8 = new QRadioButton(QStringLiteral("8 Bit RGB"));
    m_pRgb24 = new QRadioButton(QStringLiteral("24 Bit RGB"));
    m_pMono->setObjectName(QStringLiteral("mono"));
    m_pBicolor->setObjectName(QStringLiteral("bicolor"));
    m_pRgb8->setObjectName(QStringLiteral("rgb8"));
    // The 24-bit button is never enabled anywhere in the dialog.
    m_pRgb24->setEnabled(false);
    auto* formats = new QButtonGroup(this);
    // Each button's id is the value handed to SetSignType when it is clicked: mono 1, bicolor 4,
    // 8-bit RGB 8.
    formats->addButton(m_pMono, 1);
    formats->addButton(m_pBicolor, 4);
    formats->addButton(m_pRgb8, 8);
    connect(formats, &QButtonGroup::idClicked, this, [this](int id_i) { _OnSignType(static_cast<uint8_t>(id_i)); });
    auto* formatLayout = new QVBoxLayout(formatGroup);
    for (QRadioButton* radio : {m_pMono, m_pBicolor, m_pRgb8, m_pRgb24})
        formatLayout->addWidget(radio);

    auto* activateGroup = new QGroupBox(QStringLiteral("Activate Content ID"));
    m_pActivateCid = new QLineEdit(QStringLiteral("0"));
    m_pActivateCid->setObjectName(QStringLiteral("activateCid"));
    m_pActivateCid->setMaxLength(4);
    m_pActivateCid->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,4}")), m_pActivateCid));
    auto* activate = Button("Activate", "activate");
    auto* activateLayout = new QHBoxLayout(activateGroup);
    activateLayout->addWidget(new QLabel(QStringLiteral("0x")));
    activateLayout->addWidget(m_pActivateCid);
    activateLayout->addWidget(activate);

    m_pBrightnessGroup = new QGroupBox(QStringLiteral("Sign Brightness (???%)"));
    m_pBrightness = new QSlider(Qt::Horizontal);
    m_pBrightness->setObjectName(QStringLiteral("brightness"));
    m_pBrightness->setRange(0, 100);
    auto* brightnessLayout = new QHBoxLayout(m_pBrightnessGroup);
    brightnessLayout->addWidget(new QLabel(QStringLiteral("0%")));
    brightnessLayout->addWidget(m_pBrightness, 1);
    brightnessLayout->addWidget(new QLabel(QStringLiteral("100%")));

    auto* done = Button("Done", "done");
    auto* layout = new QGridLayout(this);
    layout->addWidget(fileGroup, 0, 0, 1, 2);
    layout->addWidget(cidGroup, 1, 0);
    layout->addWidget(formatGroup, 1, 1, 2, 1);
    layout->addWidget(activateGroup, 2, 0);
    layout->addWidget(m_pBrightnessGroup, 3, 0, 1, 2);
    layout->addWidget(done, 4, 1, Qt::AlignRight);

    // Formats are chosen for bitmaps only.
    for (QRadioButton* radio : {m_pMono, m_pBicolor, m_pRgb8})
        radio->setEnabled(false);

    connect(openFile, &QPushButton::clicked, this, &KMRContentDialog::_OnOpenFile);
    connect(m_pUpload, &QPushButton::clicked, this, &KMRContentDialog::_OnUpload);
    connect(m_pConfiguration, &QCheckBox::toggled, this, &KMRContentDialog::_OnConfiguration);
    connect(deleteCid, &QPushButton::clicked, this,
            [this]
            {
                // The text is read here and captured by value, so the queued operation needs no
                // widget access while it runs.
                const KMRString cid = KMRQtUserInterface::ToKMR(m_pCid->text());
                m_pWorker->Run([this, cid] { m_pCommands->Delete(cid); });
            });
    connect(downloadCid, &QPushButton::clicked, this,
            [this]
            {
                const KMRString cid = KMRQtUserInterface::ToKMR(m_pCid->text());
                m_pWorker->Run([this, cid] { m_pCommands->Download(cid); });
            });
    connect(activate, &QPushButton::clicked, this,
            [this]
            {
                const KMRString cid = KMRQtUserInterface::ToKMR(m_pActivateCid->text());
                m_pWorker->Run([this, cid] { m_pCommands->Activate(cid); });
            });
    // Every finished move of the slider is sent: a drag once released, a track click, a key.
    KMRSliderMoves::OnMoveEnded(m_pBrightness, this,
                                [this](int position_i)
                                {
                                    const auto percent = static_cast<uint8_t>(position_i);
                                    // The flag is shared by the operation, which sets it, and the
                                    // completion callback, which reads it afterwards. The
                                    // shared_ptr keeps it alive as long as either closure exists.
                                    auto changed = std::make_shared<bool>(false);
                                    m_pWorker->Run(
                                        [this, percent, changed] { *changed = m_pCommands->SetBrightness(percent); },
                                        [this, percent, changed]
                                        {
                                            // The title changes only when SetBrightness reported
                                            // success, so it always shows the last value the
                                            // controller took.
                                            if (*changed)
                                                m_pBrightnessGroup->setTitle(
                                                    QStringLiteral("Sign Brightness (%1 percent)").arg(percent));
                                        });
                                });
    // Done goes through reject, so it too is ignored while a transfer runs.
    connect(done, &QPushButton::clicked, this, &KMRContentDialog::reject);
}

KMRContentDialog::~KMRContentDialog()
{
    // Wait for a running operation before the members it uses (commands, logic, UI) are destroyed.
    m_pWorker->Wait();
}

void KMRContentDialog::reject()
{
    // The dialog stays open until its transfer has ended.
    if (!m_pWorker->IsBusy())
        QDialog::reject();
}

void KMRContentDialog::SetFile(const QString& path_i)
{
    const KMRString path = KMRQtUserInterface::ToKMR(path_i);
    m_pLogic->SetFilePath(path);
    m_pPath->setText(path_i);
    const KMRString extension = KMRUploadFileDlg::GetExtension(path);
    // For a bitmap, only mono and 8-bit RGB are enabled; bicolor keeps the disabled state it got
    // in the constructor.
    if (extension.CompareNoCase(".bmp") == 0)
    {
        m_pMono->setEnabled(true);
        m_pRgb8->setEnabled(true);
    }
    const bool script = extension.CompareNoCase(".xml") == 0;
    // The content ID field is disabled for an .xml script and while "Configuration" is checked.
    // For a script, the upload button is relabelled "start script".
    m_pCid->setEnabled(!script && !m_pConfiguration->isChecked());
    m_pUpload->setText(script ? QStringLiteral("start script") : QStringLiteral("Upload CID"));
}

void KMRContentDialog::_OnOpenFile()
{
    // Only the first chosen file is used; a cancelled pick returns an empty list and changes
    // nothing.
    const std::vector<KMRString> files = m_pUI->PickOpenFiles(KMRContentCommands::FILE_FILTER, false);
    if (!files.empty())
        SetFile(KMRQtUserInterface::FromKMR(files.front()));
}

void KMRContentDialog::_OnUpload()
{
    const KMRString cid = KMRQtUserInterface::ToKMR(m_pCid->text());
    m_pWorker->Run([this, cid] { m_pCommands->Upload(cid); });
}

void KMRContentDialog::_OnConfiguration(bool on_i)
{
    // A configuration lives under the fixed content ID 0xFFF0.
    m_pCid->setText(on_i ? QStringLiteral("FFF0") : QString());
    // Read-only keeps the fixed ID from being edited; unchecking clears it and allows typing
    // again.
    m_pCid->setReadOnly(on_i);
}

void KMRContentDialog::_OnSignType(uint8_t signType_i)
{
    // The sign type reaches the logic only through a click on a format button; SetFile never sets
    // it.
    m_pLogic->SetSignType(signType_i);
}
