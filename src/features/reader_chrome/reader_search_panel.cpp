#include "features/reader_chrome/reader_search_panel.h"

#include "core/theme/themed_style.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/reader_panel_tap_row.h"
#include "l10n/app_localizations.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr int kShadow = 8; // room around the card for its shadow

// The 24 px progress ring of a running search (stroke 2.5). It fills its
// square with the card's colour itself: a frame of a see-through ring
// repainted the card's shadow and the page under the panel 60 times a
// second, which took the reader's thread from the search it shows.
class BusyRing : public QWidget
{
public:
    explicit BusyRing(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(24, 24);
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            _angle = (_angle + 12) % 360;
            update();
        });
        timer->start(16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
        painter.fillRect(rect(), colors.scheme.surface);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(colors.scheme.primary, 2.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -_angle * 16, 270 * 16);
    }

private:
    int _angle = 0;
};

QString colorCss(const QColor &color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

QFont pixelFont(const QWidget *widget, int px, int weight = QFont::Normal)
{
    QFont font = widget->font();
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

ReaderSearchPanel::ReaderSearchPanel(Callbacks callbacks, QWidget *parent)
    : QWidget(parent), _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("ReaderSearchPanel"));
    ReaderChromeStyle::applyThemePalette(this);
    const AppLocalizations *texts = AppLocalizations::of(parent);

    // The whole panel.
    _card = new QWidget(this);
    _card->setObjectName(QStringLiteral("searchCard"));
    _card->setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(_card);
    column->setContentsMargins(12, 4, 8, 8);
    column->setSpacing(0);
    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    auto *icon = new ChromeIconButton(ReaderChromeStyle::Icon::Search, QString(), 18, _card);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setFocusPolicy(Qt::NoFocus);
    top->addWidget(icon);
    _field = new QLineEdit(_card);
    _field->setObjectName(QStringLiteral("searchField"));
    _field->setPlaceholderText(texts ? texts->searchBookHint() : QStringLiteral("Search book..."));
    _field->setFrame(false);
    _field->setTextMargins(0, 0, 0, 0);
    _field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    _field->installEventFilter(this);
    connect(_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (_callbacks.onSearch)
            _callbacks.onSearch(text);
    });
    connect(_field, &QLineEdit::textChanged, this, [this] { _updateClearButton(); });
    top->addWidget(_field, 1);
    _clear = new ChromeIconButton(ReaderChromeStyle::Icon::Close, QString(), 16, _card);
    _clear->setObjectName(QStringLiteral("searchClearButton"));
    connect(_clear, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onClear)
            _callbacks.onClear();
    });
    top->addWidget(_clear);
    _close = new ChromeIconButton(ReaderChromeStyle::Icon::Close, QString(), 20, _card);
    _close->setObjectName(QStringLiteral("searchCloseButton"));
    connect(_close, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onClose)
            _callbacks.onClose();
    });
    top->addWidget(_close);
    auto *topBox = new QWidget(_card);
    topBox->setFixedHeight(40);
    topBox->setLayout(top);
    top->setContentsMargins(0, 0, 0, 0);
    column->addWidget(topBox);
    auto *hint = new QLabel(QStringLiteral("↵ next  ·  ⇧↵ prev"), _card);
    hint->setObjectName(QStringLiteral("searchKeysHint"));
    hint->setFont(pixelFont(this, 11));
    QPalette faint = hint->palette();
    faint.setColor(QPalette::WindowText, ReaderChromeStyle::of(this).scheme.onSurfaceVariant);
    hint->setPalette(faint);
    column->addWidget(hint);
    _body = new QWidget(_card);
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(0, 4, 0, 0);
    _bodyLayout->setSpacing(0);
    column->addWidget(_body);

    // The pill.
    _pill = new QWidget(this);
    _pill->setObjectName(QStringLiteral("searchPill"));
    _pill->setFixedHeight(kPillHeight);
    auto *pillRow = new QHBoxLayout(_pill);
    pillRow->setContentsMargins(8, 4, 8, 4);
    pillRow->setSpacing(4);
    _backToResults = new ChromeIconButton(ReaderChromeStyle::Icon::Search, QStringLiteral("Back to results"), 20, _pill);
    _backToResults->setObjectName(QStringLiteral("backToResultsButton"));
    connect(_backToResults, &QAbstractButton::clicked, this, &ReaderSearchPanel::_unshrink);
    pillRow->addWidget(_backToResults);
    auto *divider = new QFrame(_pill);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedSize(1, 20);
    pillRow->addWidget(divider);
    _pillClose = new ChromeIconButton(ReaderChromeStyle::Icon::Close, QStringLiteral("Close search"), 18, _pill);
    _pillClose->setObjectName(QStringLiteral("pillCloseButton"));
    connect(_pillClose, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onClose)
            _callbacks.onClose();
    });
    pillRow->addWidget(_pillClose);
    _pill->hide();

    if (parent)
        parent->installEventFilter(this);
    _updateClearButton();
    _rebuildBody();
    _shownSize = _contentSize();
    _place();
}

