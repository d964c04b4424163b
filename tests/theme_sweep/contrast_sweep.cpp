#include "theme_sweep/contrast_sweep.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <vector>
#include <cmath>

namespace {

bool fixedColours(const QWidget *w, const QWidget *window)
{
    for (const QWidget *a = w; a; a = a->parentWidget()) {
        if (a->property("themeFixedColours").toBool())
            return true;
        if (a == window)
            break;
    }
    return false;
}

bool onInverseSurface(const QWidget *w, const QWidget *window)
{
    for (const QWidget *a = w; a; a = a->parentWidget()) {
        if (a->property("themeInverseSurface").toBool())
            return true;
        if (a == window)
            break;
    }
    return false;
}

bool hasVisibleText(const QString &text)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString plain = text;
    plain.remove(tags);
    plain.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    for (const QChar c : plain) {
        if (c.isLetterOrNumber() || c.isPunct() || c.isSymbol())
            return true;
    }
    return false;
}

bool isSymbolIcon(const QWidget *w)
{
    const auto *label = qobject_cast<const QLabel *>(w);
    const QString text = label ? label->text().trimmed() : QString();
    return text.size() == 1 && text.at(0).category() == QChar::Symbol_Other;
}

// The widget whose pixels hold the text, or nullptr when it shows none.
QWidget *textSurface(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->pixmap().isNull() && hasVisibleText(label->text()) ? w : nullptr;
    if (auto *tool = qobject_cast<QToolButton *>(w)) {
        if (!tool->icon().isNull() && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return nullptr;
        return hasVisibleText(tool->text()) ? w : nullptr;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return hasVisibleText(button->text()) ? w : nullptr;
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return hasVisibleText(edit->text()) || hasVisibleText(edit->placeholderText()) ? w : nullptr;
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return hasVisibleText(combo->currentText()) ? w : nullptr;
    if (auto *tabs = qobject_cast<QTabBar *>(w))
        return tabs->count() > 0 ? w : nullptr;
    if (auto *group = qobject_cast<QGroupBox *>(w))
        return hasVisibleText(group->title()) ? w : nullptr;
    if (auto *text = qobject_cast<QTextEdit *>(w))
        return hasVisibleText(text->toPlainText()) ? text->viewport() : nullptr;
    if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
        return hasVisibleText(plain->toPlainText()) ? plain->viewport() : nullptr;
    if (auto *view = qobject_cast<QAbstractItemView *>(w))
        return view->model() && view->model()->rowCount(view->rootIndex()) > 0 ? view->viewport() : nullptr;
    return nullptr;
}

// The part of the widget a person sees in the window's grab: clipped by its
// ancestors and without the siblings (of it or its ancestors) raised above.
QRegion visibleRegion(const QWidget *w, const QWidget *window)
{
    QRegion region(QRect(w->mapTo(window, QPoint(0, 0)), w->size()));
    for (const QWidget *a = w; a && a != window; a = a->parentWidget()) {
        const QWidget *parent = a->parentWidget();
        if (!parent)
            break;
        region &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
        const QObjectList &siblings = parent->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(a)) + 1; i > 0 && i < siblings.size(); ++i) {
            auto *s = qobject_cast<QWidget *>(siblings[i]);
            if (s && !s->isWindow() && s->isVisible())
                region -= QRect(s->mapTo(window, QPoint(0, 0)), s->size());
        }
    }
    return region;
}

QRegion withoutChildren(QRegion region, const QWidget *w, const QWidget *window)
{
    for (QObject *o : w->children()) {
        auto *c = qobject_cast<QWidget *>(o);
        if (c && !c->isWindow() && c->isVisible())
            region -= QRect(c->mapTo(window, QPoint(0, 0)), c->size());
    }
    return region;
}

struct Colours
{
    QRgb background = 0;
    double backgroundShare = 0;
    QRgb strongest = 0;
    double ratio = 1;
    qint64 pixels = 0;
};

