/*
 * Asks a three-way question in a modal dialog and turns the way it ended into an optional answer.
 * The constructor lays out heading, text and buttons; the two answer buttons end the dialog with a
 * result code of their own, and Cancel goes through reject. The static ask opens the dialog over
 * the parent's window, waits for its end and translates the code: 2 becomes reading from the
 * current page, 3 becomes resuming, and any other code becomes no answer.
 */
#include "features/reader_chrome/tts_position_mismatch_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/reader_chrome/dialog_end.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

TtsPositionMismatchDialog::TtsPositionMismatchDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ttsPositionMismatchDialog"));
    setModal(true);
    AppTheme::apply(this, AppTheme::of(parent));
    const AppLocalizations &t = AppLocalizations::ofOrEnglish(parent);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    setWindowTitle(t.ttsPositionMismatchTitle());
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window,
                     scheme.surfaceContainerHigh.isValid() ? scheme.surfaceContainerHigh : scheme.surface);
    colours.setColor(QPalette::WindowText, scheme.onSurface);
    setPalette(colours);

    auto *layout = new QVBoxLayout(this);
    // As wide as the three buttons need; the text wraps within that.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    auto *heading = new QLabel(t.ttsPositionMismatchTitle(), this);
    heading->setObjectName(QStringLiteral("ttsMismatchTitle"));
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 500;"));
    layout->addWidget(heading);
    auto *text = new QLabel(t.ttsPositionMismatchDesc(), this);
    text->setObjectName(QStringLiteral("ttsMismatchText"));
    text->setWordWrap(true);
    text->setMinimumWidth(440);
    layout->addWidget(text);

    const QString textButton = QStringLiteral("QPushButton { background: transparent; color: {primary}; border: none;"
                                              " padding: 10px 12px; font-weight: 500; }");
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _cancel = new QPushButton(t.cancel(), this);
    _cancel->setObjectName(QStringLiteral("ttsMismatchCancelButton"));
    ThemedStyle::set(_cancel, textButton);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(_cancel);
    _readFromCurrentPage = new QPushButton(t.ttsReadFromCurrentPage(), this);
    _readFromCurrentPage->setObjectName(QStringLiteral("ttsReadFromCurrentPageButton"));
    ThemedStyle::set(_readFromCurrentPage, textButton);
    // Ends with 2 rather than through accept(), whose code 1 ask would translate to no answer.
    connect(_readFromCurrentPage, &QPushButton::clicked, this, [this] { done(kReadFromCurrentPage); });
    buttons->addWidget(_readFromCurrentPage);
    _resume = new QPushButton(t.ttsResumeLastPlayback(), this);
    _resume->setObjectName(QStringLiteral("ttsResumeLastPlaybackButton"));
    // As the default button this one also takes the Enter key, so Enter resumes the last playback.
    _resume->setDefault(true);
    ThemedStyle::set(_resume, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                             " border-radius: 18px; padding: 10px 20px; font-weight: 500; }"));
    connect(_resume, &QPushButton::clicked, this, [this] { done(kResumeLastPlayback); });
    buttons->addWidget(_resume);
    layout->addLayout(buttons);
    // Its parts were made after the theme took effect and kept the light
    // palette; the palette set afresh reaches them.
    const QPalette own = palette();
    // Setting an equal palette again would change nothing and stop there; the empty one in between
    // makes the second call a real change that is handed down to the children.
    setPalette(QPalette());
    setPalette(own);
}

QCoro::Task<std::optional<TtsPositionMismatchDialog::Choice>> TtsPositionMismatchDialog::ask(QWidget *parent)
{
    if (!parent)
        co_return std::nullopt;
    auto *dialog = new TtsPositionMismatchDialog(parent->window());
    // The window owns the dialog and may delete it while this coroutine waits, so after the wait
    // the dialog is reached through the guard, not the raw pointer.
    QPointer<TtsPositionMismatchDialog> guard(dialog);
    dialog->open();
    DialogEnd end{dialog};
    const int result = co_await end;
    if (!guard)
        co_return std::nullopt;
    // Deletion is left to the event loop, as the dialog may still be inside the call that ended
    // it. The result was copied before, so nothing below needs the dialog.
    guard->deleteLater();
    if (result == kReadFromCurrentPage)
        co_return Choice::readFromCurrentPage;
    if (result == kResumeLastPlayback)
        co_return Choice::resumeLastPlayback;
    co_return std::nullopt;
}
