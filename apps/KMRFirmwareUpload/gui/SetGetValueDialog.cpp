// SetGetValueDialog: one value edit with "Set", "Get" and "Close".
#include "SetGetValueDialog.h"

#include "KMRSmallDialogLogic.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The engine may be null; then Set and Get do nothing.
SetGetValueDialog::SetGetValueDialog(FirmwareUpload* engine_i, QWidget* parent_i)
    : QDialog(parent_i), m_pUI(std::make_unique<KMRQtUserInterface>(this)), m_pEngine(engine_i)
{
    setWindowTitle(QStringLiteral("Set/Get LED Test Timer"));
    m_pValue = new QLineEdit;
    m_pValue->setObjectName(QStringLiteral("value"));
    auto* set = new QPushButton(QStringLiteral("Set"));
    auto* get = new QPushButton(QStringLiteral("Get"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    for (QPushButton* button : {set, get, close})
        button->setAutoDefault(false);
    connect(set, &QPushButton::clicked, this, &SetGetValueDialog::OnSet);
    connect(get, &QPushButton::clicked, this, &SetGetValueDialog::OnGet);
    // Close accepts without sending the edit's value.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(set);
    buttons->addWidget(get);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pValue);
    layout->addLayout(buttons);
}

SetGetValueDialog::~SetGetValueDialog() = default;

void SetGetValueDialog::OnSet()
{
    if (m_pEngine == nullptr)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The blank-trimmed text goes as it is; checking and converting it, and reporting any problem
    // through m_pUI, is left to KMRLedTestTimerLogic::Set. Both calls block the GUI thread under a
    // wait cursor.
    KMRLedTestTimerLogic::Set(*m_pEngine, *m_pUI, KMRQtUserInterface::ToKMR(m_pValue->text().trimmed()));
    QApplication::restoreOverrideCursor();
}

void SetGetValueDialog::OnGet()
{
    if (m_pEngine == nullptr)
        return;
    // The value starts at 0 and is shown in decimal, so it lies in 0..65535.
    uint16_t value = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool read = KMRLedTestTimerLogic::Get(*m_pEngine, *m_pUI, value);
    QApplication::restoreOverrideCursor();
    // On a failed read the edit keeps its previous text.
    if (read)
        m_pValue->setText(QString::number(value));
}