Colours coloursIn(const QImage &image, const QRegion &region)
{
    Colours out;
    QHash<QRgb, int> counts;
    for (const QRect &r : region) {
        const QRect clipped = r & image.rect();
        for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = clipped.left(); x <= clipped.right(); ++x)
                ++counts[line[x] | 0xFF000000u];
        }
    }
    int best = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        out.pixels += it.value();
        if (it.value() > best) {
            best = it.value();
            out.background = it.key();
        }
    }
    if (out.pixels == 0)
        return out;
    out.backgroundShare = double(best) / double(out.pixels);
    // The text's own colour is the one farthest from the background; edge
    // pixels of glyphs only lie between the two. The text's strength is
    // the colour that three pixels reach or pass, so a stray dot of another
    // widget does not count, while a small glyph whose antialiased stems
    // give each strong pixel a shade of its own (a lone "4") still does;
    // with fewer pixels than that (a "?" of 10 px) the strongest one counts.
    std::vector<std::pair<double, QRgb>> byContrast;
    byContrast.reserve(size_t(counts.size()));
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        byContrast.emplace_back(ContrastSweep::contrastRatio(it.key(), out.background), it.key());
    std::sort(byContrast.begin(), byContrast.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    int reached = 0;
    for (const auto &[ratio, colour] : byContrast) {
        if (ratio <= 1.0)
            break;
        reached += counts.value(colour);
        if (reached >= 3) {
            out.ratio = ratio;
            out.strongest = colour;
            break;
        }
    }
    if (reached < 3 && !byContrast.empty() && byContrast.front().first > 1.0) {
        out.ratio = byContrast.front().first;
        out.strongest = byContrast.front().second;
    }
    return out;
}

QString hex(QRgb c)
{
    return QColor(c).name();
}

} // namespace

double ContrastSweep::luminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double ContrastSweep::contrastRatio(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString ContrastSweep::widgetPath(const QWidget *widget)
{
    QStringList parts;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        QString part = QString::fromLatin1(w->metaObject()->className());
        if (!w->objectName().isEmpty())
            part += QLatin1Char('#') + w->objectName();
        parts.prepend(part);
        if (w->isWindow())
            break;
    }
    return parts.join(QLatin1Char('/'));
}

