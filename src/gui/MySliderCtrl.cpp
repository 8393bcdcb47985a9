// SPDX-License-Identifier: Apache-2.0
#include "gui/MySliderCtrl.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace tarnflow {

// The flag is set after the base class has handled the move, and mouse tracking makes any movement
// over the control set it, with or without a button held.
CMySliderCtrl::CMySliderCtrl(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    setMouseTracking(true);  // any movement over the control counts, button held or not
}

void CMySliderCtrl::mouseMoveEvent(QMouseEvent* event) {
    QSlider::mouseMoveEvent(event);
    moved_ = true;
}

void CMySliderCtrl::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release reports, and only after movement; each left release clears the flag, so
    // a later click without movement stays silent.
    if (event->button() == Qt::LeftButton) {
        if (moved_) {
            emit Moved();
        }
        moved_ = false;
    }
    QSlider::mouseReleaseEvent(event);
}

void CMySliderCtrl::keyPressEvent(QKeyEvent* event) {
    // Every key press reports after the base class has handled it, even a key that leaves the
    // position unchanged.
    QSlider::keyPressEvent(event);
    emit Moved();
}

}  // namespace tarnflow
