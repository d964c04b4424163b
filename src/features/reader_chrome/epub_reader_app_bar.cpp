/*
 * Builds the reader's top bar and paints it over a blurred picture of the widget beneath. Button
 * clicks go out through the callbacks, while the reader pushes the title, search state and inset
 * in. The picture is a cached copy: it is taken when the bar is shown or a source is set, and
 * after that refreshBackdrop() has to be called whenever the page changes. The full title is kept
 * beside the shortened one, so each resize can shorten it anew.
 */
#include "features/reader_chrome/epub_reader_app_bar.h"

#include "features/reader_chrome/chrome_icon_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>

using ReaderChromeStyle::Icon;

EpubReaderAppBar::EpubReaderAppBar(Callbacks callbacks, QWidget *parent)
    : ReaderOverlay(parent), _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("EpubReaderAppBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, _topInset, 8, 0);
    row->setSpacing(0);
    _contents = new ChromeIconButton(Icon::Contents, QStringLiteral("Table of Contents"), kIconSize, this);
    connect(_contents, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onContents)
            _callbacks.onContents();
    });
    row->addWidget(_contents);
    row->addSpacing(8);
    _title = new QLabel(QStringLiteral("Loading..."), this);
    _title->setObjectName(QStringLiteral("appBarTitle"));
    QFont font = _title->font();
    font.setPointSizeF(13);
    font.setWeight(QFont::DemiBold);
    _title->setFont(font);
    _title->setWordWrap(true);
    // Room for two lines, with 2 pixels to spare.
    _title->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
    // The text's own width is ignored, so a long title cannot push the buttons apart; the stretch
    // factor gives the label whatever the row has left.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_title, 1);
    row->addSpacing(8);
    _search = new ChromeIconButton(Icon::Search, QStringLiteral("Search Book"), kIconSize, this);
    connect(_search, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onSearch)
            _callbacks.onSearch();
    });
    row->addWidget(_search);
    // Without the callback the button is never made and _ask stays null, which the other methods
    // check for. The click handler can therefore call it unchecked.
    if (_callbacks.onAskBook) {
        _ask = new ChromeIconButton(Icon::AskBook, QStringLiteral("Ask the Book (Beta)"), kIconSize, this);
        connect(_ask, &QAbstractButton::clicked, this, [this] { _callbacks.onAskBook(); });
        row->addWidget(_ask);
    }
    _layoutSettings = new ChromeIconButton(Icon::LayoutSettings, QStringLiteral("Layout Settings"), kIconSize, this);
    connect(_layoutSettings, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onLayoutSettings)
            _callbacks.onLayoutSettings();
    });
    row->addWidget(_layoutSettings);
    _appSettings = new ChromeIconButton(Icon::AppSettings, QStringLiteral("App Settings"), kIconSize, this);
    connect(_appSettings, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onAppSettings)
            _callbacks.onAppSettings();
    });
    row->addWidget(_appSettings);
    setShown(false, false);
}

QList<QWidget *> EpubReaderAppBar::controls() const
{
    QList<QWidget *> out{_contents, _title, _search};
    if (_ask)
        out << _ask;
    out << _layoutSettings << _appSettings;
    return out;
}

void EpubReaderAppBar::setAskAvailable(bool available)
{
    if (_ask)
        _ask->setVisible(available);
}

void EpubReaderAppBar::setTitle(const std::optional<QString> &title)
{
    const QString text = title.value_or(QStringLiteral("Loading..."));
    // Two lines at most, the rest elided.
    const QFontMetrics metrics(_title->font());
    // Before the first layout the label may have next to no width, so at least 40 pixels are
    // assumed.
    const int width = std::max(40, _title->width());
    QString shown = text;
    // The wrapped height is measured in a practically endless rectangle. If it exceeds two lines,
    // the text is cut to the length of two lines less two average characters, since word wrap
    // leaves gaps at line ends. A label 300 wide with 7 pixel characters gives 600 - 14 = 586.
    if (metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).height() > metrics.lineSpacing() * 2)
        shown = metrics.elidedText(text, Qt::ElideRight, width * 2 - metrics.averageCharWidth() * 2);
    _title->setText(shown);
    // resizeEvent() reads the unshortened text from here; starting from the label's text would
    // lose more of it with each resize.
    _title->setProperty("fullTitle", text);
}

void EpubReaderAppBar::setSearchOpen(bool open)
{
    _search->setIcon(open ? Icon::SearchOff : Icon::Search);
    // An empty colour puts the button back on its default one.
    _search->setIconColor(open ? std::optional<QColor>(ReaderChromeStyle::of(this).scheme.primary) : std::nullopt);
}

void EpubReaderAppBar::setTopInset(int inset)
{
    _topInset = inset;
    // The inset pads the row at the top and also adds to the height in placement(), so margins and
    // geometry have to change together.
    layout()->setContentsMargins(8, inset, 8, 0);
    place();
}

