// KMRSliderMoves: one notification per finished move of a slider.
#pragma once

#include <QObject>
#include <QSlider>

#include <functional>

// A slider's move ends with a click on its track, a key, the wheel, or the release of a
// drag. Positions passed during a drag are not reported, only where the drag ended.
class KMRSliderMoves
{
public:
    static void OnMoveEnded(QSlider* slider_i, QObject* context_i, std::function<void(int)> ended_i)
    {
        QObject::connect(slider_i, &QSlider::valueChanged, context_i,
                         [slider_i, ended_i](int position_i)
                         {
                             if (!slider_i->isSliderDown())
                                 ended_i(position_i);
                         });
        QObject::connect(slider_i, &QSlider::sliderReleased, context_i,
                         [slider_i, ended_i] { ended_i(slider_i->value()); });
    }
};
