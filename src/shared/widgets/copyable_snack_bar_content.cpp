/*
 * Lays out the message in a row with its optional details, copy and close controls, and the
 * details text in a column below. The constructor adds the row as the column's first item, and
 * setDetails and setDismissible fetch it from there later. heightAtWidth repeats the spacings of
 * these layouts by hand, so a change to one needs the same change in the other. Toggling the
 * details and asking to close are only signalled; the owner resizes or closes in answer. A copy
 * shows its check through _setCopied, and a timer takes it back.
 */
#include "shared/widgets/copyable_snack_bar_content.h"

#include "shared/widgets/material_glyphs.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr int kIconSize = 18;
constexpr int kSwapMs = 200;

// An icon button without padding whose copy and check icons swap with a
// scale transition: the old icon shrinks away while the new one grows in.
class CopyIconButton : public QAbstractButton
{
public:
    explicit CopyIconButton(QWidget *parent)
        : QAbstractButton(parent)
        , _swap(new QVariantAnimation(this))
    {
        setCursor(Qt::PointingHandCursor);
        // A click on the icon leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(kIconSize, kIconSize);
        _swap->setStartValue(0.0);
        _swap->setEndValue(1.0);
        _swap->setDuration(kSwapMs);
        // The animation only supplies progress values; each one triggers a repaint, and paintEvent
        // works out the icon sizes.
        connect(_swap, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

    void setColours(const QColor &text, const QColor &check)
    {
        _text = text;
        _check = check;
        update();
    }

    void setCopied(bool copied)
    {
        // A repeated copy while the check is showing does not replay the transition.
        if (copied == _copied)
            return;
        _copied = copied;
        // start() does nothing on an animation that is still running, so it is stopped first and
        // the new swap begins at 0.
        _swap->stop();
        _swap->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // At rest the progress counts as 1, which draws the current icon at full size even before
        // the first swap has run.
        const qreal t = _swap->state() == QAbstractAnimation::Running ? _swap->currentValue().toReal() : 1.0;
        const auto paintIcon = [&](bool copiedIcon, qreal scale) {
            if (scale <= 0.0)
                return;
            const qreal s = kIconSize * scale;
            const QRectF box((width() - s) / 2.0, (height() - s) / 2.0, s, s);
            if (copiedIcon)
                MaterialGlyphs::paint(p, box, MaterialGlyphs::Check, _check);
            else {
                QColor icon = _text;
                icon.setAlphaF(0.8f);
                MaterialGlyphs::paint(p, box, MaterialGlyphs::ContentCopy, icon);
            }
        };
        // _copied already holds the new state, so its opposite is the outgoing icon. At t = 0.25
        // the old icon is 13.5 px wide and the new one 4.5 px.
        paintIcon(!_copied, 1.0 - t);
        paintIcon(_copied, t);
    }

private:
    QVariantAnimation *_swap;
    QColor _text;
    QColor _check;
    bool _copied = false;
};

} // namespace

CopyableSnackBarContent::CopyableSnackBarContent(const QString &message, bool copyable, QWidget *parent)
    : QWidget(parent)
    , _message(message)
    , _copyable(copyable)
    , _label(new QLabel(message, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Must stay the first item of the column: later calls take itemAt(0) as this row.
    column->addLayout(row);
    QFont font = _label->font();
    font.setPixelSize(14);
    _label->setFont(font);
    _label->setWordWrap(true);
    // Markup characters in a message are shown as they are and not read as rich text.
    _label->setTextFormat(Qt::PlainText);
    // A new policy drops the height-for-width that word wrap set: without it
    // the layout shares the bar's height between the message and the details
    // by their size hints, and a long message is cut when the details open.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    _label->setSizePolicy(policy);
    row->addWidget(_label, 1);
    if (_copyable) {
        auto *button = new CopyIconButton(this);
        button->setToolTip(QStringLiteral("复制内容"));
        connect(button, &QAbstractButton::clicked, this, &CopyableSnackBarContent::_copyToClipboard);
        // Kept as a plain QAbstractButton, because the icon class is local to this file. The
        // static casts further down rely on nothing but a CopyIconButton being stored here.
        _button = button;
        row->addWidget(_button, 0, Qt::AlignVCenter);
    }
}

void CopyableSnackBarContent::setDetails(const QString &details, const QString &showText, const QString &hideText)
{
    _details = details;
    _showText = showText;
    _hideText = hideText;
    // Empty details create no control, and a control that exists is not built a second time.
    if (details.isEmpty() || _detailsButton)
        return;
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("snackBarDetailsButton"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(showText);
    QFont buttonFont = button->font();
    buttonFont.setPixelSize(13);
    buttonFont.setUnderline(true);
    button->setFont(buttonFont);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    _detailsButton = button;
    auto *row = static_cast<QHBoxLayout *>(layout()->itemAt(0)->layout());
    // Index 1 is right after the message, which puts the control before the copy button.
    row->insertWidget(1, button, 0, Qt::AlignVCenter);

    _detailsLabel = new QLabel(details, this);
    _detailsLabel->setObjectName(QStringLiteral("snackBarDetails"));
    QFont font = _detailsLabel->font();
    font.setPixelSize(12);
    _detailsLabel->setFont(font);
    _detailsLabel->setWordWrap(true);
    _detailsLabel->setTextFormat(Qt::PlainText);
    _detailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Starts closed. detailsShown reads this hidden state, so no separate flag is kept.
    _detailsLabel->hide();
    static_cast<QVBoxLayout *>(layout())->addWidget(_detailsLabel);
    // Colours may have been set before the details exist, as the bar does in its constructor, so
    // the new widgets take over the message's palette.
    _detailsLabel->setPalette(_label->palette());
    button->setPalette(_label->palette());
    connect(button, &QToolButton::clicked, this, [this] { setDetailsShown(!detailsShown()); });
}

void CopyableSnackBarContent::setDismissible(const QString &toolTip)
{
    // A second call changes nothing, so the control and its signal connection exist once.
    if (_dismissButton)
        return;
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("snackBarDismissButton"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setFixedSize(kIconSize + 4, kIconSize + 4);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    // Before the first setColours call there is no valid colour; in that case setColours supplies
    // the icon later.
    if (_textColour.isValid())
        button->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, kIconSize, _textColour));
    _dismissButton = button;
    auto *row = static_cast<QHBoxLayout *>(layout()->itemAt(0)->layout());
    // Appended, so the close control follows the controls already in the row.
    row->addWidget(button, 0, Qt::AlignVCenter);
    connect(button, &QToolButton::clicked, this, &CopyableSnackBarContent::dismissRequested);
}

bool CopyableSnackBarContent::detailsShown() const
{
    // isHidden tells whether the label itself was hidden, so the answer holds even while the
    // window is not on screen.
    return _detailsLabel && !_detailsLabel->isHidden();
}

void CopyableSnackBarContent::setDetailsShown(bool shown)
{
    if (!_detailsLabel || shown == detailsShown())
        return;
    _detailsLabel->setVisible(shown);
    _detailsButton->setText(shown ? _hideText : _showText);
    // Emitted after the label and the button text have changed, because a listener that asks
    // heightAtWidth must get the new height.
    emit detailsToggled(shown);
}

// The message gets the width the controls leave: at 368, a copy button (18 + 8) and a close
// control (22 + 8) leave 312. The 8 is the row's spacing and the 6 before the details is the
// column's. The details run below the row and so use the full width.
int CopyableSnackBarContent::heightAtWidth(int width) const
{
    int room = 0;
    if (_button)
        room += _button->width() + 8;
    // This button has no fixed width, so its size hint is used; the hint changes as the text
    // switches between show and hide.
    if (_detailsButton)
        room += _detailsButton->sizeHint().width() + 8;
    if (_dismissButton)
        room += _dismissButton->width() + 8;
    int height = _label->heightForWidth(width - room);
    if (_detailsButton)
        height = qMax(height, _detailsButton->sizeHint().height());
    if (detailsShown())
        height += 6 + _detailsLabel->heightForWidth(width);
    return height;
}

void CopyableSnackBarContent::setColours(const QColor &text, const QColor &check)
{
    QPalette palette = _label->palette();
    // Labels draw with WindowText and tool buttons with ButtonText, so one palette serves both.
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::ButtonText, text);
    _label->setPalette(palette);
    if (_detailsLabel)
        _detailsLabel->setPalette(palette);
    if (_detailsButton)
        _detailsButton->setPalette(palette);
    // Remembered for a close control that is added later.
    _textColour = text;
    // The icon is made in a given colour and does not follow the palette, so it is built anew.
    if (_dismissButton)
        static_cast<QToolButton *>(_dismissButton)->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, kIconSize, text));
    if (_button)
        static_cast<CopyIconButton *>(_button)->setColours(text, check);
}

void CopyableSnackBarContent::_copyToClipboard()
{
    // With details the clipboard gets the message, an empty line and the details, whether or not
    // the details are open.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(_details.isEmpty() ? _message : _message + QStringLiteral("\n\n") + _details);
    _setCopied(true);
    QPointer<CopyableSnackBarContent> self(this);
    // The content can be destroyed during the wait, for instance when its bar is dismissed. With
    // this as the context object the call is then dropped, and the guarded pointer checks the same
    // again.
    QTimer::singleShot(copiedResetMs, this, [self] {
        if (self)
            self->_setCopied(false);
    });
}

void CopyableSnackBarContent::_setCopied(bool copied)
{
    // The state is recorded even without a button, so isCopied answers in either case.
    _copied = copied;
    if (!_button)
        return;
    static_cast<CopyIconButton *>(_button)->setCopied(copied);
    _button->setToolTip(copied ? QStringLiteral("已复制") : QStringLiteral("复制内容"));
}
