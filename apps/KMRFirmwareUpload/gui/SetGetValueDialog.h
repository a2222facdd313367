// SetGetValueDialog: "Set/Get LED Test Timer".
#pragma once

#include "FirmwareUpload.h"
#include "KMRQtUserInterface.h"

#include <QDialog>

#include <memory>

class QLineEdit;

// Reads and writes the timer only on request (nothing is read when it opens).
class SetGetValueDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SetGetValueDialog(FirmwareUpload* engine_i, QWidget* parent_i = nullptr);
    ~SetGetValueDialog() override;

    // The buttons "Set" and "Get".
    void OnSet();
    void OnGet();
    QLineEdit* ValueEdit() const { return m_pValue; }

private:
    std::unique_ptr<KMRQtUserInterface> m_pUI;
    FirmwareUpload* m_pEngine;
    QLineEdit* m_pValue;
};
