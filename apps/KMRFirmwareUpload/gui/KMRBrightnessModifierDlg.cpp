// KMRBrightnessModifierDlg: a slider 0..100 starting at 30; cancelling gives brightness 0.
#include "KMRBrightnessModifierDlg.h"

#include "KMRSliderMoves.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

KMRBrightnessModifierDlg::KMRBrightnessModifierDlg(FirmwareUpload* engine_i, QWidget* parent_i)
    : QDialog(parent_i), m_pEngine(engine_i)
{
    setWindowTitle(QStringLiteral("Modify Brightness"));
    // The title and the slider both start at 30 to match m_ucValue's initial value, so OK without
    // moving the slider gives 30.
    m_pGroup = new QGroupBox(QStringLiteral("Sign Brightness 30%"));
    m_pSlider = new QSlider(Qt::Horizontal);
    m_pSlider->setObjectName(QStringLiteral("brightness"));
    m_pSlider->setRange(0, 100);
    m_pSlider->setValue(30);
    m_pSlider->setMinimumWidth(220);
    auto* groupLayout = new QHBoxLayout(m_pGroup);
    groupLayout->addWidget(m_pSlider);
    // Only the end of a move reaches _OnMoveEnded, so the value and title change once per click,
    // key or released drag.
    KMRSliderMoves::OnMoveEnded(m_pSlider, this, [this](int position_i) { _OnMoveEnded(position_i); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Cancel goes to the overriding reject, which zeroes the value; OK goes straight to accept and
    // keeps whatever the slider last set.
    connect(buttons, &QDialogButtonBox::rejected, this, &KMRBrightnessModifierDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pGroup);
    layout->addWidget(buttons);
}

void KMRBrightnessModifierDlg::_OnMoveEnded(int position_i)
{
    // setRange(0, 100) keeps the position within 0..100, so the cast to uint8_t loses nothing.
    m_ucValue = static_cast<uint8_t>(position_i);
    m_pGroup->setTitle(QStringLiteral("Sign Brightness (%1 percent)").arg(m_ucValue));
}

// QDialog also calls reject on Escape and when the window is closed, so every way out other than
// OK yields 0.
void KMRBrightnessModifierDlg::reject()
{
    // The caller starts the test in any case; cancelling starts it dark.
    m_ucValue = 0;
    QDialog::reject();
}
