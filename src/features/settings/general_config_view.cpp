/*
 * Builds the general settings page and writes its two choices back through the settings manager.
 * The constructor reads the values in force, builds the controls from them, then connects the
 * signals that start the save coroutines. Both coroutines update the page's own copy at once,
 * await the write, and pass a reported failure to one shared step that reads the manager again and
 * puts the controls back. Without a manager the page shows its defaults and saves nothing.
 */
#include "features/settings/general_config_view.h"

#include "core/theme/themed_style.h"

#include "core/theme/app_theme.h"
#include "core/utils/log_categories.h"
#include "features/settings/settings_card.h"
#include "features/settings/settings_titled_row.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"
#include "services/general_settings_manager.h"
#include "shared/widgets/setting_save_failure.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The version and build number the program was built with.
std::optional<AppVersionInfo> applicationVersion()
{
#if defined(QUORVEL_VERSION) && defined(QUORVEL_BUILD_NUMBER)
    // Both macros must expand to string literals, because QStringLiteral accepts nothing else.
    return AppVersionInfo{QStringLiteral(QUORVEL_VERSION), QStringLiteral(QUORVEL_BUILD_NUMBER)};
#else
    const QString text = QCoreApplication::applicationVersion();
    // No version means no result, which hides the label. A version without a build number gets
    // "0", so "1.4.2" is shown as "1.4.2+0".
    if (text.isEmpty())
        return std::nullopt;
    return AppVersionInfo{text, QStringLiteral("0")};
#endif
}

} // namespace

GeneralConfigView::GeneralConfigView(SettingsDependencies deps, bool isMobile, QWidget *parent)
    : QWidget(parent)
    , _deps(std::move(deps))
{
    setObjectName(QStringLiteral("generalConfigView"));
    const AppLocalizations &t = settingsTexts(parent ? parent : this);
    const ColorScheme scheme = AppTheme::of(parent ? parent : this).colorScheme;
    // Read before the controls exist, since their starting state is taken from these two fields.
    // Without a manager the field defaults stand: sync off, and ask.
    if (_deps.general) {
        _autoCloudSync = _deps.general->autoCloudSync();
        _mobiConversionChoice = _deps.general->mobiConversionChoice();
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    if (isMobile) {
        auto *heading = new QLabel(t.generalSettings(), this);
        heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
        layout->addWidget(heading);
        layout->addSpacing(24);
    }
    auto *card = new SettingsCard(16, this);
    _autoSwitch = new QCheckBox(card);
    _autoSwitch->setObjectName(QStringLiteral("autoCloudSyncSwitch"));
    _autoSwitch->setChecked(_autoCloudSync);
    // Connected after setChecked, so the starting value does not trigger a save. The task is
    // dropped when the lambda returns; a QCoro task starts at once and runs on without its handle.
    connect(_autoSwitch, &QCheckBox::toggled, this, [this](bool on) { auto run = _setAutoCloudSync(on); });
    card->body()->addWidget(new SettingsTitledRow(t.autoCloudSync(), t.autoCloudSyncDesc(), _autoSwitch, scheme, card));
    card->body()->addSpacing(16);

    _mobi = new QComboBox(card);
    _mobi->setObjectName(QStringLiteral("mobiConversionChoice"));
    // The rows must stay in the order of the enum's values, because the current row is set by
    // casting the choice to an index. The way back uses the name stored with the row.
    _mobi->addItem(t.mobiConversionAsk(), mobiConversionChoiceName(MobiConversionChoice::ask));
    _mobi->addItem(t.mobiConversionAlways(), mobiConversionChoiceName(MobiConversionChoice::always));
    _mobi->addItem(t.mobiConversionNever(), mobiConversionChoiceName(MobiConversionChoice::never));
    _mobi->setCurrentIndex(static_cast<int>(_mobiConversionChoice));
    // The theme's colours, not the style's: the box and its list stay
    // readable in the dark themes and in a dialog without a compositor.
    QPalette comboColours = _mobi->palette();
    for (QPalette::ColorRole role : {QPalette::Button, QPalette::Base, QPalette::Window})
        comboColours.setColor(role, scheme.surfaceContainerHighest.isValid() ? scheme.surfaceContainerHighest
                                                                             : scheme.surface);
    for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText})
        comboColours.setColor(role, scheme.onSurface);
    comboColours.setColor(QPalette::Highlight, scheme.primaryContainer);
    comboColours.setColor(QPalette::HighlightedText, scheme.onPrimaryContainer);
    _mobi->setPalette(comboColours);
    _mobi->setAutoFillBackground(true);
    // activated comes only from the user's pick, not from setCurrentIndex, so restoring a value in
    // code starts no save. It also fires when the current row is picked again.
    connect(_mobi, &QComboBox::activated, this, [this](int index) {
        const QString name = _mobi->itemData(index).toString();
        if (name.isEmpty())
            return;
        auto run = _setMobiChoice(mobiConversionChoiceFromName(name));
    });
    card->body()->addWidget(new SettingsTitledRow(t.mobiConversionSettingTitle(), t.mobiConversionSettingDesc(), _mobi, scheme, card));
    layout->addWidget(card);

    _version = new QLabel(this);
    _version->setObjectName(QStringLiteral("appVersionLabel"));
    _version->setAlignment(Qt::AlignCenter);
    // Full variant colour: any fading takes it below a readable contrast.
    ThemedStyle::set(_version, QStringLiteral("QLabel { font-size: 12px; color: {onSurfaceVariant}; }"));
    layout->addSpacing(32);
    layout->addWidget(_version);
    layout->addStretch(1);

    std::optional<AppVersionInfo> info;
    try {
        // A source given in the dependencies replaces the built-in one completely: if it returns
        // nothing, there is no second try. If it throws, info stays empty and the page is still
        // built, without a version line.
        info = _deps.appInfo ? _deps.appInfo() : applicationVersion();
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "Failed to read the app version:" << error.what();
    }
    if (info && !info->version.isEmpty())
        _versionText = info->version + QLatin1Char('+') + info->buildNumber;
    _version->setText(_versionText.isEmpty() ? QString() : t.appVersion(_versionText));
    _version->setVisible(!_versionText.isEmpty());
}

