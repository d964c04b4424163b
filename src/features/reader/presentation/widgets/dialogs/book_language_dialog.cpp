/*
 * Reduces the many spellings of a language to the reader's own codes and lets the user choose
 * among them. Book metadata, settings, detector results and locales all pass through
 * normalizeReaderLanguageCode, so the rest compares plain codes. The dialog preselects a language
 * from the detected code or the interface language, and the awaitable show returns the code
 * picked, or none.
 */
#include "features/reader/presentation/widgets/dialogs/book_language_dialog.h"

#include "core/theme/app_theme.h"
#include "services/window_services.h"
#include "features/settings/settings_texts.h"
#include "features/settings/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "services/general_settings_manager.h"
#include "services/ui_language.h"
#include "services/ui_settings_manager.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QHash>
#include <QRegularExpression>

namespace {

// Expects text already trimmed and lower-cased; "Unknown" as written would not be recognised.
bool isPlaceholderValue(const QString &lowered)
{
    static const QStringList placeholders = {QStringLiteral("n/a"),  QStringLiteral("na"),
                                             QStringLiteral("none"), QStringLiteral("null"),
                                             QStringLiteral("und"),  QStringLiteral("undefined"),
                                             QStringLiteral("unknown")};
    return lowered.isEmpty() || placeholders.contains(lowered);
}

// Built once on first use. Keys must be lower case, because the lookup key is lower-cased first.
// Both "-" and "_" forms are listed since the separator is not normalised.
const QHash<QString, QString> &aliasTable()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> out;
        for (const char *key : {"en", "eng", "english"})
            out.insert(QString::fromUtf8(key), QStringLiteral("en"));
        for (const char *key : {"zh", "zho", "chi", "zh-cn", "zh_cn", "zh-hans", "zh_hans", "cn", "chinese",
                                "simplified chinese", "简体中文", "中文"})
            out.insert(QString::fromUtf8(key), QStringLiteral("zh_Hans"));
        for (const char *key : {"zh-tw", "zh_tw", "zh-hk", "zh_hk", "zh-hant", "zh_hant", "traditional chinese",
                                "繁體中文"})
            out.insert(QString::fromUtf8(key), QStringLiteral("zh_Hant"));
        for (const char *key : {"ja", "jp", "jpn", "japanese", "日本語"})
            out.insert(QString::fromUtf8(key), QStringLiteral("ja"));
        return out;
    }();
    return table;
}

// None means "ask the next source": it is the answer for "system" and equally for a language the
// reader does not support.
std::optional<QString> normalizedSetting(const QString &value)
{
    if (value == QLatin1String("system"))
        return std::nullopt;
    return BookLanguageDialog::normalizeReaderLanguageCode(value);
}

} // namespace

// Keeps the order of UILanguage::all(). The dialog falls back on the first entry, so the list must
// not be empty.
QList<ReaderLanguage> BookLanguageDialog::supportedReaderLanguages()
{
    QList<ReaderLanguage> out;
    for (const UILanguage &language : UILanguage::all()) {
        if (language.locale)
            out << ReaderLanguage{language.code, language.displayName};
    }
    return out;
}

// The match is exact and case-sensitive: "zh_Hans" is found, "zh_hans" is not.
std::optional<ReaderLanguage> BookLanguageDialog::supportedReaderLanguageForCode(const QString &code)
{
    for (const ReaderLanguage &language : supportedReaderLanguages()) {
        if (language.code == code)
            return language;
    }
    return std::nullopt;
}

// Whole-name aliases come before the split at the separator, because the second part decides
// between the Chinese scripts. " ZH_HK " becomes "zh_hk" and finds zh_Hant, while "en-GB" has no
// alias and is cut to "en". An alias result is returned without a look at the supported list.
std::optional<QString> BookLanguageDialog::normalizeReaderLanguageCode(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString key = value->trimmed().toLower();
    if (isPlaceholderValue(key))
        return std::nullopt;
    const auto alias = aliasTable().constFind(key);
    if (alias != aliasTable().constEnd())
        return *alias;
    QString first = key.split(QRegularExpression(QStringLiteral("[-_]"))).value(0);
    // A Chinese tag outside the alias table, such as "zh-sg", counts as Simplified; bare "zh" is
    // not a reader code.
    if (first == QLatin1String("zh"))
        first = QStringLiteral("zh_Hans");
    if (supportedReaderLanguageForCode(first))
        return first;
    return std::nullopt;
}

std::optional<QString> BookLanguageDialog::detectedLanguageToReaderCode(DetectedLanguage language)
{
    switch (language) {
    case DetectedLanguage::english:
        return normalizeReaderLanguageCode(QStringLiteral("en"));
    case DetectedLanguage::chinese:
        return normalizeReaderLanguageCode(QStringLiteral("zh_Hans"));
    case DetectedLanguage::japanese:
        return normalizeReaderLanguageCode(QStringLiteral("ja"));
    default:
        return std::nullopt;
    }
}

std::optional<QString> BookLanguageDialog::detectReaderLanguageCode(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return detectedLanguageToReaderCode(LanguageDetector::detectLanguage(text));
}