void ContrastSweep::sweepWindow(QWidget *window, bool dark, const QString &stage)
{
    if (!window || !window->isVisible())
        return;
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto fail = [&](const QWidget *w, const QString &problem) {
        failures << QStringLiteral("%1 | %2 | %3 | %4")
                        .arg(stage, w->objectName().isEmpty() ? QStringLiteral("(unnamed)") : w->objectName(),
                             widgetPath(w), problem);
    };

    QList<QWidget *> widgets{window};
    widgets += window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // Dialogs opened from the window are QObject children of it but
        // drawn in grabs of their own.
        if (w->window() != window || !w->isVisible())
            continue;
        if (fixedColours(w, window) || !w->isEnabled())
            continue;
        const QRegion seen = visibleRegion(w, window);
        if (seen.isEmpty())
            continue;

        if (QWidget *surface = textSurface(w)) {
            QRegion textArea = withoutChildren(surface == w ? seen : visibleRegion(surface, window), surface, window);
            // A push button, tool button or combo box draws its frame in a darker shade
            // and its face as a gradient, one colour a row: the frame would
            // pass for the background the text lies on.
            const auto *tool = qobject_cast<QToolButton *>(w);
            if ((qobject_cast<QPushButton *>(w) || qobject_cast<QComboBox *>(w) || (tool && !tool->autoRaise())) &&
                w->width() > 12 && w->height() > 12)
                textArea &= QRect(w->mapTo(window, QPoint(3, 3)), w->size() - QSize(6, 6));
            const QRect bounds = textArea.boundingRect();
            // Scrolled or covered nearly out of sight: nothing to judge.
            const bool enough = bounds.height() >= std::min(surface->height(), 16) &&
                                bounds.width() >= std::clamp(surface->width() / 2, 8, 24);
            if (enough) {
                const Colours c = coloursIn(image, textArea);
                const int px = QFontInfo(w->font()).pixelSize();
                // A lone symbol (an arrow beside its label) is an icon: the
                // rule for graphics is 3:1.
                const double needed = px >= 18 || isSymbolIcon(w) ? 3.0 : 4.5;
                ++checkedTexts;
                // Thin (italic, light) glyphs cover few pixels whole, so the
                // strongest pixel falls a little short of the text's colour.
                if (c.ratio < needed * 0.95) {
                    if (!qEnvironmentVariableIsEmpty("QUORVEL_SWEEP_CROPS"))
                        image.copy(bounds).save(qEnvironmentVariable("QUORVEL_SWEEP_CROPS") + QLatin1Char('/') +
                                                QString::number(failures.size()) + QStringLiteral(".png"));
                    fail(w, QStringLiteral("text contrast %1:1 below %2:1 (%3 on %4, %5 px)")
                                .arg(c.ratio, 0, 'f', 2)
                                .arg(needed, 0, 'f', 1)
                                .arg(hex(c.strongest), hex(c.background))
                                .arg(px));
                }
            }
        }

        if (auto *bar = qobject_cast<QScrollBar *>(w)) {
            // A scroll bar belongs to the surface it scrolls: a black strip
            // in a light window or a white one in a dark window is a fault.
            // With something to scroll, that is its track: the thumb may
            // fill most of it and is meant to stand out.
            const QRgb surface = window->palette().color(QPalette::Window).rgb();
            const bool scrolls = bar->maximum() > bar->minimum();
            if (!scrolls) {
                const Colours c = coloursIn(image, seen);
                if (c.pixels >= 100 && contrastRatio(c.background, surface) > 3.0)
                    fail(w, QStringLiteral("scroll bar %1 stands out from the window's %2").arg(hex(c.background), hex(surface)));
            }
            // Its thumb is what stands out: a thumb paler than its track
            // reads the other way round (the track's part below a thumb at
            // the top passes for a thumb at the bottom, and a thumb moved
            // down leaves two such parts).
            if (scrolls) {
                QStyleOptionSlider option;
                option.initFrom(bar);
                option.orientation = bar->orientation();
                option.minimum = bar->minimum();
                option.maximum = bar->maximum();
                option.sliderPosition = bar->sliderPosition();
                option.sliderValue = bar->value();
                option.singleStep = bar->singleStep();
                option.pageStep = bar->pageStep();
                option.upsideDown = bar->invertedAppearance();
                option.subControls = QStyle::SC_All;
                const QPoint at = bar->mapTo(window, QPoint(0, 0));
                const QRect slider =
                    bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
                const QRect groove =
                    bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
                const QRegion thumbArea = seen & slider.translated(at);
                const QRegion trackArea = (seen & groove.translated(at)) - slider.translated(at);
                const Colours thumb = coloursIn(image, thumbArea);
                const Colours track = coloursIn(image, trackArea);
                if (track.pixels >= 100 && contrastRatio(track.background, surface) > 3.0)
                    fail(w, QStringLiteral("scroll bar %1 stands out from the window's %2").arg(hex(track.background), hex(surface)));
                if (thumb.pixels >= 20 && track.pixels >= 20 &&
                    contrastRatio(thumb.background, surface) <= contrastRatio(track.background, surface))
                    fail(w, QStringLiteral("scroll bar thumb %1 stands out less than its track %2 from the window's %3")
                                .arg(hex(thumb.background), hex(track.background), hex(surface)));
            }
            continue;
        }
        if (!dark || qobject_cast<QAbstractButton *>(w) || qobject_cast<QAbstractSlider *>(w) ||
            qobject_cast<QProgressBar *>(w) || onInverseSurface(w, window))
            continue;
        // Own background only: what the children cover is judged with them.
        const QRegion own = withoutChildren(seen, w, window);
        const QRect ownBounds = own.boundingRect();
        if (ownBounds.width() < 24 || ownBounds.height() < 24)
            continue;
        const Colours c = coloursIn(image, own);
        if (c.pixels >= 1500 && c.backgroundShare >= 0.5 && luminance(c.background) > 0.4)
            fail(w, QStringLiteral("light panel %1 in a dark window").arg(hex(c.background)));
    }
}