QCoro::Task<> GeneralConfigView::_setAutoCloudSync(bool value)
{
    // The page may be destroyed while the write is awaited, so after the co_await no member may be
    // touched until this guard has been checked.
    QPointer<GeneralConfigView> self(this);
    _autoCloudSync = value;
    if (!_deps.general)
        co_return;
    GeneralSettingsManager *general = _deps.general;
    std::optional<WriteFailure> failure;
    try {
        failure = co_await general->setAutoCloudSync(value);
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "Failed to save auto cloud sync:" << error.what();
    }
    if (self && failure)
        _showValuesInForce(*failure);
}

QCoro::Task<> GeneralConfigView::_setMobiChoice(MobiConversionChoice choice)
{
    // Same order and same guard as in _setAutoCloudSync.
    QPointer<GeneralConfigView> self(this);
    _mobiConversionChoice = choice;
    if (!_deps.general)
        co_return;
    GeneralSettingsManager *general = _deps.general;
    std::optional<WriteFailure> failure;
    try {
        failure = co_await general->setMobiConversionChoice(choice);
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "Failed to save the MOBI choice:" << error.what();
    }
    if (self && failure)
        _showValuesInForce(*failure);
}

// Callers get here only after testing the manager for null, so it is used directly. Both values
// are read again, not just the one that failed, so the page matches the manager whatever was
// changed in the meantime.
void GeneralConfigView::_showValuesInForce(const WriteFailure &failure)
{
    _autoCloudSync = _deps.general->autoCloudSync();
    _mobiConversionChoice = _deps.general->mobiConversionChoice();
    {
        // Without the blocker, setChecked would emit toggled and start another save of the value
        // just restored. The inner block ends the silence straight after.
        const QSignalBlocker quiet(_autoSwitch);
        _autoSwitch->setChecked(_autoCloudSync);
    }
    _mobi->setCurrentIndex(static_cast<int>(_mobiConversionChoice));
    SettingSaveFailure::tell(this, failure);
}
