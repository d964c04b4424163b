/*
 * Moves reader settings between their stored texts and the values in force. Loading reads a text,
 * parses it if it is a number, falls back to a default and assigns it, which signals only a
 * difference. A setter runs the other way: it picks a key from the current book and writing mode,
 * writes the text, and then assigns the value. The five numbers share one table of fields,
 * signals, keys and defaults, so both directions treat them alike. init() supplies the database
 * that reads and writes go through, and loadBook() the book id that moves them from the global
 * keys to the book's own.
 */
#include "reader_stores/reader_settings_manager.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/utils/log_categories.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// The texts below are the stored form itself. Changing a key or suffix leaves the values saved
// under the old one unread.
const QString kTextAlignDefault = QStringLiteral("default");
const QString kFontFamilyDefault = QStringLiteral("epub_default");
const QString kGlobalWritingMode = QStringLiteral("reader_writing_mode");
const QString kGlobalTextAlign = QStringLiteral("reader_text_align");
const QString kSmartSelection = QStringLiteral("reader_smart_selection");
const QString kPagination = QStringLiteral("reader_horizontal_pagination");
// From here on these are suffixes, not whole keys: _bookKey() puts "reader_" and the book id in
// front, so book "b1" stores its mode under "reader_b1_writing_mode".
const QString kBookWritingMode = QStringLiteral("_writing_mode");
const QString kBookTextAlign = QStringLiteral("_text_align");
const QString kBookVerticalTextAlign = QStringLiteral("_vertical_text_align");
const QString kBookFontFamily = QStringLiteral("_font_family");
const QString kBookVerticalFontFamily = QStringLiteral("_vertical_font_family");
const QString kLastReadNode = QStringLiteral("_last_read_node");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The member pointers let one loop or one setter body serve all five numbers: the field is reached
// with this->*field and its signal emitted with this->*signal. Each number has three keys: one
// global, one for the book in horizontal writing, one for the book in vertical writing. There is
// no global vertical key.
struct ReaderSettingsManager::NumberSetting
{
    double ReaderSettingsManager::*field;
    void (ReaderSettingsManager::*signal)(double);
    QString globalKey;
    QString bookSuffix;
    QString verticalSuffix;
    double horizontalDefault; // the horizontal "Normal" preset
    double verticalDefault;   // the vertical "Compact" preset
    double unparsableAtInit;  // what init takes for a stored text that does not parse
};

// In the order init reads and writes them.
const ReaderSettingsManager::NumberSetting ReaderSettingsManager::kNumbers[5] = {
    {&ReaderSettingsManager::_horizontalPadding, &ReaderSettingsManager::horizontalPaddingChanged,
     QStringLiteral("reader_horizontal_padding"), QStringLiteral("_horizontal_padding"),
     QStringLiteral("_vertical_horizontal_padding"), 120.0, 56.0, 24.0},
    {&ReaderSettingsManager::_verticalPadding, &ReaderSettingsManager::verticalPaddingChanged,
     QStringLiteral("reader_vertical_padding"), QStringLiteral("_vertical_padding"),
     QStringLiteral("_vertical_vertical_padding"), 30.0, 32.0, 16.0},
    {&ReaderSettingsManager::_fontSize, &ReaderSettingsManager::fontSizeChanged, QStringLiteral("reader_font_size"),
     QStringLiteral("_font_size"), QStringLiteral("_vertical_font_size"), 22.0, 18.0, 18.0},
    {&ReaderSettingsManager::_blockSpacing, &ReaderSettingsManager::blockSpacingChanged,
     QStringLiteral("reader_block_spacing"), QStringLiteral("_block_spacing"),
     QStringLiteral("_vertical_block_spacing"), 1.6, 0.9, 1.0},
    {&ReaderSettingsManager::_lineSpacing, &ReaderSettingsManager::lineSpacingChanged,
     QStringLiteral("reader_line_spacing"), QStringLiteral("_line_spacing"),
     QStringLiteral("_vertical_line_spacing"), 1.7, 1.25, 1.5},
};

