/*
 * Lets the user pick a highlight colour and hands its ARGB value to a callback. The constructor
 * builds one of two rows from the same palette, and either kind of button calls select with its
 * index. That index is the link between palette, object names and clicks, so the order of the
 * palette matters. The theme and the label language are read at construction and do not change
 * afterwards.
 */
#include "features/lookup/color_selector.h"

#include "l10n/app_localizations.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// One colour as a round dot with a white ring and a faint shadow.
class ColorDot : public QAbstractButton
{
public:
    // Two pixels more than the dot, 30 for a dot of 28, leave a one-pixel margin on each side for
    // the shadow.
    ColorDot(QColor color, QWidget *parent) : QAbstractButton(parent), _color(color)
    {
        setFixedSize(ColorSelector::kDotSize + 2, ColorSelector::kDotSize + 2);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Paints from back to front: the shadow, widened and shifted down so that it shows beneath the
    // dot, then the white disc, then the colour. The colour is inset by 2 on each side, so a
    // 28-pixel disc keeps a 24-pixel centre and a 2-pixel white ring.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF dot(1, 1, ColorSelector::kDotSize, ColorSelector::kDotSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 0x1F));
        painter.drawEllipse(dot.adjusted(-1, 0, 1, 2));
        painter.setBrush(Qt::white);
        painter.drawEllipse(dot);
        painter.setBrush(_color);
        painter.drawEllipse(dot.adjusted(2, 2, -2, -2));
    }

private:
    QColor _color;
};

} // namespace

const QList<ColorSelector::Entry> &ColorSelector::palette()
{
    // Built once and kept for the life of the program, so the returned reference stays valid.
    // Labels are functions rather than texts, so each look-up uses the language it is given.
    // Colours carry alpha in the top byte: 0xFFFFEB3B is opaque with red 255, green 235 and blue
    // 59.
    static const QList<Entry> entries = {
        {0xFFFFEB3Bu, [](const AppLocalizations &t) { return t.colorYellow(); }, "Yellow"},
        {0xFF69F0AEu, [](const AppLocalizations &t) { return t.colorGreen(); }, "Green"},
        {0xFF448AFFu, [](const AppLocalizations &t) { return t.colorBlue(); }, "Blue"},
        {0xFFFF4081u, [](const AppLocalizations &t) { return t.colorPink(); }, "Pink"},
        {0xFFFFAB40u, [](const AppLocalizations &t) { return t.colorOrange(); }, "Orange"},
    };
    return entries;
}

// Falls back to the built-in English name when no localizations are found.
QString ColorSelector::labelOf(const Entry &entry, const AppLocalizations *texts)
{
    return texts ? entry.label(*texts) : QString::fromLatin1(entry.englishLabel);
}

ColorSelector::ColorSelector(std::function<void(quint32)> onColorSelected, const QString &themeId, QWidget *parent)
    : QWidget(parent), _onColorSelected(std::move(onColorSelected)),
      _trueDark(themeId == QLatin1String("true_dark_red"))
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const AppLocalizations *texts = AppLocalizations::of(parent);
    if (!_trueDark) {
        for (int i = 0; i < palette().size(); ++i) {
            outer->addWidget(_buildColorDot(palette().at(i), i));
            outer->addSpacing(kDotSpacing);
        }
        outer->addStretch(1);
        // The dots are complete; the rest of the constructor builds only the row of names.
        return;
    }
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *row = new QWidget;
    row->setAutoFillBackground(false);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    for (int i = 0; i < palette().size(); ++i) {
        auto *button = new QPushButton(labelOf(palette().at(i), texts), row);
        button->setObjectName(QStringLiteral("color_%1").arg(i));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { color: #FF0000; font-size: 12px; font-weight: bold;"
                                             " text-decoration: underline; padding: 4px; border: none;"
                                             " background: transparent; }"));
        // The index is captured by value, as the loop variable is gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this, i] { select(i); });
        rowLayout->addWidget(button);
    }
    rowLayout->addStretch(1);
    scroll->setWidget(row);
    // Measured after the buttons are in the row: with both scroll bars off, the area has to be as
    // tall as the names, while a row that is too wide can still be scrolled sideways.
    scroll->setFixedHeight(row->sizeHint().height());
    outer->addWidget(scroll, 1);
}

QWidget *ColorSelector::_buildColorDot(const Entry &entry, int index)
{
    auto *dot = new ColorDot(QColor::fromRgba(entry.color), this);
    dot->setObjectName(QStringLiteral("color_%1").arg(index));
    dot->setToolTip(labelOf(entry, AppLocalizations::of(parentWidget())));
    connect(dot, &QAbstractButton::clicked, this, [this, index] { select(index); });
    return dot;
}

// An index outside the palette, or an empty callback, does nothing.
void ColorSelector::select(int index)
{
    if (index < 0 || index >= palette().size() || !_onColorSelected)
        return;
    _onColorSelected(palette().at(index).color);
}
