#pragma once

#include "core/utils/write_failure.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class AppDatabase;

// The reader's layout settings of one window and the open book's last
// reading position, stored as texts in the database's setting entries
// (shared by every user of the machine; each window keeps its own values and
// sees another window's changes only at its next init() or loadBook()).
//
// Three scopes: global keys ("reader_font_size") while no book is loaded;
// once loadBook() ran, the book's own keys ("reader_<id>_font_size"), with a
// separate set for vertical writing ("reader_<id>_vertical_font_size") for
// the five numbers, the alignment and the font family. A setter saves into
// the scope and writing mode in force when it runs. The smart-selection and
// pagination switches are global only.
//
// Each value has its own signal, emitted only on a real change. Setters that
// change the layout raise layoutRevision(), which chapter layouts carry in
// their cache key; values loaded by init() and loadBook() change no revision.
//
// Everything is synchronous on the window's thread. The setters store
// before they change a value: one whose write fails changes nothing (no
// signal, no new revision, so the page is not laid out again), logs it,
// tells saveFailed() and answers why; they answer nothing when the value was
// saved. init(), loadBook() and saveLastReadNode() let database errors reach
// the caller. Without a database (before init) saves are skipped.
class ReaderSettingsManager : public QObject
{
    Q_OBJECT
public:
    static inline const QString kHorizontal = QStringLiteral("horizontal-tb");
    static inline const QString kVertical = QStringLiteral("vertical-rl");

    explicit ReaderSettingsManager(QObject *parent = nullptr);

    // Remembers the database and loads the global values; the five numbers
    // missing from the database are written with their defaults (a write
    // that fails is logged: the defaults are in force all the same). Keeps
    // the current book.
    QCoro::Task<> init(AppDatabase *database);
    // Makes the book the current scope and loads its values for its stored
    // writing mode. At the book's first opening the mode is the detected one
    // ("horizontal-tb" when none) and the mode's first-opening values are
    // written; when they cannot be, the book opens with the mode and the
    // values read as for a book without its own.
    QCoro::Task<> loadBook(const QString &bookId, const std::optional<QString> &detectedWritingMode = std::nullopt);
    // Forgets the current book; the values keep what they hold.
    void clearCurrentBook();
    std::optional<QString> currentBookId() const { return _currentBookId; }

    // Changes within 0.0001 of the current value are ignored.
    std::optional<WriteFailure> setHorizontalPadding(double value);
    std::optional<WriteFailure> setVerticalPadding(double value);
    std::optional<WriteFailure> setFontSize(double value);
    std::optional<WriteFailure> setBlockSpacing(double value);
    std::optional<WriteFailure> setLineSpacing(double value);
    std::optional<WriteFailure> setTextAlign(const QString &value);
    // What a setter does with a value it could not store: a user's change
    // keeps the stored value; one the reader makes itself (a book it cannot
    // show vertically, a missing tokenizer) holds for this run all the same,
    // since reading must not wait on a write.
    enum class IfNotSaved { keepStored, applyForThisRun };
    // With a book loaded, also shows the book's values of the new mode.
    std::optional<WriteFailure> setWritingMode(const QString &value, IfNotSaved ifNotSaved = IfNotSaved::keepStored);
    std::optional<WriteFailure> setHorizontalPaginationEnabled(bool enabled);
    // Always saved, even when unchanged; no revision change.
    std::optional<WriteFailure> setSmartSelection(bool enabled, IfNotSaved ifNotSaved = IfNotSaved::keepStored);

    // The position string ("<node id>/<offset>") of the current book; both do
    // nothing (the read answers none) without a database or a book.
    void saveLastReadNode(const QString &position);
    std::optional<QString> getLastReadNode();

    double horizontalPadding() const { return _horizontalPadding; }
    double verticalPadding() const { return _verticalPadding; }
    double fontSize() const { return _fontSize; }
    double blockSpacing() const { return _blockSpacing; }
    double lineSpacing() const { return _lineSpacing; }
    QString writingMode() const { return _writingMode; }
    QString textAlign() const { return _textAlign; }
    QString fontFamily() const { return _fontFamily; }
    bool smartSelectionEnabled() const { return _smartSelectionEnabled; }
    bool horizontalPaginationEnabled() const { return _horizontalPaginationEnabled; }
    int layoutRevision() const { return _layoutRevision; }

    // The stored form of a number: the shortest text that reads back to the
    // same double, always with a decimal point ("120.0", "1.6").
    static QString formatNumber(double value);
    // A locale-independent parse of a stored number; none when it does not parse.
    static std::optional<double> parseNumber(const std::optional<QString> &text);

signals:
    void horizontalPaddingChanged(double value);
    void verticalPaddingChanged(double value);
    void fontSizeChanged(double value);
    void blockSpacingChanged(double value);
    void lineSpacingChanged(double value);
    void writingModeChanged(const QString &value);
    void textAlignChanged(const QString &value);
    void fontFamilyChanged(const QString &value);
    void smartSelectionEnabledChanged(bool value);
    void horizontalPaginationEnabledChanged(bool value);
    void layoutRevisionChanged(int revision);
    // A setter's write did not reach the database; the value in force
    // stays.
    void saveFailed(const WriteFailure &failure);

private:
    // One of the five numbers: its field, signal, keys and defaults.
    struct NumberSetting;
    static const NumberSetting kNumbers[5];

    std::optional<WriteFailure> _setNumber(const NumberSetting &setting, double value);
    void _assignNumber(const NumberSetting &setting, double value);
    void _assignText(QString ReaderSettingsManager::*field, void (ReaderSettingsManager::*signal)(const QString &),
                     const QString &value);
    void _bumpLayoutRevision();
    void _updateNotifiersForMode(const QString &mode);
    // The key a layout setter saves under: the book's vertical or horizontal
    // key, or the global key without a book.
    QString _scopedKey(const QString &globalKey, const QString &bookSuffix, const QString &verticalSuffix) const;
    QString _bookKey(const QString &suffix) const;
    std::optional<QString> _read(const QString &key);
    void _save(const QString &key, const QString &value);
    // The first values of a scope, in one transaction. They are what is in
    // force anyway: a disk that cannot take them (full, read-only, damaged)
    // leaves them for the next opening, and the opening goes on.
    void _saveFirstValues(const QList<std::pair<QString, QString>> &entries);
    // _save for a setter: nothing when it was saved, else the failure
    // (logged and told); the setter puts its value back.
    std::optional<WriteFailure> _trySave(const QString &key, const QString &value);

    AppDatabase *_database = nullptr;
    std::optional<QString> _currentBookId;
    double _horizontalPadding = 24.0;
    double _verticalPadding = 16.0;
    double _fontSize = 18.0;
    double _blockSpacing = 1.0;
    double _lineSpacing = 1.5;
    QString _writingMode = kHorizontal;
    QString _textAlign = QStringLiteral("default");
    QString _fontFamily = QStringLiteral("epub_default");
    bool _smartSelectionEnabled = true;
    bool _horizontalPaginationEnabled = false;
    int _layoutRevision = 0;
};