void ContrastSweep::checkOpaque(QWidget *panel, const QRect &area, const QString &stage)
{
    // QWidget::grab paints the panel's palette background under it first
    // (it grabs the panel as if it were a window), so a panel that leaves its
    // body for the page to fill looked opaque there. Rendered as the screen
    // composes it instead, without that background, over two backdrops of
    // opposite colours: a pixel whose colour follows the backdrop lets the
    // page show.
    // A drop shadow, which lies around the panel and not over its body,
    // renders nothing at all onto a filled image: it is off for the check.
    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(panel->graphicsEffect());
    const bool shadowOn = shadow && shadow->isEnabled();
    if (shadowOn)
        shadow->setEnabled(false);
    auto over = [&](QRgb backdrop) {
        QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(backdrop);
        panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.copy(area);
    };
    const QImage onBlack = over(0xFF000000u);
    const QImage onWhite = over(0xFFFFFFFFu);
    if (shadowOn)
        shadow->setEnabled(true);
    qint64 seeThrough = 0;
    int lowest = 255;
    for (int y = 0; y < onBlack.height(); ++y) {
        const auto *black = reinterpret_cast<const QRgb *>(onBlack.constScanLine(y));
        const auto *white = reinterpret_cast<const QRgb *>(onWhite.constScanLine(y));
        for (int x = 0; x < onBlack.width(); ++x) {
            // Over black and white a channel differs by 255 times what of
            // the backdrop shows through.
            const int through = std::max({qRed(white[x]) - qRed(black[x]), qGreen(white[x]) - qGreen(black[x]),
                                          qBlue(white[x]) - qBlue(black[x])});
            if (through > 0) {
                ++seeThrough;
                lowest = std::min(lowest, 255 - through);
            }
        }
    }
    ++checkedTexts;
    if (seeThrough > 0)
        failures << QStringLiteral("%1 | %2 | %3 | see-through panel: %4 of %5 pixels let the page show (alpha down to %6)")
                        .arg(stage, panel->objectName().isEmpty() ? QStringLiteral("(unnamed)") : panel->objectName(),
                             widgetPath(panel))
                        .arg(seeThrough)
                        .arg(qint64(onBlack.width()) * onBlack.height())
                        .arg(lowest);
}

namespace {

// How many pixels of a switch's image hold its knob on each side. The
// switch is what differs from the corner's colour (a check box may draw its
// indicator at its left end); within it, a pixel that stands out 3:1 from
// its mirror image across the middle and lies farther than it from the
// track's colour (the middle, where the knob never is) belongs to the knob.
// A knob-less pill is its own mirror image.
std::pair<int, int> knobPixels(const QImage &whole)
{
    const QRgb outside = whole.pixel(0, 0);
    QRect drawn;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            if (ContrastSweep::contrastRatio(whole.pixel(x, y), outside) > 1.2)
                drawn |= QRect(x, y, 1, 1);
    if (drawn.isEmpty())
        return {0, 0};
    const QImage image = whole.copy(drawn);
    const QRgb track = image.pixel(image.width() / 2, image.height() / 2);
    int left = 0;
    int right = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width() / 2; ++x) {
            const QRgb a = line[x];
            const QRgb b = line[image.width() - 1 - x];
            if (ContrastSweep::contrastRatio(a, b) < 3.0)
                continue;
            if (ContrastSweep::contrastRatio(a, track) > ContrastSweep::contrastRatio(b, track))
                ++left;
            else
                ++right;
        }
    }
    return {left, right};
}

} // namespace

void ContrastSweep::checkSwitches(QWidget *root, const QString &stage)
{
    QList<QCheckBox *> boxes = root->findChildren<QCheckBox *>();
    if (auto *self = qobject_cast<QCheckBox *>(root))
        boxes.prepend(self);
    for (QCheckBox *box : std::as_const(boxes)) {
        if (!box->isVisible() || hasVisibleText(box->text()) || box->width() * 10 < box->height() * 14)
            continue;
        QWidget *window = box->window();
        const bool was = box->isChecked();
        for (const bool on : {false, true}) {
            {
                const QSignalBlocker quiet(box);
                box->setChecked(on);
            }
            const QImage image =
                window->grab(QRect(box->mapTo(window, QPoint(0, 0)), box->size())).toImage().convertToFormat(
                    QImage::Format_RGB32);
            const auto [left, right] = knobPixels(image);
            const int knob = on ? right : left;
            const int other = on ? left : right;
            ++checkedTexts;
            // A knob of a few pixels' radius, on its own side.
            if (knob < 12 || knob < 3 * other)
                failures << QStringLiteral("%1 | %2 | %3 | switch without a knob when %4 (%5 knob pixels on its side, %6 on "
                                           "the other)")
                                .arg(stage, box->objectName().isEmpty() ? QStringLiteral("(unnamed)") : box->objectName(),
                                     widgetPath(box), on ? QStringLiteral("on") : QStringLiteral("off"))
                                .arg(knob)
                                .arg(other);
        }
        const QSignalBlocker quiet(box);
        box->setChecked(was);
    }
}