QString ReaderSearchPanel::emphasisedExcerptHtml(const QString &excerpt, const QString &query,
                                                 const QColor &background, const QColor &foreground)
{
    if (query.isEmpty())
        return excerpt.toHtmlEscaped();
    QString html;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = excerpt.indexOf(query, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        html += excerpt.mid(from, at - from).toHtmlEscaped();
        html += QStringLiteral("<span style=\"font-weight:700; background-color:%1; color:%2\">%3</span>")
                    .arg(colorCss(background), colorCss(foreground), excerpt.mid(at, query.size()).toHtmlEscaped());
        from = at + query.size();
    }
    html += excerpt.mid(from).toHtmlEscaped();
    return html;
}

void ReaderSearchPanel::setState(const QString &query, const QList<SearchResult> &results, bool isSearching)
{
    if (query == _query && results == _results && isSearching == _isSearching && !_bodyState.isEmpty())
        return;
    // A running search only adds results at the end: the list made so far
    // stays, and rows are made only as far as the reader has scrolled.
    const bool extends = _bodyState == QStringLiteral("results") && _list && query == _query
                         && results.size() >= _results.size() && !results.isEmpty()
                         && std::equal(_results.cbegin(), _results.cend(), results.cbegin());
    _query = query;
    _results = results;
    _isSearching = isSearching;
    if (!extends) {
        _rebuildBody();
        return;
    }
    if (_busyRow)
        _busyRow->setVisible(_isSearching);
    _makeRowsAsFarAsSeen();
    _fitListHeight();
    _invalidateCard();
    _animateToContentSize();
}

QString ReaderSearchPanel::bodyText() const
{
    for (int i = 0; i < _bodyLayout->count(); ++i)
        if (auto *label = qobject_cast<QLabel *>(_bodyLayout->itemAt(i)->widget()))
            return label->text();
    return QString();
}

