#pragma once

#include "core/database/library_repair.h"
#include "core/utils/write_failure.h"

#include <QWidget>

class AppLocalizations;
class ProgressSpinner;
class QLabel;
class QPushButton;
class QToolButton;

// What the main window shows instead of the library when the library file
// cannot be used: it is damaged, or it cannot be opened or made at all (a
// full disk, a folder that cannot be written). In plain words, naming the
// file, with a way on that loses nothing: for a damaged file, recover what
// can be read or start a new library (the damaged file is kept either way);
// for one that cannot be opened, Retry. SQLite's text is only behind
// Details.
//
// The page stands where the window's root goes before any theme or text is
// on the window, so it puts the window's theme (the stored one, as far as
// it could be read) and texts on the window itself.
//
//   damaged ── Recover ──▶ busy ──▶ recovered ─┐
//      │ └──── Start new ─────────▶ startedNew ─┴─ Open the library ─▶ (the library)
//      └◀── actionFailed (the reason; the buttons again)
//   cannotOpen ── Retry ─▶ (the start-up tries again)
//      └ a cut-short repair whose files were changed: also Open as it is
//        (the repair is set aside, then the start-up tries again)
//   damagedElsewhere: a reader window; the main window repairs (no actions)
class LibraryProblemPage : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { damaged, damagedElsewhere, cannotOpen };
    enum class State { question, busy, recovered, startedNew, nothingReadable, actionFailed };
    Q_ENUM(State)

    // failure: the file (path), why (reason) and the technical text (detail).
    // texts may be null (English).
    LibraryProblemPage(Kind kind, const WriteFailure &failure, const QString &themeId, const AppLocalizations *texts,
                       QWidget *parent = nullptr);

    Kind kind() const { return _kind; }
    State state() const { return _state; }
    const WriteFailure &failure() const { return _failure; }
    QString themeId() const { return _themeId; }
    // Where the damaged file went (after recovering or starting anew).
    QString keptPath() const { return _keptPath; }

    // Says that the repair shown was begun by a run that was stopped in
    // its middle and finished by this start.
    void setFinishedAtStart(bool finished);

    // After an action.
    void showBusy();
    void showRecovered(const LibraryRepair::Recovery &recovery, const QString &booksFolder);
    void showStartedNew(const QString &keptPath, const QString &booksFolder);
    void showNothingReadable();
    void showActionFailed(const WriteFailure &failure);

    // What the page says (title, then the sentences), as shown.
    QString title() const;
    QString message() const;
    // The technical text behind Details.
    QString details() const;
    bool detailsShown() const;

    QPushButton *recoverButton() const { return _recover; }
    QPushButton *startNewButton() const { return _startNew; }
    QPushButton *retryButton() const { return _retry; }
    QPushButton *openLibraryButton() const { return _openLibrary; }
    QPushButton *openAsItIsButton() const { return _openAsItIs; }
    QToolButton *detailsButton() const { return _detailsButton; }
    // Puts the title, the message and the details on the clipboard.
    void copyReport();

signals:
    // The page moved to another state (busy, then what came of an action).
    void stateChanged(LibraryProblemPage::State state);
    void recoverRequested();
    void startNewRequested();
    void retryRequested();
    void openLibraryRequested();
    void openAsItIsRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    const AppLocalizations &_l10n() const;
    void _applyWindowLook();
    void _render();

    Kind _kind;
    State _state = State::question;
    // Nothing of the file is a library (no header, no page of rows).
    bool _noLibraryInFile = false;
    WriteFailure _failure;
    // The failure of the last action, and what came of the last one.
    WriteFailure _actionFailure;
    LibraryRepair::Recovery _recovery;
    bool _finishedAtStart = false;
    QString _keptPath;
    QString _booksFolder;
    QString _themeId;
    const AppLocalizations *_texts;
    bool _applyingLook = false;

    QLabel *_title;
    QLabel *_body;
    QLabel *_status;
    ProgressSpinner *_spinner;
    QPushButton *_recover;
    QPushButton *_startNew;
    QPushButton *_retry;
    QPushButton *_openLibrary;
    QPushButton *_openAsItIs;
    QToolButton *_detailsButton;
    QToolButton *_copyButton;
    QLabel *_details;
};
