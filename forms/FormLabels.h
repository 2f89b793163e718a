#pragma once

class QGroupBox;
class QLabel;
class QPushButton;
class QString;
class QWidget;

// A plain-text label at its place, sized to its caption. Where the control beside it leaves
// less room than the caption needs (room > 0), the caption is drawn a little condensed rather
// than running into that control.
QLabel *placeLabel(QWidget *parent, const QString &caption, int x, int y, int room = -1);

// A push button of the windows' one size at its place. Enter never presses it by default: in
// these windows Enter moves on or posts, as each window says.
QPushButton *placeButton(QWidget *parent, const char *caption, int x, int y);

// Draws the group box's caption on its frame's top line, where the controls below it expect it;
// Qt's own style puts it above the frame, which then runs close over the first row.
void putCaptionOnFrame(QGroupBox *box);