void ReaderSearchPanel::_rebuildBody()
{
    while (QLayoutItem *item = _bodyLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    _rows.clear();
    _list = nullptr;
    _listLayout = nullptr;
    _listScroll = nullptr;
    _busyRow = nullptr;
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto message = [&](const QString &text) {
        auto *label = new QLabel(text, _body);
        label->setObjectName(QStringLiteral("searchBodyMessage"));
        label->setFont(pixelFont(this, 13));
        label->setAlignment(Qt::AlignCenter);
        label->setContentsMargins(0, 16, 0, 16);
        _bodyLayout->addWidget(label);
    };
    auto busyRing = [&] {
        auto *box = new QWidget(_body);
        box->setObjectName(QStringLiteral("searchBusyRow"));
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(24, 24, 24, 24);
        row->addStretch(1);
        row->addWidget(new BusyRing(box));
        row->addStretch(1);
        _bodyLayout->addWidget(box);
        return box;
    };
    if (_isSearching && (_results.isEmpty() || _field->text().isEmpty())) {
        _bodyState = QStringLiteral("busy");
        busyRing();
    } else if (_field->text().isEmpty()) {
        _bodyState = QStringLiteral("typeSomething");
        message(texts ? texts->typeToSearch() : QStringLiteral("Type something to search"));
    } else if (_results.isEmpty()) {
        _bodyState = QStringLiteral("noResults");
        message(texts ? texts->searchNoResults() : QStringLiteral("No results found"));
    } else {
        // Results are listed as they are found; the ring under them says
        // the search goes on.
        _bodyState = QStringLiteral("results");
        auto *scroll = new QScrollArea(_body);
        scroll->setObjectName(QStringLiteral("searchResultList"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ThemedStyle::set(scroll, ThemedStyle::transparentScrollArea() +
                                     QStringLiteral(" QScrollArea > QWidget > QWidget { background: transparent; }"));
        auto *list = new QWidget;
        auto *listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(0);
        listLayout->addStretch(1);
        scroll->setWidget(list);
        _list = list;
        _listLayout = listLayout;
        _listScroll = scroll;
        _bodyLayout->addWidget(scroll);
        QScrollBar *bar = scroll->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, [this] { _makeRowsAsFarAsSeen(); });
        connect(bar, &QScrollBar::rangeChanged, this, [this] { _makeRowsAsFarAsSeen(); });
        _makeRowsAsFarAsSeen();
        _fitListHeight();
        _busyRow = busyRing();
        _busyRow->setVisible(_isSearching);
    }
    // A layout shows a new child only on a later turn of the event loop and
    // leaves hidden children out of its size: show them now, so the size
    // taken below is the size of what is about to be shown.
    for (int i = 0; i < _bodyLayout->count(); ++i)
        if (QWidget *w = _bodyLayout->itemAt(i)->widget())
            w->setVisible(w != _busyRow || _isSearching);
    _animateToContentSize();
}

void ReaderSearchPanel::_makeRowsAsFarAsSeen()
{
    if (!_list || _rows.size() >= _results.size())
        return;
    // Rows cover what is in view and a batch beyond it: a list of
    // thousands of results makes only the rows the reader scrolls to.
    qsizetype wanted = kRowBatch;
    if (_listScroll) {
        const QScrollBar *bar = _listScroll->verticalScrollBar();
        if (!_rows.isEmpty() && bar->maximum() > 0 && bar->value() + 2 * bar->pageStep() < bar->maximum())
            return;
        wanted = _rows.size() + kRowBatch;
    }
    const qsizetype until = std::min<qsizetype>(_results.size(), std::max<qsizetype>(wanted, kRowBatch));
    if (until <= _rows.size())
        return;
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    QWidget *list = _list;
    QVBoxLayout *listLayout = _listLayout;
    const int textWidth = kWidth - 12 - 8 - 16 - 16;
    constexpr int kRowGap = 6;
    // Showing a child of a shown list lays the whole list out at once: with
    // its layout off while the batch is added, that happens once a batch,
    // not once a row.
    listLayout->setEnabled(false);
    for (qsizetype i = _rows.size(); i < until; ++i) {
        // Rows go before the closing stretch. A layout shows a new child of
        // a shown list only on a later turn and leaves it out of its size
        // until then: shown now, the list's height below counts it.
        const auto add = [listLayout](QWidget *w) {
            listLayout->insertWidget(listLayout->count() - 1, w);
            w->show();
        };
        const SearchResult result = _results.at(i);
        if (i > 0) {
            auto *line = new QFrame(list);
            line->setFrameShape(QFrame::HLine);
            line->setFixedHeight(1);
            QPalette p = line->palette();
            p.setColor(QPalette::WindowText, colors.divider);
            line->setPalette(p);
            add(line);
        }
        QPointer<ReaderSearchPanel> self(this);
        // Two matches in one place (a PDF page) share a node id: their own
        // ids tell them apart.
        const QString nodeId = result.id.isEmpty() ? result.nodeId : result.id;
        auto *row = new ReaderPanelTapRow(
            [self, nodeId] {
                if (!self)
                    return;
                if (self->_callbacks.onResultTap)
                    self->_callbacks.onResultTap(nodeId);
                if (self)
                    self->_shrink();
            },
            0.06, list);
        row->setObjectName(QStringLiteral("searchResultRow"));
        auto *title = new QLabel(result.chapterTitle, row);
        title->setObjectName(QStringLiteral("resultChapterTitle"));
        title->setFont(pixelFont(this, 11, 600));
        title->setWordWrap(true);
        auto *index = new QLabel(QStringLiteral("#") + QString::number(result.paragraphIndex), row);
        // 11 px semi-bold: smaller or thinner digits stay under 4.5:1 in true dark.
        index->setFont(pixelFont(this, 11, 600));
        QPalette faint = index->palette();
        faint.setColor(QPalette::WindowText, colors.scheme.onSurfaceVariant);
        index->setPalette(faint);
        auto *excerpt = new QLabel(row);
        excerpt->setObjectName(QStringLiteral("resultExcerpt"));
        excerpt->setTextFormat(Qt::RichText);
        excerpt->setWordWrap(true);
        excerpt->setFont(pixelFont(this, 13));
        excerpt->setText(QStringLiteral("<div style=\"line-height:140%\">") +
                         emphasisedExcerptHtml(result.excerpt, _query, colors.scheme.primaryContainer,
                                               colors.scheme.onPrimaryContainer) +
                         QStringLiteral("</div>"));
        // The row places its labels itself, each measured once here: in a
        // layout, every label of every row was measured again (its rich
        // text laid out anew) whenever the list grew. Margins 8, the index
        // at the top right, the title beside it (at most two lines), the
        // excerpt 2 below (at most three lines).
        const int lineSpacing = QFontMetrics(title->font()).lineSpacing();
        const QSize indexSize = index->sizeHint();
        const int titleWidth = textWidth - indexSize.width() - kRowGap;
        const int titleHeight = std::min(lineSpacing * 2, std::max(lineSpacing, title->heightForWidth(titleWidth)));
        const int threeLines = int(QFontMetrics(excerpt->font()).height() * 1.4 * 3) + 2;
        const int excerptHeight = std::min(threeLines, excerpt->heightForWidth(textWidth));
        const int headHeight = std::max(titleHeight, indexSize.height());
        title->setGeometry(8, 8, titleWidth, titleHeight);
        index->setGeometry(8 + textWidth - indexSize.width(), 8, indexSize.width(), indexSize.height());
        excerpt->setGeometry(8, 8 + headHeight + 2, textWidth, excerptHeight);
        row->setFixedHeight(8 + headHeight + 2 + excerptHeight + 8);
        for (QLabel *label : {title, index, excerpt})
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        add(row);
        _rows << row;
    }
    listLayout->setEnabled(true);
    listLayout->invalidate();
    // Laid out at the height the rows need: squeezed into the list's old
    // height, every row would shrink now and grow back when the scroll area
    // sizes the list, each time laying its labels out anew.
    list->resize(list->width(), std::max(list->height(), list->sizeHint().height()));
    listLayout->activate();
    // Rows made on a scroll can grow a short list: the card follows.
    if (_fitListHeight() && _bodyState == QStringLiteral("results") && isVisible()) {
        _invalidateCard();
        _animateToContentSize();
    }
}

bool ReaderSearchPanel::_fitListHeight()
{
    if (!_list || !_listScroll)
        return false;
    // The list's height as laid out now; the scroll area sizes the list
    // itself (resizing it here to its own hint, narrower than the scroll
    // area, laid every row out twice, at each hand-over).
    _listLayout->activate();
    const int height = std::min(kMaxListHeight, _list->sizeHint().height());
    if (_listScroll->minimumHeight() == height && _listScroll->maximumHeight() == height)
        return false;
    _listScroll->setFixedHeight(height);
    return true;
}

void ReaderSearchPanel::_invalidateCard()
{
    // A child's new height reaches the card's layout only on a later turn:
    // the size taken now must already hold it. The card's layout keeps the
    // body's last size until the body says it changed, and the card then
    // grew to the list of the notice before (the ring over its last rows).
    _bodyLayout->invalidate();
    _body->updateGeometry();
    _card->layout()->invalidate();
}

void ReaderSearchPanel::_updateClearButton()
{
    _clear->setVisible(!_field->text().isEmpty());
    if (!_bodyState.isEmpty() && (_bodyState == QStringLiteral("typeSomething")) != _field->text().isEmpty())
        _rebuildBody();
}

QSize ReaderSearchPanel::_contentSize() const
{
    if (_isShrunk)
        return _pill->sizeHint() + QSize(2 * kShadow, 2 * kShadow);
    _card->layout()->activate();
    return QSize(kWidth, _card->sizeHint().height()) + QSize(2 * kShadow, 2 * kShadow);
}

void ReaderSearchPanel::setAnchor(int rightInset, int top)
{
    _rightInset = rightInset;
    _top = top;
    _place();
}

void ReaderSearchPanel::_place()
{
    const QSize size = _shownSize.isValid() ? _shownSize : _contentSize();
    // The card's own top-right corner sits on the anchor.
    const int right = parentWidget() ? parentWidget()->width() - _rightInset : kWidth;
    setGeometry(QRect(QPoint(right + kShadow - size.width(), _top - kShadow), size));
    const QRect inner = rect().adjusted(kShadow, kShadow, -kShadow, -kShadow);
    if (_isShrunk) {
        _pill->setGeometry(QRect(inner.topRight() - QPoint(_pill->sizeHint().width() - 1, 0),
                                 QSize(_pill->sizeHint().width(), kPillHeight)));
    } else {
        _card->setGeometry(QRect(inner.topRight() - QPoint(kWidth - 1, 0), QSize(kWidth, inner.height())));
    }
    update();
}

void ReaderSearchPanel::_animateToContentSize()
{
    const QSize target = _contentSize();
    if (_sizeAnimation)
        _sizeAnimation->stop();
    if (!isVisible() || !_shownSize.isValid() || _shownSize == target) {
        _shownSize = target;
        _place();
        return;
    }
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kAnimationMs);
    animation->setEasingCurve(ReaderChromeStyle::easeOutCubic());
    animation->setStartValue(_shownSize);
    animation->setEndValue(target);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _shownSize = value.toSize();
        _place();
    });
    _sizeAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ReaderSearchPanel::_runController(bool forward)
{
    if (_controller)
        _controller->stop();
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(int(kAnimationMs * (forward ? 1.0 - _controllerValue : _controllerValue)));
    animation->setStartValue(_controllerValue);
    animation->setEndValue(forward ? 1.0 : 0.0);
    const QEasingCurve curve = forward ? ReaderChromeStyle::easeOutCubic() : ReaderChromeStyle::easeInCubic();
    connect(animation, &QVariantAnimation::valueChanged, this, [this, curve](const QVariant &value) {
        _controllerValue = value.toReal();
        _cardOpacity = curve.valueForProgress(_controllerValue);
        update();
        _card->update();
    });
    _controller = animation;
    // The card's contents fade in with it while it comes back.
    if (forward) {
        auto *effect = new QGraphicsOpacityEffect(_card);
        effect->setOpacity(_cardOpacity);
        _card->setGraphicsEffect(effect);
        connect(animation, &QVariantAnimation::valueChanged, effect,
                [this, effect] { effect->setOpacity(_cardOpacity); });
        connect(animation, &QVariantAnimation::finished, _card, [this] { _card->setGraphicsEffect(nullptr); });
    }
    if (animation->duration() <= 0) {
        _card->setGraphicsEffect(nullptr);
        _controllerValue = forward ? 1.0 : 0.0;
        _cardOpacity = _controllerValue;
        delete animation;
        return;
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ReaderSearchPanel::_shrink()
{
    _field->clearFocus();
    if (_isShrunk)
        return;
    _isShrunk = true;
    _card->hide();
    _pill->show();
    _runController(false);
    _animateToContentSize();
}

void ReaderSearchPanel::_unshrink()
{
    if (_isShrunk) {
        _isShrunk = false;
        _pill->hide();
        _card->show();
        _runController(true);
        _animateToContentSize();
    }
    QPointer<ReaderSearchPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->_field->setFocus(Qt::ShortcutFocusReason);
    });
}