void EpubReaderAppBar::setBackdropSource(QWidget *source)
{
    _backdropSource = source;
    refreshBackdrop();
}

QRect EpubReaderAppBar::placement(const QSize &parentSize, qreal shown) const
{
    const int height = kHeight + _topInset;
    // The hidden position lies 10 pixels beyond the bar's own height. With no inset the top runs
    // from -66 at shown 0 through -33 at 0.5 to 0 at 1.
    const int hiddenTop = -height - 10;
    const int top = int(std::round(hiddenTop + (0 - hiddenTop) * shown));
    return QRect(0, top, parentSize.width(), height);
}

QImage EpubReaderAppBar::blurred(const QImage &source, double sigma)
{
    if (source.isNull() || sigma <= 0)
        return source;
    // Blur at a quarter of the size: the result is smooth anyway, and three
    // box passes of that radius approximate the Gaussian.
    const int scale = 4;
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                       .scaled(std::max(1, source.width() / scale), std::max(1, source.height() / scale),
                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double s = sigma / scale;
    // Picks the box width whose three passes have the variance of the wanted Gaussian. For sigma
    // 12, s is 3, the root of 37 is about 6.08, and half of it rounds to radius 3, a window of 7
    // pixels.
    const int radius = std::max(1, int(std::round(std::sqrt(12.0 * s * s / 3 + 1) / 2)));
    const int w = image.width();
    const int h = image.height();
    QImage temp(w, h, image.format());
    auto pass = [&](const QImage &in, QImage &out, bool horizontal) {
        const int length = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        for (int line = 0; line < lines; ++line) {
            auto px = [&](const QImage &img, int i) -> QRgb {
                // Positions beyond the ends repeat the edge pixel, so the borders do not darken.
                const int c = std::clamp(i, 0, length - 1);
                return horizontal ? reinterpret_cast<const QRgb *>(img.constScanLine(line))[c]
                                  : reinterpret_cast<const QRgb *>(img.constScanLine(c))[line];
            };
            int sum[4] = {0, 0, 0, 0};
            // Fills the window around pixel 0. From there it only slides, so the cost per pixel
            // does not grow with the radius.
            for (int i = -radius; i <= radius; ++i) {
                const QRgb p = px(in, i);
                sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p), sum[3] += qAlpha(p);
            }
            const int n = 2 * radius + 1;
            for (int i = 0; i < length; ++i) {
                const QRgb value = qRgba(sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n);
                if (horizontal)
                    reinterpret_cast<QRgb *>(out.scanLine(line))[i] = value;
                else
                    reinterpret_cast<QRgb *>(out.scanLine(i))[line] = value;
                // Moves the window on to pixel i + 1: the pixel entering on the right is added and
                // the one leaving on the left is taken off. This reads from in while writing to
                // out, so the two must be different images.
                const QRgb add = px(in, i + radius + 1);
                const QRgb sub = px(in, i - radius);
                sum[0] += qRed(add) - qRed(sub), sum[1] += qGreen(add) - qGreen(sub);
                sum[2] += qBlue(add) - qBlue(sub), sum[3] += qAlpha(add) - qAlpha(sub);
            }
        }
    };
    // Each round goes across into temp and back down into image, so image holds the result after
    // every round.
    for (int i = 0; i < 3; ++i) {
        pass(image, temp, true);
        pass(temp, image, false);
    }
    return image.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void EpubReaderAppBar::refreshBackdrop()
{
    QWidget *source = _backdropSource;
    // With nothing to show the old copy is dropped, so a stale page cannot appear when the bar
    // comes back.
    if (!source || !source->isVisible() || shownFraction() <= 0.0 || width() <= 0) {
        _backdrop = QImage();
        return;
    }
    // The bar's rectangle in the source's coordinates, cut to the source. mapFrom() requires the
    // bar's parent to be an ancestor of the source.
    const QRect under = QRect(source->mapFrom(parentWidget(), geometry().topLeft()), size()).intersected(source->rect());
    if (under.isEmpty()) {
        _backdrop = QImage();
        return;
    }
    _backdrop = blurred(source->grab(under).toImage(), kBlurSigma);
    update();
}

void EpubReaderAppBar::showEvent(QShowEvent *event)
{
    ReaderOverlay::showEvent(event);
    refreshBackdrop();
}

void EpubReaderAppBar::resizeEvent(QResizeEvent *event)
{
    ReaderOverlay::resizeEvent(event);
    // The property is missing until the first setTitle(), and the placeholder text needs no
    // shortening.
    if (_title->property("fullTitle").isValid())
        setTitle(_title->property("fullTitle").toString());
}

void EpubReaderAppBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    if (!_backdrop.isNull())
        painter.drawImage(0, 0, _backdrop);
    // The tint is laid over the copy, or stands alone when there is none.
    painter.fillRect(rect(), SchemeColors::withOpacity(colors.scheme.surface, 0.85));
    painter.fillRect(QRect(0, height() - 1, width(), 1), SchemeColors::withOpacity(colors.divider, 0.40));
}