namespace {

// The most common colour of image within area outside hole, and the colour
// within hole that stands out most from it (reached by three pixels, as a
// thin outline's antialiased edge gives each pixel a shade of its own).
struct BoxOnBackground
{
    QRgb background = 0;
    QRgb ink = 0;
    double ratio = 1;
};

BoxOnBackground boxOnBackground(const QImage &image, const QRect &area, const QRect &hole)
{
    BoxOnBackground out;
    QHash<QRgb, int> around;
    QHash<QRgb, int> inside;
    const QRect seen = area & image.rect();
    for (int y = seen.top(); y <= seen.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = seen.left(); x <= seen.right(); ++x)
            ++(hole.contains(x, y) ? inside : around)[line[x] | 0xFF000000u];
    }
    int best = 0;
    for (auto it = around.constBegin(); it != around.constEnd(); ++it) {
        if (it.value() > best) {
            best = it.value();
            out.background = it.key();
        }
    }
    std::vector<std::pair<double, QRgb>> byContrast;
    for (auto it = inside.constBegin(); it != inside.constEnd(); ++it)
        byContrast.emplace_back(ContrastSweep::contrastRatio(it.key(), out.background), it.key());
    std::sort(byContrast.begin(), byContrast.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    int reached = 0;
    for (const auto &[ratio, colour] : byContrast) {
        reached += inside.value(colour);
        if (reached >= 3) {
            out.ratio = ratio;
            out.ink = colour;
            break;
        }
    }
    return out;
}

// The first row of the view that a person sees, can tick and has not
// ticked, or an invalid index.
QModelIndex uncheckedRow(const QAbstractItemView *view)
{
    const QAbstractItemModel *model = view->model();
    if (!model)
        return {};
    const QModelIndex root = view->rootIndex();
    const int column = qobject_cast<const QListView *>(view) ? qobject_cast<const QListView *>(view)->modelColumn() : 0;
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex index = model->index(row, column, root);
        const QVariant state = index.data(Qt::CheckStateRole);
        if (!state.isValid() || state.toInt() != Qt::Unchecked || !(index.flags() & Qt::ItemIsUserCheckable))
            continue;
        if (view->selectionModel() && view->selectionModel()->isSelected(index))
            continue;
        const QRect rect = view->visualRect(index);
        if (!rect.isEmpty() && view->viewport()->rect().contains(rect))
            return index;
    }
    return {};
}

} // namespace

