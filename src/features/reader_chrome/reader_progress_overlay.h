#pragma once

#include "features/reader_chrome/book_progress_slider.h"
#include "features/reader_chrome/reader_overlay.h"

#include <QPointer>

class QVBoxLayout;

// The bottom-right overlay of a reader: an optional widget (the magnet
// toggle) above the progress card. Slides below the bottom edge when hidden.
class ReaderProgressOverlay : public ReaderOverlay
{
    Q_OBJECT
public:
    static constexpr int kShadowMargin = 6;

    ReaderProgressOverlay(BookProgressSlider::Callbacks callbacks, TtsState *ttsState, QWidget *parent);

    // The widget above the card, shown only while `show` is set.
    void setExtraWidget(QWidget *widget, bool show);
    bool isExtraWidgetShown() const { return _extra && _showExtra; }
    BookProgressSlider *card() const { return _card; }

protected:
    QRect placement(const QSize &parentSize, qreal shown) const override;
    void fitTo(const QSize &parentSize) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *_column = nullptr;
    BookProgressSlider *_card = nullptr;
    QPointer<QWidget> _extra;
    bool _showExtra = false;
};