ReaderSettingsManager::ReaderSettingsManager(QObject *parent)
    : QObject(parent)
{
}

// The shortest form prints 120.0 as "120", which then becomes "120.0", while 1.6 prints as "1.6"
// and stays so. The minus sign is let through with the digits, so -5.0 also gets its ".0".
QString ReaderSettingsManager::formatNumber(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Plain integers get ".0"; exponents, "inf" and "nan" are left as they are.
    bool onlyDigits = !text.isEmpty();
    for (const QChar c : text) {
        if (!c.isDigit() && c != QLatin1Char('-'))
            onlyDigits = false;
    }
    if (onlyDigits)
        text += QStringLiteral(".0");
    return text;
}

// An absent text and one that does not parse both give none, so callers can chain value_or() with
// a default for either case.
std::optional<double> ReaderSettingsManager::parseNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    // QString::toDouble reads the C locale whatever the user's locale is.
    const double value = text->trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QString> ReaderSettingsManager::_read(const QString &key)
{
    if (!_database)
        return std::nullopt;
    return _database->getSetting(key);
}

// Without a database this returns normally, so _trySave() reports no failure and a setter still
// changes the value in memory.
void ReaderSettingsManager::_save(const QString &key, const QString &value)
{
    if (_database)
        _database->saveSetting(key, value);
}

void ReaderSettingsManager::_saveFirstValues(const QList<std::pair<QString, QString>> &entries)
{
    if (!_database || entries.isEmpty())
        return;
    // One transaction keeps the entries together. loadBook() depends on this: a stored writing
    // mode tells it that the book was opened before, so the mode must not be stored without the
    // values that go with it.
    try {
        _database->transaction([&] {
            for (const auto &[key, value] : entries)
                _database->saveSetting(key, value);
        });
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to store the first reader settings: ") +
                                             QString::fromUtf8(e.what());
    }
}

// Turns an exception of the write into a returned value, so a setter can stop before it touches
// its field. The failure is emitted as well as returned, which reaches listeners even when the
// caller drops the result.
std::optional<WriteFailure> ReaderSettingsManager::_trySave(const QString &key, const QString &value)
{
    try {
        _save(key, value);
        return std::nullopt;
    } catch (const std::exception &error) {
        const WriteFailure failure = DatabaseError::writeFailureOf(error);
        qCWarning(lcReader).noquote()
            << QStringLiteral("Failed to save the reader setting %1: ").arg(key) + failure.detail;
        emit saveFailed(failure);
        return failure;
    }
}

// Callers make sure a book is current first; without one the id part would be empty.
QString ReaderSettingsManager::_bookKey(const QString &suffix) const
{
    return QStringLiteral("reader_") + _currentBookId.value_or(QString()) + suffix;
}

QString ReaderSettingsManager::_scopedKey(const QString &globalKey, const QString &bookSuffix,
                                          const QString &verticalSuffix) const
{
    // Any mode other than kVertical counts as horizontal here. With book "b1" the font size goes
    // to "reader_b1_vertical_font_size" in vertical writing and to "reader_b1_font_size"
    // otherwise.
    if (!_currentBookId)
        return globalKey;
    return _bookKey(_writingMode == kVertical ? verticalSuffix : bookSuffix);
}

void ReaderSettingsManager::_bumpLayoutRevision()
{
    ++_layoutRevision;
    emit layoutRevisionChanged(_layoutRevision);
}

// Stores before it emits, so a slot that calls the getter sees the new value. The comparison is
// exact, unlike the tolerance in _setNumber(), and the layout revision is left to the caller.
void ReaderSettingsManager::_assignNumber(const NumberSetting &setting, double value)
{
    double &field = this->*setting.field;
    if (field == value)
        return;
    field = value;
    emit(this->*setting.signal)(value);
}

void ReaderSettingsManager::_assignText(QString ReaderSettingsManager::*field,
                                        void (ReaderSettingsManager::*signal)(const QString &), const QString &value)
{
    if (this->*field == value)
        return;
    this->*field = value;
    emit(this->*signal)(value);
}

