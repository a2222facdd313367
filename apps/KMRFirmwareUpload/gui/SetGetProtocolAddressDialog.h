// SetGetProtocolAddressDialog: "Set/Get Protocol Address", the controller's addresses per telegram protocol.
#pragma once

#include "FirmwareUpload.h"
#include "KMRQtUserInterface.h"
#include "KMRSmallDialogLogic.h"

#include <QDialog>

#include <array>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;

// Hand it the engine with SetFirmwareUpload before showing it; showing it the first time
// selects the first protocol and reads its addresses ("Get").
class SetGetProtocolAddressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SetGetProtocolAddressDialog(QWidget* parent_i = nullptr);
    ~SetGetProtocolAddressDialog() override;

    void SetFirmwareUpload(FirmwareUpload* engine_i) { m_pEngine = engine_i; }

    // The buttons "Set" and "Get".
    void OnSet();
    void OnGet();
    QComboBox* ProtocolCombo() const { return m_pProtocol; }
    QLineEdit* AddressEdit(int index_i) const { return m_Edits[static_cast<size_t>(index_i)]; }
    QLabel* AddressLabel(int index_i) const { return m_Labels[static_cast<size_t>(index_i)]; }

protected:
    void showEvent(QShowEvent* event_i) override;

private:
    // The dialog's opening: first entry, its labels and "Get".
    void _OnInitDialog();
    // The type byte of the selected entry (KMRProtocolAddressLogic::UNKNOWN_TYPE for none).
    int _GetCurrentProtocolType() const;
    // The check before setting, on the addresses last read from the edits.
    bool _CheckAddressConsistency(int type_i) const;
    // The 12 edits (decimal, cut to 8 bits) into the dialog's addresses.
    void _ReadAddresses();
    // The dialog's addresses into the 12 edits.
    void _UpdateAddresses();
    // The 12 labels of a combo box entry.
    void _ChangeCaption(int index_i);

    std::unique_ptr<KMRQtUserInterface> m_pUI;
    FirmwareUpload* m_pEngine = nullptr;
    bool m_bInitialised = false;
    KMRProtocolAddressLogic::Addresses m_Addresses{};
    QComboBox* m_pProtocol;
    std::array<QLabel*, KMRProtocolAddressLogic::ADDRESS_COUNT> m_Labels{};
    std::array<QLineEdit*, KMRProtocolAddressLogic::ADDRESS_COUNT> m_Edits{};
};
