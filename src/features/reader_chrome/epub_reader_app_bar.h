#pragma once

#include "features/reader_chrome/reader_overlay.h"

#include <QImage>
#include <QPointer>

#include <functional>
#include <optional>

class ChromeIconButton;
class QLabel;

// The top bar of the compact reader layout: contents, the book title,
// search, ask-the-book (only with its callback), layout and app settings,
// over a blurred copy of the page beneath it. Slides up out of view when
// hidden.
class EpubReaderAppBar : public ReaderOverlay
{
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    static constexpr int kIconSize = 22;
    static constexpr double kBlurSigma = 12.0;

    struct Callbacks
    {
        std::function<void()> onContents;
        std::function<void()> onSearch;
        std::function<void()> onLayoutSettings;
        std::function<void()> onAppSettings;
        std::function<void()> onAskBook; // the ask button exists only with it
    };

    EpubReaderAppBar(Callbacks callbacks, QWidget *parent);

    void setTitle(const std::optional<QString> &title);
    // The ask button only counts while a book is open to ask about.
    void setAskAvailable(bool available);
    void setSearchOpen(bool open);
    void setTopInset(int inset);
    // The widget whose pixels lie under the bar (the reading view).
    void setBackdropSource(QWidget *source);
    // Takes a new copy of the page under the bar (after the page changed).
    void refreshBackdrop();

    // The controls in their row order: buttons and the title.
    QList<QWidget *> controls() const;
    QLabel *titleLabel() const { return _title; }
    ChromeIconButton *searchButton() const { return _search; }
    ChromeIconButton *layoutSettingsButton() const { return _layoutSettings; }
    const QImage &backdrop() const { return _backdrop; }

    // A Gaussian-like blur (three box passes) of the image.
    static QImage blurred(const QImage &image, double sigma);

protected:
    QRect placement(const QSize &parentSize, qreal shown) const override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Callbacks _callbacks;
    int _topInset = 0;
    QLabel *_title = nullptr;
    ChromeIconButton *_contents = nullptr;
    ChromeIconButton *_search = nullptr;
    ChromeIconButton *_ask = nullptr;
    ChromeIconButton *_layoutSettings = nullptr;
    ChromeIconButton *_appSettings = nullptr;
    QPointer<QWidget> _backdropSource;
    QImage _backdrop;
};