std::optional<WriteFailure> ReaderSettingsManager::_setNumber(const NumberSetting &setting, double value)
{
    // The difference is taken from the value in force, not from the last one reported: at 18.0 a
    // call with 18.00005 is ignored, but small steps add up and pass once they are more than
    // 0.0001 away. NaN is refused here too, so it is never stored by a setter.
    const double difference = std::abs(value - this->*setting.field);
    // Slider drags report unchanged values: they must neither notify, write
    // nor invalidate laid-out chapters.
    if (std::isnan(difference) || difference <= 0.0001)
        return std::nullopt;
    if (const std::optional<WriteFailure> failure =
            _trySave(_scopedKey(setting.globalKey, setting.bookSuffix, setting.verticalSuffix), formatNumber(value)))
        return failure;
    _assignNumber(setting, value);
    _bumpLayoutRevision();
    return std::nullopt;
}

QCoro::Task<> ReaderSettingsManager::init(AppDatabase *database)
{
    _database = database;
    // The numbers, mode and alignment are all read before the first assignment, so an error in one
    // of these reads leaves the values as they were.
    std::optional<QString> numbers[5];
    for (int i = 0; i < 5; ++i)
        numbers[i] = _read(kNumbers[i].globalKey);
    const std::optional<QString> writingMode = _read(kGlobalWritingMode);
    const std::optional<QString> textAlign = _read(kGlobalTextAlign);
    // The stored font family is not read: the book's own fonts are always used.

    const bool allPresent = std::all_of(std::begin(numbers), std::end(numbers), [](const auto &n) { return n.has_value(); });
    QList<std::pair<QString, QString>> defaults;
    for (int i = 0; i < 5; ++i) {
        const NumberSetting &setting = kNumbers[i];
        // The fallback for an unparsable text depends on the other numbers. A font size stored as
        // "abc" becomes 18.0 when all five are present, but 22.0 when another one is missing.
        if (allPresent) {
            _assignNumber(setting, parseNumber(numbers[i]).value_or(setting.unparsableAtInit));
        } else if (numbers[i]) {
            _assignNumber(setting, parseNumber(numbers[i]).value_or(setting.horizontalDefault));
        } else {
            // A missing global number is filled in with its default. It goes
            // to the global key even when a book is loaded: a book's own
            // value is never overwritten by a global default.
            const double value = setting.horizontalDefault;
            const double difference = std::abs(value - this->*setting.field);
            // Written as a negation so that a NaN difference, for which every comparison is false,
            // also counts as a change and the default replaces it. Unlike the two branches above,
            // this one raises the layout revision, once for each number that changes.
            if (!(difference <= 0.0001)) {
                _assignNumber(setting, value);
                _bumpLayoutRevision();
            }
            // Queued even when the value in force already equals the default, since the key itself
            // is what is missing.
            defaults.append({setting.globalKey, formatNumber(value)});
        }
    }
    _saveFirstValues(defaults);
    // A missing mode or alignment keeps the value in force and, unlike a missing number, is not
    // written.
    if (writingMode)
        _assignText(&ReaderSettingsManager::_writingMode, &ReaderSettingsManager::writingModeChanged, *writingMode);
    if (textAlign)
        _assignText(&ReaderSettingsManager::_textAlign, &ReaderSettingsManager::textAlignChanged, *textAlign);
    _assignText(&ReaderSettingsManager::_fontFamily, &ReaderSettingsManager::fontFamilyChanged, kFontFamilyDefault);

    const std::optional<QString> smartSelection = _read(kSmartSelection);
    // The two switches treat a missing entry in opposite ways: smart selection is on unless the
    // text is exactly "false", pagination is off unless it is exactly "true".
    const bool smart = !smartSelection || *smartSelection != QStringLiteral("false");
    if (_smartSelectionEnabled != smart) {
        _smartSelectionEnabled = smart;
        emit smartSelectionEnabledChanged(smart);
    }
    const bool paginate = _read(kPagination) == QStringLiteral("true");
    if (_horizontalPaginationEnabled != paginate) {
        _horizontalPaginationEnabled = paginate;
        emit horizontalPaginationEnabledChanged(paginate);
    }
    co_return;
}

