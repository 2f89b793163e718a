/*
 * Places labels and buttons at fixed coordinates on the fixed-size forms.
 */
#include "forms/FormLabels.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

QLabel *placeLabel(QWidget *parent, const QString &caption, int x, int y, int room)
{
    auto *label = new QLabel(caption, parent);
    label->setTextFormat(Qt::PlainText);
    label->move(x, y);
    if (room > 0) {
        QFont font = label->font();
        // Narrows the font one percent at a time from 99 until the caption fits, stopping at 80,
        // so a caption that never fits ends at 80.
        for (int stretch = 99;
             QFontMetrics(font).horizontalAdvance(caption) > room && stretch >= 80; --stretch)
            font.setStretch(stretch);
        // When the loop changed nothing, the label keeps its inherited font rather than a copy
        // with a stretch set.
        if (font.stretch() != QFont::AnyStretch)
            label->setFont(font);
    }
    label->adjustSize();
    return label;
}

void putCaptionOnFrame(QGroupBox *box)
{
    if (QStyle *framed = QStyleFactory::create(QStringLiteral("Windows"))) {
        framed->setParent(box);
        box->setStyle(framed);
    }
}

QPushButton *placeButton(QWidget *parent, const char *caption, int x, int y)
{
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setGeometry(x, y, 102, 25);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}
