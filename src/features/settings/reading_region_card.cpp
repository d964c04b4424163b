/*
 * Builds a card with a country drop-down and ties it to the `country` value of a profile that the
 * server holds for the user. The constructor lays out the widgets, draws the loading state and
 * starts _load(); a pick in the drop-down goes through choose() to _save(). Both coroutines change
 * _countryCode and one of the two flags, then call _refresh(), which alone turns that state into
 * what the combo and the busy bar show. The card may be deleted while a coroutine is suspended, so
 * each one checks a QPointer to it before using its members again.
 */
#include "features/settings/reading_region_card.h"

#include "core/config/app_config.h"
#include "core/network/http_client.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "features/settings/settings_card.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <stdexcept>

namespace {
// Applies to each profile request by itself; the wait for the ID token that comes before it is not
// counted.
constexpr std::chrono::milliseconds kProfileTimeout{15000};
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order is the order of the drop-down, shifted by one for the automatic entry:
// "JP" is first here and has combo index 1.
const QList<QPair<QString, QString>> &ReadingRegionCard::countries()
{
    static const QList<QPair<QString, QString>> list{
        {"JP", "Japan"}, {"CN", "China"}, {"TW", "Taiwan"}, {"HK", "Hong Kong"}, {"MO", "Macau"},
        {"KR", "South Korea"}, {"SG", "Singapore"}, {"MY", "Malaysia"}, {"TH", "Thailand"}, {"VN", "Vietnam"},
        {"ID", "Indonesia"}, {"PH", "Philippines"}, {"IN", "India"}, {"AE", "United Arab Emirates"}, {"IL", "Israel"},
        {"TR", QString::fromUtf8("Türkiye")}, {"RU", "Russia"}, {"UA", "Ukraine"}, {"GB", "United Kingdom"},
        {"IE", "Ireland"}, {"PT", "Portugal"}, {"ES", "Spain"}, {"FR", "France"}, {"DE", "Germany"}, {"IT", "Italy"},
        {"NL", "Netherlands"}, {"BE", "Belgium"}, {"CH", "Switzerland"}, {"AT", "Austria"}, {"SE", "Sweden"},
        {"NO", "Norway"}, {"DK", "Denmark"}, {"FI", "Finland"}, {"PL", "Poland"}, {"CZ", "Czechia"}, {"GR", "Greece"},
        {"US", "United States"}, {"CA", "Canada"}, {"MX", "Mexico"}, {"BR", "Brazil"}, {"AR", "Argentina"},
        {"CL", "Chile"}, {"CO", "Colombia"}, {"PE", "Peru"}, {"AU", "Australia"}, {"NZ", "New Zealand"},
        {"ZA", "South Africa"}, {"EG", "Egypt"}, {"NG", "Nigeria"}, {"KE", "Kenya"},
    };
    return list;
}

ReadingRegionCard::ReadingRegionCard(SettingsDependencies deps, QWidget *parent)
    : QWidget(parent)
    , _deps(std::move(deps))
{
    setObjectName(QStringLiteral("readingRegionCard"));
    const AppLocalizations &t = settingsTexts(parent ? parent : this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new SettingsCard(20, this);
    outer->addWidget(card);

    auto *header = new QHBoxLayout();
    header->setSpacing(12);
    auto *icon = new QLabel(QStringLiteral("◎"), card);
    ThemedStyle::set(icon, QStringLiteral("color: {primary}; font-size: 18px;"));
    auto *title = new QLabel(t.readingRegion(), card);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    auto *busy = new QProgressBar(card);
    busy->setObjectName(QStringLiteral("readingRegionSaving"));
    // A range of 0 to 0 turns the bar into an endless busy animation, since the length of a save
    // is not known.
    busy->setRange(0, 0);
    busy->setFixedSize(14, 14);
    busy->setTextVisible(false);
    _savingIndicator = busy;
    header->addWidget(icon);
    header->addWidget(title);
    header->addWidget(busy);
    header->addStretch(1);
    card->body()->addLayout(header);
    card->body()->addSpacing(12);
    auto *desc = new QLabel(t.readingRegionDesc(), card);
    desc->setWordWrap(true);
    ThemedStyle::set(desc, QStringLiteral("color: {onSurfaceVariant};"));
    card->body()->addWidget(desc);
    card->body()->addSpacing(16);

    _combo = new QComboBox(card);
    _combo->setObjectName(QStringLiteral("readingRegionCombo"));
    ThemedStyle::set(_combo, QStringLiteral("QComboBox { border: 1px solid {outline}; border-radius: 4px; padding: 10px 12px; }"));
    // The automatic entry comes first and carries an empty code, so that index 0 is also the
    // fallback _refresh() uses.
    _combo->addItem(t.readingRegionAuto(), QString());
    for (const auto &[code, name] : countries())
        _combo->addItem(name + QStringLiteral(" (") + code + QLatin1Char(')'), code);
    // `activated` is sent for the user's picks only, so the setCurrentIndex() call in _refresh()
    // cannot start a save.
    connect(_combo, &QComboBox::activated, this, [this](int index) { choose(_combo->itemData(index).toString()); });
    card->body()->addWidget(_combo);

    // Runs while _loading is still true, so the combo stays disabled until the stored country has
    // been read.
    _refresh();
    // A QCoro task starts at once and runs on after its Task object is gone, so the local can be
    // dropped. With no auth service nothing suspends, and loading has already ended when this line
    // returns.
    auto loading = _load();
}

QUrl ReadingRegionCard::_profileUrl() const
{
    return QUrl(_deps.config->apiBaseUrl() + QStringLiteral("/v1/user/reading-profile"));
}

void ReadingRegionCard::_refresh()
{
    // A code that is not in the list gives -1 and shows the automatic entry, while _countryCode
    // keeps the unknown code.
    const int index = _combo->findData(_countryCode);
    _combo->setCurrentIndex(index < 0 ? 0 : index);
    _combo->setEnabled(!_loading && !_saving);
    _savingIndicator->setVisible(_saving);
}

void ReadingRegionCard::choose(const QString &code)
{
    // Neither an empty code nor the current country is sent. The refresh is still needed because
    // the combo has already moved to the picked entry: with "JP" stored, it goes back to "JP".
    if (code.isEmpty() || code == _countryCode) {
        _refresh();
        return;
    }
    auto saving = _save(code);
}

// A failed load is only logged. Whether there is a token, a bad status or an exception, the end of
// the method is reached as long as the card exists, so the combo does not stay disabled.
QCoro::Task<> ReadingRegionCard::_load()
{
    QPointer<ReadingRegionCard> self(this);
    try {
        std::optional<QString> token;
        if (AuthService *auth = _deps.auth)
            token = co_await auth->getIdToken();
        if (!self)
            co_return;
        if (token && !token->isEmpty()) {
            HttpRequest request;
            request.url = _profileUrl();
            request.setHeader("Authorization", "Bearer " + token->toUtf8());
            request.timeout = kProfileTimeout;
            // This copy keeps the client alive during the request even if the card, and _deps with
            // it, is deleted meanwhile.
            std::shared_ptr<HttpClient> http = _deps.plainHttp;
            const HttpResponse response = co_await http->fetch(request);
            if (!self)
                co_return;
            // Any other status leaves _countryCode as it was.
            if (response.statusCode() >= 200 && response.statusCode() < 300) {
                QJsonParseError error;
                const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
                if (error.error != QJsonParseError::NoError || !doc.isObject())
                    throw std::runtime_error("the reading profile is not a JSON object");
                const QJsonValue country = doc.object().value("country");
                // A missing or null `country` counts as automatic.
                _countryCode = country.isString() ? country.toString() : QString();
            }
        }
    } catch (const std::exception &error) {
        qCWarning(lcApp).noquote() << "Failed to load reading profile: " + QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    _loading = false;
    _refresh();
}

// `code` is taken by value because the coroutine outlives its caller: choose() may have been given
// a temporary string, and a reference to it would dangle after the first co_await.
QCoro::Task<> ReadingRegionCard::_save(QString code)
{
    QPointer<ReadingRegionCard> self(this);
    // Set before the request so that _refresh() shows the pick at once, with the combo locked and
    // the busy bar visible.
    _countryCode = code;
    _saving = true;
    _refresh();
    // Kept outside the try block so that the message is shown only after the check that the card
    // still exists.
    std::optional<QString> failure;
    try {
        std::optional<QString> token;
        if (AuthService *auth = _deps.auth)
            token = co_await auth->getIdToken();
        if (!self)
            co_return;
        if (token && !token->isEmpty()) {
            HttpRequest request;
            request.method = "PUT";
            request.url = _profileUrl();
            request.setHeader("Authorization", "Bearer " + token->toUtf8());
            request.setHeader("Content-Type", "application/json");
            // For Japan the body is {"country":"JP"}.
            request.body = QJsonDocument(QJsonObject{{"country", code}}).toJson(QJsonDocument::Compact);
            request.timeout = kProfileTimeout;
            std::shared_ptr<HttpClient> http = _deps.plainHttp;
            const HttpResponse response = co_await http->fetch(request);
            // The status and the body become the text the user sees, such as "503 " followed by
            // the server's answer.
            if (response.statusCode() < 200 || response.statusCode() >= 300)
                throw std::runtime_error(
                    (QString::number(response.statusCode()) + QLatin1Char(' ') + QString::fromUtf8(response.body)).toStdString());
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure)
        CopyableSnackBar::show(this, *failure, AppTheme::of(this).colorScheme.error, true);
    _saving = false;
    _refresh();
}