void ContrastSweep::checkControlBorders(QWidget *root, const QString &stage)
{
    QWidget *window = root->window();
    auto report = [&](const QWidget *w, const BoxOnBackground &seen) {
        ++checkedTexts;
        if (seen.ratio >= 3.0 * 0.95)
            return;
        failures << QStringLiteral("%1 | %2 | %3 | check box outline %4 on %5 (%6:1, below 3.0:1)")
                        .arg(stage, w->objectName().isEmpty() ? QStringLiteral("(unnamed)") : w->objectName(),
                             widgetPath(w), QColor(seen.ink).name(), QColor(seen.background).name())
                        .arg(seen.ratio, 0, 'f', 2);
    };

    QList<QCheckBox *> boxes = root->findChildren<QCheckBox *>();
    if (auto *self = qobject_cast<QCheckBox *>(root))
        boxes.prepend(self);
    for (QCheckBox *box : std::as_const(boxes)) {
        // Switches (no label, wider than tall) show a knob instead.
        if (box->window() != window || !box->isVisible() || !box->isEnabled() || fixedColours(box, window) ||
            (!hasVisibleText(box->text()) && box->width() * 10 >= box->height() * 14))
            continue;
        if (visibleRegion(box, window).boundingRect() != QRect(box->mapTo(window, QPoint(0, 0)), box->size()))
            continue;
        const Qt::CheckState was = box->checkState();
        {
            const QSignalBlocker quiet(box);
            box->setCheckState(Qt::Unchecked);
        }
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        option.state |= QStyle::State_Off;
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QPoint at = box->mapTo(window, QPoint(0, 0));
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        report(box, boxOnBackground(image, QRect(at, box->size()), indicator.translated(at)));
        const QSignalBlocker quiet(box);
        box->setCheckState(was);
    }

    QList<QAbstractItemView *> views = root->findChildren<QAbstractItemView *>();
    if (auto *self = qobject_cast<QAbstractItemView *>(root))
        views.prepend(self);
    for (QAbstractItemView *view : std::as_const(views)) {
        if (view->window() != window || !view->isVisible() || !view->isEnabled() || fixedColours(view, window))
            continue;
        const QModelIndex index = uncheckedRow(view);
        if (!index.isValid())
            continue;
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = view->visualRect(index);
        option.index = index;
        option.widget = view;
        option.font = view->font();
        option.fontMetrics = QFontMetrics(option.font);
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        option.checkState = Qt::Unchecked;
        option.text = index.data(Qt::DisplayRole).toString();
        if (!option.text.isEmpty())
            option.features |= QStyleOptionViewItem::HasDisplay;
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        const QRect indicator = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        const QPoint at = view->viewport()->mapTo(window, QPoint(0, 0));
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        report(view, boxOnBackground(image, option.rect.translated(at), indicator.translated(at)));
    }
}

namespace {

// Whether w is placed over the scroll area by hand: a visible widget beside
// one of the area's ancestors, later in its parent's stacking order, kept
// out of its parent's layout.
bool floatsOver(const QWidget *w, const QAbstractScrollArea *area)
{
    const QWidget *parent = w->parentWidget();
    if (!parent || w->isWindow() || !w->isVisible() || w == area || w->isAncestorOf(area) || area->isAncestorOf(w))
        return false;
    const QWidget *branch = area;
    while (branch && branch->parentWidget() != parent)
        branch = branch->parentWidget();
    if (!branch)
        return false;
    if (parent->layout() && parent->layout()->indexOf(const_cast<QWidget *>(w)) >= 0)
        return false;
    // A button, or a group holding one (a tip pointing at the content is
    // meant to lie over it).
    if (!qobject_cast<const QAbstractButton *>(w) && !w->findChild<QAbstractButton *>())
        return false;
    const QObjectList &children = parent->children();
    return children.indexOf(const_cast<QWidget *>(w)) > children.indexOf(const_cast<QWidget *>(branch));
}

} // namespace