QCoro::Task<> ReaderSettingsManager::loadBook(const QString &bookId, const std::optional<QString> &detectedWritingMode)
{
    // Set before the first read, because _bookKey() builds the keys from it.
    _currentBookId = bookId;
    QString mode;
    if (const std::optional<QString> stored = _read(_bookKey(kBookWritingMode))) {
        mode = *stored;
    } else {
        // The book's first opening in this database.
        mode = detectedWritingMode && !detectedWritingMode->isEmpty() ? *detectedWritingMode : kHorizontal;
        const bool vertical = mode == kVertical;
        // Only the set of the opening mode is written. A book detected as vertical gets
        // "reader_b1_vertical_font_size" with "18.0", and its horizontal keys stay absent, so a
        // later switch to horizontal falls back to the global values.
        QList<std::pair<QString, QString>> first{{_bookKey(kBookWritingMode), mode}};
        for (const NumberSetting &setting : kNumbers) {
            first.append({_bookKey(vertical ? setting.verticalSuffix : setting.bookSuffix),
                          formatNumber(vertical ? setting.verticalDefault : setting.horizontalDefault)});
        }
        first.append({_bookKey(vertical ? kBookVerticalFontFamily : kBookFontFamily), kFontFamilyDefault});
        first.append({_bookKey(vertical ? kBookVerticalTextAlign : kBookTextAlign), kTextAlignDefault});
        _saveFirstValues(first);
    }
    _assignText(&ReaderSettingsManager::_writingMode, &ReaderSettingsManager::writingModeChanged, mode);
    // Reads the values back rather than using the list above, so a first opening, a failed first
    // write and a later opening all take the same path.
    _updateNotifiersForMode(mode);
    co_return;
}

// The modes differ in their fallback. A missing vertical value goes straight to its built-in
// default, while a missing horizontal one tries the global key first.
void ReaderSettingsManager::_updateNotifiersForMode(const QString &mode)
{
    if (!_database || !_currentBookId)
        return;
    if (mode == kVertical) {
        for (const NumberSetting &setting : kNumbers)
            _assignNumber(setting, parseNumber(_read(_bookKey(setting.verticalSuffix))).value_or(setting.verticalDefault));
        _assignText(&ReaderSettingsManager::_textAlign, &ReaderSettingsManager::textAlignChanged,
                    _read(_bookKey(kBookVerticalTextAlign)).value_or(kTextAlignDefault));
    } else {
        for (const NumberSetting &setting : kNumbers) {
            std::optional<QString> text = _read(_bookKey(setting.bookSuffix));
            // Only an absent text leads to the global key. A book text that does not parse takes
            // the default: "abc" gives a font size of 22.0 even when the global one is "20.0".
            if (!text)
                text = _read(setting.globalKey);
            _assignNumber(setting, parseNumber(text).value_or(setting.horizontalDefault));
        }
        std::optional<QString> align = _read(_bookKey(kBookTextAlign));
        if (!align)
            align = _read(kGlobalTextAlign);
        _assignText(&ReaderSettingsManager::_textAlign, &ReaderSettingsManager::textAlignChanged,
                    align.value_or(kTextAlignDefault));
    }
    _assignText(&ReaderSettingsManager::_fontFamily, &ReaderSettingsManager::fontFamilyChanged, kFontFamilyDefault);
}

// From here on the setters save under the global keys again, while the values of the closed book
// stay in force until something loads or sets others.
void ReaderSettingsManager::clearCurrentBook()
{
    _currentBookId.reset();
}

// This setter and the four after it pick their entry by position, so the order of kNumbers must
// match these indexes.
std::optional<WriteFailure> ReaderSettingsManager::setHorizontalPadding(double value)
{
    return _setNumber(kNumbers[0], value);
}

