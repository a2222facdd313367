// KMRBrightnessModifierDlg: "Modify Brightness", the brightness the sign test starts with.
#pragma once

#include "FirmwareUpload.h"

#include <QDialog>

#include <cstdint>

class QGroupBox;
class QSlider;

// The value follows the slider whenever a move of it ends: a click on the track, a key,
// or the release of a drag (not every position passed during the drag).
class KMRBrightnessModifierDlg : public QDialog
{
    Q_OBJECT
public:
    explicit KMRBrightnessModifierDlg(FirmwareUpload* engine_i, QWidget* parent_i = nullptr);

    // 30 until the slider is moved; 0 after "Cancel". Read it after the dialog closed.
    uint8_t GetCurrentBrightnessValue() const { return m_ucValue; }
    QSlider* Slider() const { return m_pSlider; }

public slots:
    void reject() override;

private:
    void _OnMoveEnded(int position_i);

    // Kept for the callers that hand the engine over; the dialog itself sends nothing.
    [[maybe_unused]] FirmwareUpload* m_pEngine;
    QGroupBox* m_pGroup;
    QSlider* m_pSlider;
    uint8_t m_ucValue = 30;
};