// Takes the first source that yields a reader code. With aux "system" and interface "zh-TW" the
// answer is zh_Hant, and the locale is not consulted.
QString BookLanguageDialog::getEffectiveUiLanguageCode(const QString &auxLanguage, const QString &uiLanguage,
                                                       const QLocale &locale)
{
    if (const auto aux = normalizedSetting(auxLanguage))
        return *aux;
    if (const auto ui = normalizedSetting(uiLanguage))
        return *ui;
    QString tag = QLocale::languageToCode(locale.language());
    const QString script =
        locale.script() == QLocale::AnyScript ? QString() : QLocale::scriptToCode(locale.script());
    const QString country =
        locale.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(locale.territory());
    // Appends the script or the country, not both. The alias table knows two-part names only:
    // "zh_Hant" maps to zh_Hant, but "zh_Hant_TW" would be cut to "zh" and come out as zh_Hans.
    // For other languages the addition is harmless, as "en_Latn" is cut to "en".
    if (!script.isEmpty())
        tag += QLatin1Char('_') + script;
    else if (!country.isEmpty())
        tag += QLatin1Char('_') + country;
    if (const auto fromLocale = normalizeReaderLanguageCode(tag))
        return *fromLocale;
    return QStringLiteral("en");
}

QString BookLanguageDialog::getEffectiveUiLanguageCode(const WindowServices &context, const QWidget *widget)
{
    return getEffectiveUiLanguageCode(context.generalSettingsManager().auxLanguage(),
                                      context.uiSettingsManager().languageCode(),
                                      widget ? widget->locale() : QLocale::system());
}

// Chooses the preselected entry in order: the detected language, the interface language, the first
// in the list. With nothing detected and the setting at "system", which normalises to none, it is
// the first.
BookLanguageDialog::BookLanguageDialog(const std::optional<QString> &detectedCode, const QString &uiLanguage,
                                       QWidget *parent)
    : QDialog(parent)
{
    const AppLocalizations &texts = settingsTexts(parent);
    setWindowTitle(texts.chooseImmersiveLanguage());
    setModal(true);
    setFixedWidth(kWidth);

    const QList<ReaderLanguage> languages = supportedReaderLanguages();
    const std::optional<QString> detected = normalizeReaderLanguageCode(detectedCode);
    QString initial = detected.value_or(normalizeReaderLanguageCode(uiLanguage).value_or(languages.first().code));
    // Needed because an alias can yield a code that is not in the supported list.
    if (!supportedReaderLanguageForCode(initial))
        initial = languages.first().code;

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(texts.chooseImmersiveLanguage(), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    title->setWordWrap(true);
    layout->addWidget(title);

    const std::optional<ReaderLanguage> detectedLanguage =
        detected ? supportedReaderLanguageForCode(*detected) : std::nullopt;
    if (detectedLanguage) {
        auto *line = new QLabel(texts.detectedFromBookSample(detectedLanguage->label), this);
        line->setObjectName(QStringLiteral("detectedLanguage"));
        line->setWordWrap(true);
        layout->addWidget(line);
        layout->addSpacing(12);
        _showsDetected = true;
    }

    auto *box = new QGroupBox(texts.otherSupportedLanguage(), this);
    auto *boxLayout = new QVBoxLayout(box);
    _choices = new QComboBox(box);
    // The code travels as item data behind the visible label; findData below and selectedCode both
    // rely on it.
    for (const ReaderLanguage &language : languages)
        _choices->addItem(language.label, language.code);
    _choices->setCurrentIndex(std::max(0, _choices->findData(initial)));
    boxLayout->addWidget(_choices);
    layout->addWidget(box);

    // Cancel first, then the filled "use" button, whatever the platform's order.
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(texts.cancel(), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setFlat(true);
    auto *use = new QPushButton(texts.useLanguage(), this);
    use->setObjectName(QStringLiteral("useLanguage"));
    use->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(use);
    layout->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(use, &QPushButton::clicked, this, &QDialog::accept);
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

QString BookLanguageDialog::selectedCode() const
{
    return _choices->currentData().toString();
}

// Opens the dialog without blocking and suspends until finished arrives, which both accept and
// reject emit.
QCoro::Task<std::optional<QString>> BookLanguageDialog::show(QWidget *parent, std::optional<QString> detectedCode,
                                                            QString uiLanguage)
{
    // The parent owns the dialog and may be destroyed while it is open, so the pointer is tested
    // again after the wait.
    QPointer<BookLanguageDialog> dialog = new BookLanguageDialog(detectedCode, uiLanguage, parent);
    // The dialog must outlive its closing, since selectedCode is read afterwards; deleteLater
    // below disposes of it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    std::optional<QString> chosen;
    if (dialog && result == QDialog::Accepted)
        chosen = dialog->selectedCode();
    if (dialog)
        dialog->deleteLater();
    co_return chosen;
}

// Reads the interface language before the wait, so a change of the setting while the dialog is
// open has no effect on it.
QCoro::Task<std::optional<QString>> BookLanguageDialog::show(QWidget *parent, const WindowServices &context,
                                                            std::optional<QString> detectedCode)
{
    const QString uiLanguage = context.uiSettingsManager().languageCode();
    QCoro::Task<std::optional<QString>> showing = show(parent, detectedCode, uiLanguage);
    std::optional<QString> chosen = co_await showing;
    co_return chosen;
}