void ContrastSweep::checkFloatingOverScrolledEnds(QWidget *root, const QString &stage)
{
    QWidget *window = root->window();
    // Views may build and drop widgets as they scroll: everything is
    // looked at through guards.
    QList<QPointer<QAbstractScrollArea>> areas;
    for (QAbstractScrollArea *area : root->findChildren<QAbstractScrollArea *>())
        areas << area;
    if (auto *self = qobject_cast<QAbstractScrollArea *>(root))
        areas.prepend(self);
    for (const QPointer<QAbstractScrollArea> &area : std::as_const(areas)) {
        if (!area || !area->isVisible() || area->window() != window)
            continue;
        QScrollBar *bar = area->verticalScrollBar();
        if (bar->maximum() <= bar->minimum())
            continue;
        QWidget *view = area->viewport();
        const QRect viewInWindow(view->mapTo(window, QPoint(0, 0)), view->size());
        QList<QPointer<QWidget>> floating;
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (w->window() == window && floatsOver(w, area) &&
                QRect(w->mapTo(window, QPoint(0, 0)), w->size()).intersects(viewInWindow))
                floating << w;
        }
        if (floating.isEmpty())
            continue;
        const int was = bar->value();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        // The view alone: the floating buttons are not its children.
        const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                ++counts[line[x] | 0xFF000000u];
        }
        QRgb background = 0;
        int best = 0;
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
            if (it.value() > best) {
                best = it.value();
                background = it.key();
            }
        }
        for (const QPointer<QWidget> &w : std::as_const(floating)) {
            if (!w || !area)
                continue;
            const QRect under =
                QRect(view->mapFrom(window, w->mapTo(window, QPoint(0, 0))), w->size()) & image.rect();
            int content = 0;
            for (int y = under.top(); y <= under.bottom(); ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = under.left(); x <= under.right(); ++x)
                    // A shadow's faint edge is not content; text, covers and
                    // their captions are.
                    if (contrastRatio(line[x] | 0xFF000000u, background) > 1.5)
                        ++content;
            }
            ++checkedTexts;
            if (content > 12)
                failures << QStringLiteral("%1 | %2 | %3 | covers %4 content pixels of %5 scrolled to its end")
                                .arg(stage, w->objectName().isEmpty() ? QStringLiteral("(unnamed)") : w->objectName(),
                                     widgetPath(w))
                                .arg(content)
                                .arg(widgetPath(area));
        }
        if (!area)
            continue;
        bar->setValue(was);
        QCoreApplication::processEvents();
    }
}

void ContrastSweep::checkDialogEdge(QWidget *dialog, const QString &stage)
{
    QWidget *opener = dialog && dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (!opener || !dialog->isVisible() || !dialog->isWindow())
        return;
    const QImage own = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage beneath = opener->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect at(opener->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->size());
    int points = 0;
    int apart = 0;
    // One point of the edge: the dialog's two outermost pixels inward from
    // (x, y), against the window's pixel one step outward.
    const auto compare = [&](int x, int y, int dx, int dy) {
        const QPoint outside = at.topLeft() + QPoint(x - dx, y - dy);
        if (!beneath.rect().contains(outside))
            return;
        ++points;
        const QRgb under = beneath.pixel(outside) | 0xFF000000u;
        for (int step = 0; step < 2; ++step) {
            const QPoint inside(x + dx * step, y + dy * step);
            if (own.rect().contains(inside) && contrastRatio(own.pixel(inside) | 0xFF000000u, under) >= 1.3) {
                ++apart;
                return;
            }
        }
    };
    for (int x = 0; x < own.width(); ++x) {
        compare(x, 0, 0, 1);
        compare(x, own.height() - 1, 0, -1);
    }
    for (int y = 0; y < own.height(); ++y) {
        compare(0, y, 1, 0);
        compare(own.width() - 1, y, -1, 0);
    }
    ++checkedTexts;
    if (points > 0 && apart * 10 < points * 9)
        failures << QStringLiteral("%1 | %2 | %3 | dialog edge blends into the window beneath on %4 of %5 edge points")
                        .arg(stage, dialog->objectName().isEmpty() ? QStringLiteral("(unnamed)") : dialog->objectName(),
                             widgetPath(dialog))
                        .arg(points - apart)
                        .arg(points);
}

void ContrastSweep::checkClippedTexts(QWidget *root, const QString &stage)
{
    QList<QLabel *> labels = root->findChildren<QLabel *>();
    if (auto *self = qobject_cast<QLabel *>(root))
        labels.prepend(self);
    for (QLabel *label : std::as_const(labels)) {
        if (!label->isVisible() || !label->wordWrap() || !label->pixmap().isNull() || !hasVisibleText(label->text()))
            continue;
        ++checkedTexts;
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + 1)
            failures << QStringLiteral("%1 | %2 | %3 | text clipped: its lines need %4 px, it has %5")
                            .arg(stage, label->objectName().isEmpty() ? QStringLiteral("(unnamed)") : label->objectName(),
                                 widgetPath(label))
                            .arg(needed)
                            .arg(label->height());
    }
}

void ContrastSweep::sweepVisibleWindows(bool dark, const QString &stage)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowType() != Qt::ToolTip)
            sweepWindow(top, dark, stage);
    }
}
