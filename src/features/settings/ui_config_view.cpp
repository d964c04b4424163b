/*
 * Builds the interface page with one combo box for the language and one for the theme, each item
 * carrying its code or id as data. Choosing an item starts a coroutine that asks the matching
 * manager to store it and, if that is refused, returns the box to the manager's current value.
 * Signals from the managers update the same boxes when the value changes elsewhere. Without a
 * manager the page still opens with default choices, but a selection is stored nowhere.
 */
#include "features/settings/ui_config_view.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "core/theme/reader_theme_preset_icon.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"
#include "services/theme_manager.h"
#include "services/ui_language.h"
#include "services/ui_settings_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/setting_save_failure.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 500;"));
    return label;
}

} // namespace

UIConfigView::UIConfigView(SettingsDependencies deps, bool isMobile, QWidget *parent)
    : QWidget(parent)
    , _deps(std::move(deps))
{
    setObjectName(QStringLiteral("uiConfigView"));
    const AppLocalizations &t = settingsTexts(parent ? parent : this);
    // These defaults stand in when the page is given no manager to ask.
    _selectedLanguageCode = _deps.ui ? _deps.ui->languageCode() : QStringLiteral("system");
    _selectedReaderThemeId = _deps.themes ? _deps.themes->themeId() : QStringLiteral("light");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(0);
    if (isMobile) {
        auto *heading = new QLabel(t.uiSettings(), this);
        heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
        layout->addWidget(heading);
        layout->addSpacing(8);
        auto *desc = new QLabel(t.uiSettingsDesc(), this);
        ThemedStyle::set(desc, QStringLiteral("color: {onSurfaceVariant};"));
        layout->addWidget(desc);
        layout->addSpacing(32);
    }

    layout->addWidget(fieldLabel(t.language(), this));
    layout->addSpacing(6);
    _language = new QComboBox(this);
    _language->setObjectName(QStringLiteral("uiLanguage"));
    _language->setMinimumHeight(44);
    for (const UILanguage &language : UILanguage::all())
        _language->addItem(language.displayName, language.code);
    // findData gives -1 for a code that is not in the list; the lower bound of 0 then shows the
    // first entry instead of an empty box.
    _language->setCurrentIndex(std::max(0, _language->findData(_selectedLanguageCode)));
    // activated reports choices by the user alone. With currentIndexChanged, the updates from the
    // manager's signals further down would start another write.
    connect(_language, &QComboBox::activated, this, [this](int index) {
        auto run = _chooseLanguage(_language->itemData(index).toString());
    });
    layout->addWidget(_language);
    layout->addSpacing(24);

    layout->addWidget(fieldLabel(t.theme(), this));
    layout->addSpacing(6);
    _theme = new QComboBox(this);
    _theme->setObjectName(QStringLiteral("uiTheme"));
    _theme->setMinimumHeight(44);
    _theme->setIconSize(QSize(18, 18));
    for (const ReaderThemePreset &preset : ReaderThemePreset::all()) {
        // Three ids have translated names; another preset shows the label it brings along. The id
        // is stored as item data, so the choice does not depend on the text shown.
        const QString label = preset.id == QLatin1String("light")           ? t.readerThemeLight()
                              : preset.id == QLatin1String("dark")          ? t.readerThemeDark()
                              : preset.id == QLatin1String("true_dark_red") ? t.themeTrueDarkBeta()
                                                                            : preset.label;
        _theme->addItem(readerThemePresetIcon(preset), label, preset.id);
    }
    _theme->setCurrentIndex(std::max(0, _theme->findData(_selectedReaderThemeId)));
    connect(_theme, &QComboBox::activated, this, [this](int index) {
        auto run = _chooseTheme(_theme->itemData(index).toString());
    });
    layout->addWidget(_theme);
    layout->addStretch(1);

    // A choice made meanwhile in another window (or elsewhere in this one)
    // shows here at once.
    if (_deps.themes) {
        // Passing this as the context object ends the connection with the page, so the handler
        // cannot run on a destroyed one.
        connect(_deps.themes, &ThemeManager::themeIdChanged, this, [this](const QString &themeId) {
            _selectedReaderThemeId = themeId;
            _theme->setCurrentIndex(std::max(0, _theme->findData(themeId)));
        });
    }
    if (_deps.ui) {
        connect(_deps.ui, &UISettingsManager::localeChanged, this, [this] {
            _selectedLanguageCode = _deps.ui->languageCode();
            _language->setCurrentIndex(std::max(0, _language->findData(_selectedLanguageCode)));
        });
    }
}

// Stores the chosen language and confirms it, or goes back to the one in force. The code is taken
// by value because the caller passes a temporary that is gone once the coroutine is suspended.
QCoro::Task<> UIConfigView::_chooseLanguage(QString code)
{
    // Writing can outlast the page, so the guard is tested after the wait and before the combo box
    // or a member is used.
    QPointer<UIConfigView> self(this);
    _selectedLanguageCode = code;
    if (!_deps.ui)
        co_return;
    UISettingsManager *ui = _deps.ui;
    std::optional<WriteFailure> failure;
    try {
        failure = co_await ui->updateLanguage(code);
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "Failed to update the UI language:" << error.what();
    }
    if (!self)
        co_return;
    if (failure) {
        // The manager is asked again instead of restoring a remembered code, so a change made
        // during the wait is respected.
        _selectedLanguageCode = ui->languageCode();
        _language->setCurrentIndex(std::max(0, _language->findData(_selectedLanguageCode)));
        SettingSaveFailure::tell(this, *failure);
        co_return;
    }
    // The message is read in the language just chosen.
    QString message;
    try {
        // The system locale goes along because the code may be "system", which names no language
        // by itself. If the lookup throws, the page's own texts supply the message.
        message = appLocalizationsForLanguage(ui->languageCode(), QLocale::system()).languageUpdated();
    } catch (const std::exception &) {
        message = settingsTexts(this).languageUpdated();
    }
    CopyableSnackBar::show(this, message, std::nullopt, false);
}

// Works like _chooseLanguage, with the id held by value and the page guarded across the wait, but
// a stored theme brings no message.
QCoro::Task<> UIConfigView::_chooseTheme(QString themeId)
{
    QPointer<UIConfigView> self(this);
    _selectedReaderThemeId = themeId;
    if (!_deps.themes)
        co_return;
    ThemeManager *themes = _deps.themes;
    std::optional<WriteFailure> failure;
    try {
        failure = co_await themes->setThemeId(themeId);
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "Failed to set the theme:" << error.what();
    }
    // Nothing is left to do when the page is gone or no failure came back; the rest only undoes a
    // refused choice.
    if (!self || !failure)
        co_return;
    _selectedReaderThemeId = themes->themeId();
    // Moves the box back to the theme in force before the failure is told; setCurrentIndex does
    // not emit activated, so no second write starts.
    _theme->setCurrentIndex(std::max(0, _theme->findData(_selectedReaderThemeId)));
    SettingSaveFailure::tell(this, *failure);
}