void ReaderSearchPanel::expand()
{
    _unshrink();
    QPointer<ReaderSearchPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->_field->setFocus(Qt::ShortcutFocusReason);
        self->_field->selectAll();
    });
}

void ReaderSearchPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && _callbacks.onClose) {
        _callbacks.onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ReaderSearchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            if (_callbacks.onClose)
                _callbacks.onClose();
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            if (key->modifiers() & Qt::ShiftModifier) {
                if (_callbacks.onPrevious)
                    _callbacks.onPrevious();
            } else if (_callbacks.onNext) {
                _callbacks.onNext();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReaderSearchPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QRectF inner = QRectF(_isShrunk ? _pill->geometry() : _card->geometry());
    const qreal radius = _isShrunk ? kPillHeight / 2.0 : 16.0;
    const qreal opacity = _isShrunk ? 1.0 : _cardOpacity;
    painter.setOpacity(opacity);
    ReaderChromeStyle::paintShadow(painter, inner, radius, QColor(0, 0, 0, colors.dark ? 90 : 40), 8, QPointF(0, 3));
    // Opaque: page text behind the results must not show through.
    painter.setBrush(colors.scheme.surface);
    painter.setPen(QPen(SchemeColors::withOpacity(colors.scheme.outlineVariant, 0.6), 1));
    painter.drawRoundedRect(inner.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void ReaderSearchPanel::focusQueryLater()
{
    QPointer<ReaderSearchPanel> panel(this);
    QTimer::singleShot(0, this, [panel] {
        if (!panel)
            return;
        panel->_field->setFocus(Qt::ShortcutFocusReason);
        panel->_field->selectAll();
    });
}
