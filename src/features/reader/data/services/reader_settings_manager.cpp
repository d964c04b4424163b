/*
 * Fills the reader's settings from text entries in the database and tells listeners what changed.
 * init reads each value through a helper that puts a fallback where the entry gives nothing
 * usable, then hands it to assign, which compares, stores and signals. The layout revision moves
 * once, after the signals, so a slot called directly during init still sees the old number.
 */
#include "features/reader/data/services/reader_settings_manager.h"

#include "core/database/app_database.h"

#include <optional>

namespace {

double readDouble(AppDatabase &db, const QString &key, double fallback)
{
    const std::optional<QString> text = db.getSetting(key);
    if (!text)
        return fallback;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    return ok ? value : fallback;
}

// Only a missing entry takes the fallback; a stored empty text is returned as it is.
QString readText(AppDatabase &db, const QString &key, const QString &fallback)
{
    return db.getSetting(key).value_or(fallback);
}

// Only the exact lower-case words count. A missing entry equals neither, so it ends at the
// fallback just as "1" or "True" does.
bool readBool(AppDatabase &db, const QString &key, bool fallback)
{
    const std::optional<QString> text = db.getSetting(key);
    if (text == QStringLiteral("true"))
        return true;
    if (text == QStringLiteral("false"))
        return false;
    return fallback;
}

// Assigns and emits when the value changed; answers whether it did.
template <class T, class Signal>
bool assign(ReaderSettingsManager *manager, T &field, const T &value, Signal signal)
{
    if (field == value)
        return false;
    // Stored before the signal goes out, so that a slot calling the getter already reads the new
    // value.
    field = value;
    emit(manager->*signal)(value);
    return true;
}

} // namespace

ReaderSettingsManager::ReaderSettingsManager(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> ReaderSettingsManager::init(AppDatabase *database)
{
    _database = database;
    if (!database)
        co_return;
    AppDatabase &db = *database;
    // Read everything first so that a database error changes nothing.
    const double horizontalPadding = readDouble(db, QStringLiteral("reader_horizontal_padding"), 120.0);
    const double verticalPadding = readDouble(db, QStringLiteral("reader_vertical_padding"), 30.0);
    const double fontSize = readDouble(db, QStringLiteral("reader_font_size"), 22.0);
    const double blockSpacing = readDouble(db, QStringLiteral("reader_block_spacing"), 1.6);
    const double lineSpacing = readDouble(db, QStringLiteral("reader_line_spacing"), 1.7);
    const QString writingMode = readText(db, QStringLiteral("reader_writing_mode"), QStringLiteral("horizontal-tb"));
    const QString textAlign = readText(db, QStringLiteral("reader_text_align"), QStringLiteral("default"));
    const QString fontFamily = readText(db, QStringLiteral("reader_font_family"), QStringLiteral("epub_default"));
    const bool smartSelection = readBool(db, QStringLiteral("reader_smart_selection"), true);
    const bool pagination = readBool(db, QStringLiteral("reader_horizontal_pagination"), false);

    // With no stored entries the first load still counts as a change: horizontal padding, for one,
    // goes from the class's initial 24 to the fallback 120. The |= runs its right side in every
    // case, where || would skip the assignments after the first change.
    bool layoutChanged = false;
    layoutChanged |= assign(this, _horizontalPadding, horizontalPadding, &ReaderSettingsManager::horizontalPaddingChanged);
    layoutChanged |= assign(this, _verticalPadding, verticalPadding, &ReaderSettingsManager::verticalPaddingChanged);
    layoutChanged |= assign(this, _fontSize, fontSize, &ReaderSettingsManager::fontSizeChanged);
    layoutChanged |= assign(this, _blockSpacing, blockSpacing, &ReaderSettingsManager::blockSpacingChanged);
    layoutChanged |= assign(this, _lineSpacing, lineSpacing, &ReaderSettingsManager::lineSpacingChanged);
    layoutChanged |= assign(this, _writingMode, writingMode, &ReaderSettingsManager::writingModeChanged);
    layoutChanged |= assign(this, _textAlign, textAlign, &ReaderSettingsManager::textAlignChanged);
    assign(this, _fontFamily, fontFamily, &ReaderSettingsManager::fontFamilyChanged);
    assign(this, _smartSelectionEnabled, smartSelection, &ReaderSettingsManager::smartSelectionEnabledChanged);
    layoutChanged |= assign(this, _horizontalPaginationEnabled, pagination,
                            &ReaderSettingsManager::horizontalPaginationEnabledChanged);
    if (layoutChanged)
        _markLayoutSettingsChanged();
}
