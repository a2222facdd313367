// SetGetProtocolAddressDialog: protocol choice, 12 labelled address edits, "Set", "Get" and "DONE".
#include "SetGetProtocolAddressDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

SetGetProtocolAddressDialog::SetGetProtocolAddressDialog(QWidget* parent_i) : QDialog(parent_i)
{
    // The user interface object is parented to the dialog, so its message boxes are modal to this
    // dialog.
    m_pUI = std::make_unique<KMRQtUserInterface>(this);
    setWindowTitle(QStringLiteral("Set/Get Protocol Address"));
    m_pProtocol = new QComboBox;
    m_pProtocol->setObjectName(QStringLiteral("protocolType"));
    // Filled here so that the layout makes room for the names; selected when the dialog opens.
    for (const char* name : KMRProtocolAddressLogic::PROTOCOL_NAMES)
        m_pProtocol->addItem(QString::fromLatin1(name));
    // Row 0 holds the protocol choice, rows 1 to ADDRESS_COUNT the address edits, and the row
    // after that the buttons.
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("protocol Type:")), 0, 0);
    grid->addWidget(m_pProtocol, 0, 1);
    for (int i = 0; i < KMRProtocolAddressLogic::ADDRESS_COUNT; ++i)
    {
        // Labels start empty; their texts come from _ChangeCaption when the dialog is first shown.
        m_Labels[static_cast<size_t>(i)] = new QLabel;
        m_Edits[static_cast<size_t>(i)] = new QLineEdit;
        m_Edits[static_cast<size_t>(i)]->setMaximumWidth(70);
        grid->addWidget(m_Labels[static_cast<size_t>(i)], i + 1, 0);
        grid->addWidget(m_Edits[static_cast<size_t>(i)], i + 1, 1);
    }
    auto* set = new QPushButton(QStringLiteral("Set"));
    auto* get = new QPushButton(QStringLiteral("Get"));
    auto* done = new QPushButton(QStringLiteral("DONE"));
    set->setObjectName(QStringLiteral("set"));
    get->setObjectName(QStringLiteral("get"));
    for (QPushButton* button : {set, get, done})
        button->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(set);
    buttons->addWidget(get);
    buttons->addWidget(done);
    grid->addLayout(buttons, KMRProtocolAddressLogic::ADDRESS_COUNT + 1, 0, 1, 2);
    connect(set, &QPushButton::clicked, this, &SetGetProtocolAddressDialog::OnSet);
    connect(get, &QPushButton::clicked, this, &SetGetProtocolAddressDialog::OnGet);
    // DONE closes the dialog without sending anything, so edits that were not Set are dropped.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

SetGetProtocolAddressDialog::~SetGetProtocolAddressDialog() = default;

void SetGetProtocolAddressDialog::showEvent(QShowEvent* event_i)
{
    QDialog::showEvent(event_i);
    // Only the first show initialises; a later show keeps the current protocol and values. The
    // flag is set before the initialisation runs.
    if (!m_bInitialised)
    {
        m_bInitialised = true;
        _OnInitDialog();
    }
}

void SetGetProtocolAddressDialog::_OnInitDialog()
{
    // Selecting index 0 before the signal is connected below keeps the opening to a single Get.
    m_pProtocol->setCurrentIndex(0);
    _ChangeCaption(0);
    // Without an engine OnGet returns at once and the edits stay empty.
    OnGet();
    // Each later selection relabels the rows and reads that protocol's addresses, which overwrites
    // any values typed but not yet Set.
    connect(m_pProtocol, &QComboBox::currentIndexChanged, this,
            [this](int index_i)
            {
                _ChangeCaption(index_i);
                OnGet();
            });
}

int SetGetProtocolAddressDialog::_GetCurrentProtocolType() const
{
    return KMRProtocolAddressLogic::ProtocolType(m_pProtocol->currentIndex());
}

// This checks m_Addresses, not the edits, so _ReadAddresses must run before it, as OnSet does.
bool SetGetProtocolAddressDialog::_CheckAddressConsistency(int type_i) const
{
    return KMRProtocolAddressLogic::CheckAddressConsistency(type_i, m_Addresses);
}

void SetGetProtocolAddressDialog::_ChangeCaption(int index_i)
{
    const auto labels = KMRProtocolAddressLogic::Labels(index_i);
    // Only as many labels as Labels returns are changed; any further label keeps its old text.
    for (size_t i = 0; i < labels.size(); ++i)
        m_Labels[i]->setText(QString::fromLatin1(labels[i]));
}

void SetGetProtocolAddressDialog::_ReadAddresses()
{
    for (size_t i = 0; i < m_Addresses.size(); ++i)
        m_Addresses[i] = KMRProtocolAddressLogic::ByteFromText(m_Edits[i]->text().trimmed().toLatin1().constData());
}

void SetGetProtocolAddressDialog::_UpdateAddresses()
{
    for (size_t i = 0; i < m_Addresses.size(); ++i)
        m_Edits[i]->setText(QString::number(m_Addresses[i]));
}

// The addresses are read into a local array, and the dialog's values and edits change only when
// the read succeeded; on failure the edits keep what they showed. The call runs on the GUI thread
// under a wait cursor.
void SetGetProtocolAddressDialog::OnGet()
{
    if (m_pEngine == nullptr)
        return;
    // Zero-initialised so the array never holds stale data when it is passed in.
    KMRProtocolAddressLogic::Addresses addresses{};
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool read = KMRProtocolAddressLogic::Get(*m_pEngine, *m_pUI, _GetCurrentProtocolType(), addresses);
    QApplication::restoreOverrideCursor();
    if (!read)
        return;
    m_Addresses = addresses;
    _UpdateAddresses();
}

void SetGetProtocolAddressDialog::OnSet()
{
    if (m_pEngine == nullptr)
        return;
    // The edits are copied into m_Addresses even when the check below fails, so the rejected
    // values stay in the dialog's state.
    _ReadAddresses();
    const int type = _GetCurrentProtocolType();
    if (!_CheckAddressConsistency(type))
    {
        // Inconsistent addresses are refused with a message and nothing is sent to the controller.
        m_pUI->MessageBox(KMRProtocolAddressLogic::INCORRECT_ADDRESSES, "Error", EKMRIcon::Error, EKMRButtons::Ok);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    KMRProtocolAddressLogic::Set(*m_pEngine, *m_pUI, type, m_Addresses);
    QApplication::restoreOverrideCursor();
}
