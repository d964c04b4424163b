/*
 * Runs the note editor as a frameless, translucent window laid over its host. The constructor
 * builds the controls once, while the geometry is worked out anew at each show event. The window
 * paints both the barrier and the rounded surface, and the child box only carries the layout.
 * Saving is a synchronous round trip: save() calls the callback, which may call showSaveFailure(),
 * and the _saveFailed flag brings that answer back before the dialog decides whether to close.
 */
#include "features/reader_chrome/mobile_note_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/scheme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

// At 800 high without a keyboard this gives min(560, 768) = 560; with a 400 keyboard it gives 368.
// The 160 floor applies only to the keyboard term, so a screen 200 high still yields 140.
double MobileNoteDialog::contentHeight(double screenHeight, double keyboardInset)
{
    return std::min(0.7 * screenHeight, std::max(screenHeight - keyboardInset - 32.0, double(kMinContentHeight)));
}

// A 400 wide screen gives 376 and a 1000 wide one stops at 480. Below 24 the result is 0 instead
// of a negative width.
double MobileNoteDialog::contentWidth(double screenWidth)
{
    return std::clamp(screenWidth - 2.0 * kInsetH, 0.0, double(kMaxContentWidth));
}

MobileNoteDialog::MobileNoteDialog(const std::optional<QString> &initialNote,
                                   std::function<void(const QString &)> onSave, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _onSave(std::move(onSave))
{
    setModal(true);
    // Lets the host show through the half-transparent barrier that paintEvent() fills.
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("MobileNoteDialog"));
    // May be null, so each button label below has an English fallback.
    const AppLocalizations *texts = AppLocalizations::of(parent);
    // A window of its own: it takes its host window's theme.
    if (parent && parent->window()->property("quorvelAppTheme").isValid())
        setPalette(AppTheme::paletteFor(AppTheme::of(parent)));

    _box = new QWidget(this);
    _box->setObjectName(QStringLiteral("noteDialogBox"));
    auto *column = new QVBoxLayout(_box);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(0);

    _controller = new QPlainTextEdit(_box);
    _controller->setObjectName(QStringLiteral("noteField"));
    _controller->setPlainText(initialNote.value_or(QString()));
    _controller->setPlaceholderText(QStringLiteral("Type your note here..."));
    QFont body = _controller->font();
    body.setPixelSize(16);
    _controller->setFont(body);
    // Border plus padding is 15 px in both states (1 + 14 and 2 + 13), so the text does not shift
    // when the field gains focus.
    ThemedStyle::set(_controller, QStringLiteral("QPlainTextEdit { border: 1px solid #E0E0E0; border-radius: 12px;"
                                                 " padding: 14px; background: transparent; color: {onSurface}; }"
                                                 "QPlainTextEdit:focus { border: 2px solid {primary}; padding: 13px; }"));
    {
        QPalette palette = _controller->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(0xFFBDBDBDu));
        _controller->setPalette(palette);
    }
    column->addWidget(_controller, 1);
    _failure = new QLabel(_box);
    _failure->setObjectName(QStringLiteral("noteSaveFailure"));
    _failure->setWordWrap(true);
    _failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ThemedStyle::set(_failure, QStringLiteral("QLabel { color: {error}; font-size: 14px; padding-top: 8px;"
                                              " background: transparent; }"));
    // A hidden label takes no room in the layout, so the field has that height until a failure is
    // shown.
    _failure->hide();
    column->addWidget(_failure);
    column->addSpacing(16);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    _cancelButton = new QPushButton(texts ? texts->cancel() : QStringLiteral("Cancel"), _box);
    _cancelButton->setObjectName(QStringLiteral("cancelButton"));
    _cancelButton->setFlat(true);
    _cancelButton->setCursor(Qt::PointingHandCursor);
    _cancelButton->setStyleSheet(
        QStringLiteral("QPushButton { color: #757575; border: none; padding: 8px 12px; background: transparent; }"));
    _saveButton = new QPushButton(texts ? texts->aiSave() : QStringLiteral("Save"), _box);
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _saveButton->setCursor(Qt::PointingHandCursor);
    _saveButton->setDefault(false);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one.
    _saveButton->setAutoDefault(false);
    _cancelButton->setAutoDefault(false);
    ThemedStyle::set(_saveButton, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                                 " border-radius: 8px; padding: 12px 24px; }"));
    row->addWidget(_cancelButton);
    row->addWidget(_saveButton);
    column->addLayout(row);

    connect(_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(_saveButton, &QPushButton::clicked, this, &MobileNoteDialog::save);
    _controller->setFocus();
}

MobileNoteDialog::~MobileNoteDialog() = default;

// The flag is cleared before every attempt, so an earlier failure cannot block a later success. It
// is read as soon as _onSave returns, so a failure has to be reported from within that call.
// Without a callback the dialog simply closes.
void MobileNoteDialog::save()
{
    const QString note = _controller->toPlainText().trimmed();
    _saveFailed = false;
    if (_onSave)
        _onSave(note);
    if (_saveFailed)
        return;
    accept();
}

void MobileNoteDialog::showSaveFailure(const QString &message)
{
    _saveFailed = true;
    _failure->setText(message);
    _failure->show();
    _controller->setFocus();
}

void MobileNoteDialog::_placeInParent()
{
    QWidget *host = parentWidget() ? parentWidget()->window() : nullptr;
    QRect screen;
    if (host)
        screen = QRect(host->mapToGlobal(QPoint(0, 0)), host->size());
    else if (QScreen *primary = this->screen())
        screen = primary->availableGeometry();
    setGeometry(screen);
    const int width = int(contentWidth(screen.width()));
    const int height = int(contentHeight(screen.height()));
    // The box is a child of the window that was just fitted to the host, so its position leaves
    // out the host's global offset. A 400 x 800 host gives a 376 x 560 box at (12, 120).
    _box->setGeometry((screen.width() - width) / 2, (screen.height() - height) / 2, width, height);
}

void MobileNoteDialog::showEvent(QShowEvent *event)
{
    _placeInParent();
    QDialog::showEvent(event);
    _controller->setFocus();
}

void MobileNoteDialog::mousePressEvent(QMouseEvent *event)
{
    // Presses that the box's children ignore also arrive here, so the position has to be tested
    // against the box.
    if (_barrierDismissible && !_box->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void MobileNoteDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 0x8A));
    QPainterPath path;
    path.addRoundedRect(QRectF(_box->geometry()), kRadius, kRadius);
    // Drawn after the barrier, which would otherwise darken it; the box's controls then paint on
    // top as child widgets.
    painter.fillPath(path, SchemeColors::of(this).surface);
}