std::optional<WriteFailure> ReaderSettingsManager::setVerticalPadding(double value)
{
    return _setNumber(kNumbers[1], value);
}

std::optional<WriteFailure> ReaderSettingsManager::setFontSize(double value)
{
    return _setNumber(kNumbers[2], value);
}

std::optional<WriteFailure> ReaderSettingsManager::setBlockSpacing(double value)
{
    return _setNumber(kNumbers[3], value);
}

std::optional<WriteFailure> ReaderSettingsManager::setLineSpacing(double value)
{
    return _setNumber(kNumbers[4], value);
}

std::optional<WriteFailure> ReaderSettingsManager::setTextAlign(const QString &value)
{
    if (_textAlign == value)
        return std::nullopt;
    if (const std::optional<WriteFailure> failure =
            _trySave(_scopedKey(kGlobalTextAlign, kBookTextAlign, kBookVerticalTextAlign), value))
        return failure;
    _assignText(&ReaderSettingsManager::_textAlign, &ReaderSettingsManager::textAlignChanged, value);
    _bumpLayoutRevision();
    return std::nullopt;
}

std::optional<WriteFailure> ReaderSettingsManager::setWritingMode(const QString &value, IfNotSaved ifNotSaved)
{
    if (_writingMode == value)
        return std::nullopt;
    // The mode has a single key per book, without a vertical variant, because it is what decides
    // between the two sets; _scopedKey() is therefore not used.
    const std::optional<WriteFailure> failure =
        _trySave(_currentBookId ? _bookKey(kBookWritingMode) : kGlobalWritingMode, value);
    if (failure && ifNotSaved == IfNotSaved::keepStored)
        return failure;
    // Reached after a failed write as well when the caller chose applyForThisRun. The failure is
    // still returned at the end, so a returned failure does not by itself mean that the mode is
    // unchanged.
    _assignText(&ReaderSettingsManager::_writingMode, &ReaderSettingsManager::writingModeChanged, value);
    _bumpLayoutRevision();
    if (_currentBookId) {
        try {
            _updateNotifiersForMode(value);
        } catch (const std::exception &error) {
            // A damaged table: the mode's stored values cannot be read; the
            // ones shown stay.
            qCWarning(lcReader).noquote()
                << QStringLiteral("Failed to read the reader settings: ") + QString::fromUtf8(error.what());
        }
    }
    return failure;
}

std::optional<WriteFailure> ReaderSettingsManager::setHorizontalPaginationEnabled(bool enabled)
{
    if (_horizontalPaginationEnabled == enabled)
        return std::nullopt;
    // Saved under the global key even while a book is loaded, so the switch holds for all books.
    if (const std::optional<WriteFailure> failure = _trySave(kPagination, boolText(enabled)))
        return failure;
    _horizontalPaginationEnabled = enabled;
    emit horizontalPaginationEnabledChanged(enabled);
    _bumpLayoutRevision();
    return std::nullopt;
}

std::optional<WriteFailure> ReaderSettingsManager::setSmartSelection(bool enabled, IfNotSaved ifNotSaved)
{
    // Written before comparing, so a value that is in force but did not reach the database earlier
    // gets another try when it is set again.
    const std::optional<WriteFailure> failure = _trySave(kSmartSelection, boolText(enabled));
    if (failure && ifNotSaved == IfNotSaved::keepStored)
        return failure;
    if (_smartSelectionEnabled != enabled) {
        _smartSelectionEnabled = enabled;
        emit smartSelectionEnabledChanged(enabled);
    }
    return failure;
}

void ReaderSettingsManager::saveLastReadNode(const QString &position)
{
    if (!_database || !_currentBookId)
        return;
    // Goes through _save(), not _trySave(), so a failed write is thrown to the caller and
    // saveFailed() is not emitted. The key has no vertical variant: both writing modes share one
    // position.
    _save(_bookKey(kLastReadNode), position);
}

std::optional<QString> ReaderSettingsManager::getLastReadNode()
{
    if (!_database || !_currentBookId)
        return std::nullopt;
    return _read(_bookKey(kLastReadNode));
}
