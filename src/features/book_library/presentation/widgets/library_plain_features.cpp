/*
 * Lays out a list of short texts in a two-column grid, a check mark beside each. The constructor
 * builds the label pairs once and keeps them in _marks and _texts; _applyColors() then gives them
 * the scheme's colours, and does so again on a palette change. The labels belong to the widget as
 * its children, so the lists hold plain pointers.
 */
#include "features/book_library/presentation/widgets/library_plain_features.h"

#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>

namespace {

constexpr int kFeatureMarkSize = 16;

} // namespace

LibraryPlainFeatures::LibraryPlainFeatures(const QStringList &features, QWidget *parent)
    : QWidget(parent)
    , _features(features)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int row = 0;
    for (const QString &feature : features) {
        auto *mark = new QLabel(this);
        mark->setFixedSize(kFeatureMarkSize, kFeatureMarkSize);
        auto *text = new QLabel(feature, this);
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        QFont font = text->font();
        font.setPixelSize(13);
        text->setFont(font);
        // Top alignment keeps the mark beside the first line when a long text wraps.
        grid->addWidget(mark, row, 0, Qt::AlignTop);
        grid->addWidget(text, row, 1);
        _marks.append(mark);
        _texts.append(text);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    _applyColors();
}

void LibraryPlainFeatures::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        _applyColors();
}

void LibraryPlainFeatures::_applyColors()
{
    const SchemeColors colors = SchemeColors::of(this);
    // The mark is a pixmap with its colour painted in, so it has to be drawn anew for a new
    // palette; one pixmap serves the whole column.
    const QPixmap check = MaterialGlyphs::pixmap(MaterialGlyphs::CheckCircle, kFeatureMarkSize, colors.primary);
    for (QLabel *mark : std::as_const(_marks))
        mark->setPixmap(check);
    for (QLabel *text : std::as_const(_texts)) {
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, colors.onSurfaceVariant);
        text->setPalette(palette);
    }
}
