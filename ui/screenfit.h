// SPDX-License-Identifier: Apache-2.0
// Keeps a dialog whose form is laid out in a scroll area on the screen, whatever the font and
// the scale.
#pragma once

#include <QRect>
#include <QSize>

class QDialog;
class QScrollArea;

// The largest outer size a window may take within the available area: room is left for the
// window manager's title bar and frame, which are not known before the window is shown.
QSize WindowLimit(const QDialog& dialog, const QRect& available);

// Fixes the dialog's size to what its layout needs to show the whole form in the area with the
// dialog's font. Where that is more than the screen holds, the dialog takes what there is and
// the form scrolls, while the rest of the dialog (its buttons) stays in view; a control that
// gets the focus is then scrolled into view. The size follows the form when it changes later:
// another font, a row added.
void FitDialogToScreen(QDialog& dialog, QScrollArea& area);
